#pragma once
// Scheduled collection: a systemd user timer that runs "morvane-cli collect --notify" for
// one workspace, or, where the user has no systemd user manager, the equivalent crontab
// line for the user to add. This is the part that runs systemctl and loginctl and writes,
// lists and removes the unit files; their text is made in platform/scheduletext.h.
//
// Text here is UTF-8 (command-line arguments, paths and unit files are), except the
// messages of the exceptions, which are GBK like every error of core.
//
// A user session counts as present when "systemctl --user show-environment" (the first
// systemctl on PATH) exits 0: that asks the user manager itself, so a runtime directory
// left behind by a manager that is gone, or a bus without a manager, does not count.
#include "errors.h"
#include "platform/scheduletext.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

// morvane-cli beside the running executable.
fs::path ScheduledCliPath();

// $XDG_CONFIG_HOME/systemd/user, by default ~/.config/systemd/user.
fs::path UserUnitDir();

// Writes the two units and enables the timer, or, without a user session, gives the
// crontab line. EScheduleUsage for a bad name; EMorvane when the name is taken, a file
// cannot be written, or systemctl fails (its output in the message; the files written
// are removed again), or, without a session, with CrontabProblem's reason.
ScheduleOutcome AddSchedule(const ScheduleRequest& r);

struct ScheduleInfo {
    std::string Name;
    std::string Calendar;              // OnCalendar as written in the timer
    std::optional<ScheduleTime> When;  // when it is one this program writes
    fs::path Workspace;
    std::vector<std::string> CollectArgs;
    std::string NextRun; // as "systemctl --user list-timers" gives it; empty when unknown
};

// The schedules of this workspace: morvane-NAME.timer in UserUnitDir() with a valid
// NAME whose service runs collect for this workspace, by name; both must be regular
// files, as this program writes them (links and anything else are left out).
std::vector<ScheduleInfo> ListSchedules(const fs::path& workspace);

// Disables and stops the timer, deletes both files and reloads the user manager.
// EMorvane when this workspace has no schedule of that name as ListSchedules finds
// them (one of another workspace is named in the message and left alone), or systemctl
// fails (nothing is deleted).
void RemoveSchedule(const fs::path& workspace, const std::string& name);

// A program run by its name on PATH (posix_spawnp, no shell), standard input empty,
// standard output and error together.
struct ProgramResult {
    bool Started = false;
    int ExitCode = -1; // -1: did not start or ended by a signal
    std::string Output;
};
ProgramResult RunProgram(const std::vector<std::string>& argv);

} // namespace morvane
