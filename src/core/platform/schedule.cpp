/*
 * Installs, lists and removes the systemd timer and service pair behind each schedule, and runs
 * the external tools this needs. The unit files are the only record of a schedule: listing and
 * removing read the workspace and options back from the service's command line through
 * ListedService, so both accept the same set. RunProgram underlies each systemctl and loginctl
 * call; RunChecked adds an exception for steps that must succeed. AddSchedule writes files only
 * when a user session answers, and otherwise returns a crontab line.
 */
#include "platform/schedule.h"

#include "io/atomicsave.h"
#include "io/ioerror.h"
#include "platform/paths.h"
#include "regex/namerules.h"
#include "text/codepage.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace morvane {
namespace {

std::string Trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// For display in messages only: arguments are joined without quoting, so the result cannot be
// split back or run.
std::string Joined(const std::vector<std::string>& argv) {
    std::string s;
    for (const std::string& a : argv)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

// Runs a command that must succeed; its output goes into the error.
void RunChecked(const std::vector<std::string>& argv) {
    // A program that never started has no exit code or output to report and gets its own message.
    // One ended by a signal has ExitCode -1 and so throws as a failure below.
    ProgramResult r = RunProgram(argv);
    if (!r.Started)
        throw EMorvane(Gbk("无法运行 ") + Utf8ToGbk(argv[0]) + Gbk("：在 PATH 中找不到这个程序"));
    if (r.ExitCode != 0) {
        std::string msg = Gbk("命令执行失败（退出码 ") + std::to_string(r.ExitCode) + Gbk("）：") +
                          Utf8ToGbk(Joined(argv));
        if (std::string out = Trim(r.Output); !out.empty())
            msg += "\n" + Utf8ToGbk(out);
        throw EMorvane(msg);
    }
}

// Also false when systemctl is not installed, since ExitCode then keeps its -1.
bool HasUserSession() { return RunProgram({"systemctl", "--user", "show-environment"}).ExitCode == 0; }

// The name of the effective user, with fallbacks so that it is not empty: the account entry, then
// $USER, then the numeric id as text.
std::string UserName() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name)
        return pw->pw_name;
    if (const char* u = std::getenv("USER"); u && *u)
        return u;
    return std::to_string(::geteuid());
}

// Lingering is what lets the user manager start timers while the user is logged out.
bool IsLingering(const std::string& user) {
    ProgramResult r = RunProgram({"loginctl", "show-user", user, "--property=Linger"});
    if (r.ExitCode != 0)
        return false;
    std::string v = Trim(r.Output);
    // The property is printed with its name: "Linger=yes" becomes "yes" once the 7 characters of
    // the prefix are cut.
    if (v.rfind("Linger=", 0) == 0)
        v = v.substr(7);
    return v == "yes";
}

fs::path TimerPath(std::string_view name) { return UserUnitDir() / (UnitBaseName(name) + ".timer"); }
fs::path ServicePath(std::string_view name) { return UserUnitDir() / (UnitBaseName(name) + ".service"); }

// Anything at either name takes it, a dangling link too: a save would follow the link.
bool Taken(std::string_view name) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(TimerPath(name), ec)) || fs::exists(fs::symlink_status(ServicePath(name), ec));
}

// The program writes its units as regular files; a link, a FIFO or a directory under one
// of its names is not one of its schedules (and a FIFO would block the reading).
bool IsRegularFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec));
}

// The whole text of a unit file; empty when it cannot be read.
std::string FileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The collect command of a schedule as list shows it: a valid name, both units regular
// files, the service one this program wrote. Remove takes only what this gives.
std::optional<ServiceCommand> ListedService(std::string_view name) {
    if (!IsValidScheduleName(name) || !IsRegularFile(TimerPath(name)) || !IsRegularFile(ServicePath(name)))
        return std::nullopt;
    return ServiceCommandOf(FileText(ServicePath(name)));
}

