#pragma once
// Desktop notifications: what a scheduled (or any --notify) collection run tells the user
// when it ends, shown by the desktop's notification server on the session bus.
#include <string>
#include <vector>

namespace morvane {

// Shows a notification from "Morvane" through org.freedesktop.Notifications on the
// session bus (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; no bus is ever
// started for it). False, silently, when there is no bus or no server, or they do not
// answer within a few seconds. Text is UTF-8.
bool NotifyDesktop(const std::string& summaryUtf8, const std::string& bodyUtf8);

struct NotifyMessage {
    std::string Summary; // UTF-8
    std::string Body;
};

// A finished run: how many of its queries failed, and the first reasons (as collect
// prints them, e.g. "One | a.com | 连接超时").
NotifyMessage CollectOutcomeMessage(int failed, int total, const std::vector<std::string>& reasonsUtf8);
// A run that could not start, and why.
NotifyMessage CollectCouldNotRunMessage(const std::string& reasonUtf8);

// The two messages, shown; the result is NotifyDesktop's.
bool NotifyCollectOutcome(int failed, int total, const std::vector<std::string>& reasonsUtf8);
bool NotifyCollectCouldNotRun(const std::string& reasonUtf8);

} // namespace morvane
