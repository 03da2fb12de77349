/*
 * Sends a desktop notification through the session bus and composes the texts for the end of a
 * collection run. The two NotifyCollect functions build a NotifyMessage with their message
 * function and pass it to NotifyDesktop, which finds a bus address, opens a connection of its own,
 * asks the server whether it reads markup, and then calls Notify. One Deadline covers those three
 * blocking steps, so a silent peer costs a few seconds in total and not per step. Failures on the
 * way are freed and come back as false; nothing is logged or thrown here for them.
 */
#include "platform/notify.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace morvane {
namespace {

constexpr auto kBusDeadline = std::chrono::seconds(3);
constexpr int kCallTimeoutMs = 3000;
constexpr size_t kReasonsShown = 3;

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Where the session bus is; empty when there is none. The library's own lookup could
// start a bus of its own (autolaunch), which a run from a timer must not do.
std::string SessionBusAddress() {
    // An address given in the environment is taken as it stands; only the fallback socket below is
    // checked before use.
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a)
        return a;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return {};
    const std::string socket = std::string(runtime) + "/bus";
    // Without a socket at that path there is nothing to connect to, so the caller can give up
    // before it starts a thread or a handshake.
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return {};
    // A D-Bus address has its own syntax, in which characters such as a comma or a semicolon are
    // separators, so the path must be escaped before it follows "unix:path=".
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

// Cancels whatever it is given to after a few seconds: a bus that accepts a connection
// and then says nothing would hold the handshake for ever.
class Deadline {
public:
    Deadline() : m_cancellable(g_cancellable_new()) {
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate handles spurious wake-ups and also the case where the destructor sets
            // m_done before this thread starts waiting. Only a real timeout with m_done still
            // false cancels.
            if (!m_cv.wait_for(lock, kBusDeadline, [this] { return m_done; }))
                g_cancellable_cancel(m_cancellable);
        });
    }
    ~Deadline() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        // The order matters: the flag is set under the mutex, the thread is woken and joined, and
        // only then is the cancellable released, because the thread may still be using it until
        // the join returns.
        m_cv.notify_all();
        m_thread.join();
        g_object_unref(m_cancellable);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    GCancellable* Cancellable() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

// One synchronous call to the notification server. Returns a reference the caller must unref, or
// null on an error, a timeout or a cancellation; the error's details are dropped. A floating args
// value is consumed by the call, so callers do not free it.
GVariant* Call(GDBusConnection* c, const char* method, GVariant* args, const GVariantType* reply,
               GCancellable* cancellable) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(c, kName, kPath, kName, method, args, reply, G_DBUS_CALL_FLAGS_NONE,
                                              kCallTimeoutMs, cancellable, &error);
    if (error)
        g_error_free(error);
    return r;
}

// A failed query counts as no markup, and the body is then sent unescaped.
bool ServerTakesMarkup(GDBusConnection* c, GCancellable* cancellable) {
    GVariant* r = Call(c, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), cancellable);
    if (!r)
        return false;
    bool markup = false;
    GVariantIter* caps = nullptr;
    g_variant_get(r, "(as)", &caps);
    const gchar* cap = nullptr;
    // "&s" lends a pointer into the reply instead of copying, so cap must not be used after r is
    // released. The loop runs to the end of the list even after a match.
    while (g_variant_iter_next(caps, "&s", &cap))
        markup = markup || g_strcmp0(cap, "body-markup") == 0;
    g_variant_iter_free(caps);
    g_variant_unref(r);
    return markup;
}

} // namespace

bool NotifyDesktop(const std::string& summaryUtf8, const std::string& bodyUtf8) {
    const std::string address = SessionBusAddress();
    if (address.empty())
        return false;
    Deadline deadline;
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, deadline.Cancellable(), &error);
    if (!c) {
        if (error)
            g_error_free(error);
        return false;
    }
    // A server that reads markup would take "<" or "&" in a site name or a reason for it.
    std::string body = bodyUtf8;
    if (ServerTakesMarkup(c, deadline.Cancellable())) {
        gchar* escaped = g_markup_escape_text(bodyUtf8.c_str(), static_cast<gssize>(bodyUtf8.size()));
        body = escaped;
        g_free(escaped);
    }
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // g_variant_new consumes both builders, so they need no clearing afterwards. The 0u is the id
    // of a notification to replace, meaning none, and -1 leaves the display time to the server.
    GVariant* args = g_variant_new("(susssasa{sv}i)", "Morvane", 0u, "morvane", summaryUtf8.c_str(), body.c_str(),
                                   &actions, &hints, -1);
    GVariant* r = Call(c, "Notify", args, G_VARIANT_TYPE("(u)"), deadline.Cancellable());
    const bool shown = r != nullptr;
    if (r)
        g_variant_unref(r);
    // This connection is private to the call, not GLib's shared one, so it is closed here before
    // its reference is dropped.
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return shown;
}

NotifyMessage CollectOutcomeMessage(int failed, int total, const std::vector<std::string>& reasonsUtf8) {
    NotifyMessage m;
    // Tested before the failure count, so a run with no queries gets its own text whatever failed
    // says.
    if (total == 0) {
        m.Summary = "采集完成";
        m.Body = "没有要执行的查询。";
        return m;
    }
    if (failed == 0) {
        m.Summary = "采集完成";
        m.Body = "全部 " + std::to_string(total) + " 个查询都已完成。";
        return m;
    }
    m.Summary = "采集完成，" + std::to_string(failed) + " 个查询失败";
    m.Body = std::to_string(total) + " 个查询中 " + std::to_string(failed) + " 个失败：";
    size_t shown = 0;
    for (; shown < reasonsUtf8.size() && shown < kReasonsShown; ++shown)
        m.Body += "\n" + reasonsUtf8[shown];
    // Counts the failures not listed, whether they were cut by kReasonsShown or came without a
    // reason: 5 failed with 4 reasons lists 3 and reports 2 more; 5 failed with 1 reason lists 1
    // and reports 4 more.
    if (static_cast<size_t>(failed) > shown)
        m.Body += "\n另有 " + std::to_string(failed - static_cast<int>(shown)) + " 个失败。";
    m.Body += "\n详情见运行记录 data/runs.log。";
    return m;
}

NotifyMessage CollectCouldNotRunMessage(const std::string& reasonUtf8) { return {"采集未能运行", reasonUtf8}; }

bool NotifyCollectOutcome(int failed, int total, const std::vector<std::string>& reasonsUtf8) {
    const NotifyMessage m = CollectOutcomeMessage(failed, total, reasonsUtf8);
    return NotifyDesktop(m.Summary, m.Body);
}

bool NotifyCollectCouldNotRun(const std::string& reasonUtf8) {
    const NotifyMessage m = CollectCouldNotRunMessage(reasonUtf8);
    return NotifyDesktop(m.Summary, m.Body);
}

} // namespace morvane