// Compares after resolving links and "..", so two routes to one directory match. weakly_canonical
// also accepts a path whose tail no longer exists; if it fails, that side falls back to a purely
// textual normalisation.
bool SameDir(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
    return (ea ? a.lexically_normal() : ca) == (eb ? b.lexically_normal() : cb);
}

fs::path AbsoluteDir(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return (ec ? p : abs).lexically_normal();
}

// "Mon 2026-12-21 08:00:00 UTC" for each timer that has a next run.
std::vector<std::pair<std::string, std::string>> NextRuns() {
    ProgramResult r = RunProgram({"systemctl", "--user", "list-timers", "--all", "--no-pager", "--no-legend"});
    // A missing next run is not worth an error: the listing then simply leaves NextRun empty.
    if (r.ExitCode != 0)
        return {};
    return NextRunsOf(r.Output);
}

} // namespace

fs::path ScheduledCliPath() { return ExecutableDir() / "morvane-cli"; }

fs::path UserUnitDir() {
    return UserConfigDir() / "systemd" / "user";
}

ScheduleOutcome AddSchedule(const ScheduleRequest& request) {
    ScheduleRequest r = request;
    // The command later runs from a working directory chosen by systemd or cron, so a relative
    // workspace would point elsewhere.
    r.Workspace = AbsoluteDir(r.Workspace);
    ScheduleOutcome o;
    o.When = r.When;
    // A name the user chose must be free, while a derived one is numbered until it is: with
    // daily-0800 taken, the next is daily-0800-2, then daily-0800-3.
    if (!r.Name.empty()) {
        CheckScheduleName(r.Name);
        if (Taken(r.Name))
            throw EMorvane(Gbk("已有名为 ") + r.Name + Gbk(" 的定时采集，请先删除它或换一个名称"));
        o.Name = r.Name;
    } else {
        const std::string base = DefaultScheduleName(r.When);
        o.Name = base;
        for (int n = 2; Taken(o.Name); ++n)
            o.Name = base + "-" + std::to_string(n);
    }
    // This branch returns before any directory or file is made. The control character check
    // belongs only here, because unit files can escape such characters and a crontab line cannot.
    if (!HasUserSession()) {
        if (std::string problem = CrontabProblem(r); !problem.empty())
            throw EMorvane(problem);
        o.Crontab = CrontabLine(r);
        return o;
    }
    const fs::path dir = UserUnitDir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw EInOutError(Gbk("无法创建目录 ") + PathText(dir) + Gbk("：") + Utf8ToGbk(ec.message()), ec.value());
    o.ServiceFile = ServicePath(o.Name);
    o.TimerFile = TimerPath(o.Name);
    // The service goes first, so the timer never appears on disk before the unit it starts. The
    // reload must follow both files and precede enable, so that the user manager knows them.
    AtomicSave(o.ServiceFile, ServiceUnitText(r, o.Name));
    try {
        AtomicSave(o.TimerFile, TimerUnitText(r, o.Name));
        RunChecked({"systemctl", "--user", "daemon-reload"});
        RunChecked({"systemctl", "--user", "enable", "--now", UnitBaseName(o.Name) + ".timer"});
    } catch (...) {
        // A half-made schedule would run or fail at the next reload: nothing stays.
        fs::remove(o.TimerFile, ec);
        fs::remove(o.ServiceFile, ec);
        // RunProgram and not RunChecked, and the removals above use error codes: a failure while
        // cleaning up must not replace the exception rethrown below.
        RunProgram({"systemctl", "--user", "daemon-reload"});
        throw;
    }
    o.Installed = true;
    o.User = UserName();
    o.Lingering = IsLingering(o.User);
    return o;
}

