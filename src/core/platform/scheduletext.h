#pragma once
// Scheduled collection, the part that is only text: the times a schedule runs at, the
// timer's OnCalendar value, the quoting of ExecStart and of sh, the two unit files, the
// crontab line, the rules for names, and reading back what "schedule list" finds in the
// units and in "systemctl --user list-timers". Nothing here runs a program or touches a
// file; platform/schedule.h does that.
//
// Text here is UTF-8 (command-line arguments, paths and unit files are), except the
// messages of the exceptions, which are GBK like every error of core.
#include "errors.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

// A malformed schedule argument (--daily, --every, --name). The message is English, as
// the command line's usage is.
class EScheduleUsage : public EMorvane {
public:
    using EMorvane::EMorvane;
};

struct ScheduleTime {
    enum class Kind { Daily, Every };
    Kind kind = Kind::Daily;
    int Hour = 0;   // daily: 0..23
    int Minute = 0; // daily: 0..59
    int Hours = 0;  // every: 1..24, counted from midnight
};

bool operator==(const ScheduleTime& a, const ScheduleTime& b);

// "8:00", "08:00" .. "23:59". EScheduleUsage otherwise.
ScheduleTime ParseDaily(std::string_view hhmm);
// "6h" or "6", 1..24. EScheduleUsage otherwise.
ScheduleTime ParseEvery(std::string_view hours);
// The timer's OnCalendar value: "*-*-* 08:00:00", "*-*-* 00/6:00:00".
std::string CalendarOf(const ScheduleTime& t);
// The time back from an OnCalendar value this program wrote; nothing for any other.
std::optional<ScheduleTime> ScheduleTimeOfCalendar(std::string_view calendar);
// The first five fields of a crontab line: "0 8 * * *", "0 */6 * * *".
std::string CronTimeOf(const ScheduleTime& t);
// "daily-0800", "every-6h".
std::string DefaultScheduleName(const ScheduleTime& t);
// "daily 08:00", "every 6h".
std::string ScheduleTimeText(const ScheduleTime& t);
// The same for the window and the notes: "每天 08:00", "每 6 小时".
std::string ScheduleTimeChinese(const ScheduleTime& t);

// 1 to 64 characters of A-Z, a-z, 0-9, "_" and "-", the first not "-" (it would read as
// an option).
bool IsValidScheduleName(std::string_view name);
// EScheduleUsage naming the rule when the name is not valid.
void CheckScheduleName(std::string_view name);

struct ScheduleRequest {
    ScheduleTime When;
    std::string Name;                     // empty: DefaultScheduleName, with "-2", "-3".. when taken
    fs::path Cli;                         // absolute path of morvane-cli
    fs::path Workspace;                   // made absolute when the schedule is added
    std::vector<std::string> CollectArgs; // what follows "collect --notify"
};

// The whole command: cli --workspace DIR collect --notify args...
std::vector<std::string> ScheduledCommand(const ScheduleRequest& r);

// One argument as ExecStart takes it back unchanged: bare when it has nothing special,
// else in double quotes with "\" and '"' escaped and control characters as \xNN; "%" is
// always "%%" and "$" always "$$" (specifiers and variables are expanded in quotes too).
std::string SystemdQuote(std::string_view arg);
// The words of an ExecStart value as systemd reads them (the inverse of SystemdQuote).
std::vector<std::string> SystemdUnquote(std::string_view line);
// One argument for sh: bare when it is only letters, digits and "-" (option names), else
// in single quotes.
std::string ShellQuote(std::string_view arg);

// The service runs the command once; a collection stopped by SIGINT or SIGTERM (exit 130
// or 143) is a success to systemd, so that a timer run stopped is not marked failed.
std::string ServiceUnitText(const ScheduleRequest& r, std::string_view name);
std::string TimerUnitText(const ScheduleRequest& r, std::string_view name);
// "0 8 * * * '/path/morvane-cli' --workspace '/ws' collect --notify ...", every "%"
// written "\%" (cron would take it for a line break).
std::string CrontabLine(const ScheduleRequest& r);
// "" when every word of the command (the program's path, the workspace, the collect
// options) is free of control characters, else why there is no crontab line (GBK): no
// quoting keeps a line break in a crontab line from starting another entry.
std::string CrontabProblem(const ScheduleRequest& r);

inline std::string UnitBaseName(std::string_view name) { return "morvane-" + std::string(name); }

// The value of the first "Key=" line of a unit file's text (a line may end in "\r\n").
std::optional<std::string> UnitValue(std::string_view unitText, std::string_view key);

struct ServiceCommand {
    fs::path Workspace;
    std::vector<std::string> CollectArgs; // what follows "collect" (and "--notify")
};

// The workspace and the collect options of a service unit this program wrote, from its
// ExecStart; nothing when it has none or the command is not "... --workspace DIR ...
// collect ...".
std::optional<ServiceCommand> ServiceCommandOf(std::string_view serviceText);

// The next run of each of this program's timers in the output of "systemctl --user
// list-timers --all --no-pager --no-legend": the unit ("morvane-NAME.timer") and
// "Mon 2026-12-21 08:00:00 UTC"; a timer without a next run is left out.
std::vector<std::pair<std::string, std::string>> NextRunsOf(std::string_view listTimers);

struct ScheduleOutcome {
    bool Installed = false; // false: no user session; nothing was written
    std::string Name;
    ScheduleTime When;
    fs::path TimerFile;
    fs::path ServiceFile;
    std::string Crontab;   // the line to add instead, when not installed
    bool Lingering = true; // whether the user manager runs while the user is logged out
    std::string User;
};

// What the user should know after AddSchedule, one line per entry, UTF-8 (Chinese
// sentences; commands and the crontab line on lines of their own).
std::vector<std::string> ScheduleNotes(const ScheduleOutcome& o);

} // namespace morvane