std::vector<ScheduleInfo> ListSchedules(const fs::path& workspace) {
    std::vector<ScheduleInfo> list;
    std::error_code ec;
    // A directory that is missing or unreadable sets ec at once, so the loop does not run and the
    // list is empty.
    for (fs::directory_iterator it(UserUnitDir(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.rfind("morvane-", 0) != 0 || it->path().extension() != ".timer")
            continue;
        ScheduleInfo info;
        // Cuts "morvane-" (8) and ".timer" (6): "morvane-daily-0800.timer" has 24 characters,
        // which leaves the 10 of "daily-0800". For "morvane-.timer" the name is empty, and
        // ListedService refuses it.
        info.Name = file.substr(8, file.size() - 8 - 6);
        std::optional<ServiceCommand> cmd = ListedService(info.Name);
        if (!cmd || !SameDir(cmd->Workspace, workspace))
            continue;
        info.Workspace = cmd->Workspace;
        info.CollectArgs = cmd->CollectArgs;
        info.Calendar = UnitValue(FileText(it->path()), "OnCalendar").value_or("");
        // Empty for a calendar expression of another form, for instance one edited by hand;
        // Calendar still holds the text.
        info.When = ScheduleTimeOfCalendar(info.Calendar);
        list.push_back(std::move(info));
    }
    std::sort(list.begin(), list.end(), [](const ScheduleInfo& a, const ScheduleInfo& b) { return a.Name < b.Name; });
    // systemctl is only run when there is something to look up. Timers of other workspaces also
    // come back from NextRuns and match no entry.
    if (!list.empty())
        for (const auto& [unit, next] : NextRuns())
            for (ScheduleInfo& s : list)
                if (unit == UnitBaseName(s.Name) + ".timer")
                    s.NextRun = next;
    return list;
}

void RemoveSchedule(const fs::path& workspace, const std::string& name) {
    std::error_code ec;
    const fs::path timer = TimerPath(name), service = ServicePath(name);
    // Only what list shows: not a link or another file under a schedule's name, not a
    // timer without the service this program wrote for it.
    std::optional<ServiceCommand> cmd = ListedService(name);
    if (!cmd)
        throw EMorvane(Gbk("没有这个定时采集: ") + Utf8ToGbk(ShowControlChars(name)));
    if (!SameDir(cmd->Workspace, workspace))
        throw EMorvane(Gbk("定时采集 ") + name + Gbk(" 属于另一个工作目录 ") + PathText(cmd->Workspace) +
                       Gbk("，没有删除"));
    // Asked once, so disabling and reloading agree. Without a session both are skipped and only
    // the files are deleted.
    const bool session = HasUserSession();
    if (session)
        RunChecked({"systemctl", "--user", "disable", "--now", UnitBaseName(name) + ".timer"});
    for (const fs::path& f : {timer, service})
        if (!fs::remove(f, ec) && ec)
            throw EInOutError(Gbk("无法删除文件 ") + PathText(f) + Gbk("：") + Utf8ToGbk(ec.message()), ec.value());
    if (session)
        RunChecked({"systemctl", "--user", "daemon-reload"});
}

// Spawns the program, collects its output until the end of the stream, then reaps it. An empty
// argv, a failed pipe or a failed spawn returns the default result with Started false. Blocks
// until the child is done; there is no timeout.
ProgramResult RunProgram(const std::vector<std::string>& argv) {
    ProgramResult result;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child, apart from the copies dup2 makes as
    // descriptors 1 and 2. Programs started meanwhile by other threads do not inherit them either.
    if (argv.empty() || ::pipe2(fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlive the spawn; the list must end with a
    // null pointer.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write end must be closed before reading: while it stays open, read would never
    // report the end of the stream.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return result;
    }
    result.Started = true;
    char buf[4096];
    // Reads everything before waiting: a child that fills the pipe blocks until someone reads, so
    // waiting first could hang both sides.
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0)
            result.Output.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    // A signal can interrupt the wait; without the retry the child would stay unreaped and its
    // exit code be lost.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.ExitCode = WEXITSTATUS(status);
    return result;
}

} // namespace morvane
