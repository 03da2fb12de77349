// Scheduled collection: the unit files and the crontab line it writes, and adding,
// listing and removing schedules against stand-ins for systemctl and loginctl.
#include "platform/schedule.h"

#include "fakesystemd.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <pwd.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

namespace morvane {
namespace {

using test::FakeSystemd;
using test::ReadAll;
using test::TempDir;

// A site name with everything that has a meaning in a unit file or to a shell.
const std::string kNastySite = "my \"50%\" $HOME site's";

// The workspace path has a space in it, so the expected command lines show quoting next to the
// plain program path. Name is left unset, and the tests that need a name pass it to the text
// functions themselves.
ScheduleRequest Request(ScheduleTime when, std::vector<std::string> args = {"--all-engines", "--all-sites"}) {
    ScheduleRequest r;
    r.When = when;
    r.Cli = "/opt/morvane/bin/morvane-cli";
    r.Workspace = "/srv/rank data";
    r.CollectArgs = std::move(args);
    return r;
}

TEST(ScheduleTimes, ParsedAndWrittenForTimerAndCron) {
    // Exactly one of daily and every is set in a case, and the null one decides which parser runs.
    // The other fields are what the parsed time must give.
    struct Case {
        const char* daily;
        const char* every;
        const char* calendar;
        const char* cron;
        const char* name;
        const char* text;
    };
    for (const Case& c : {
             // The hour may be one digit on input but is padded for the timer and the name: "7:05"
             // gives 07:05:00 and daily-0705, while cron gets "5 7". The step form counts from
             // midnight, so "6h" runs at 00, 06, 12 and 18 o'clock, whenever it was added. The "h"
             // may be left out, as "1" shows.
             Case{"08:00", nullptr, "*-*-* 08:00:00", "0 8 * * *", "daily-0800", "daily 08:00"},
             Case{"7:05", nullptr, "*-*-* 07:05:00", "5 7 * * *", "daily-0705", "daily 07:05"},
             Case{"00:00", nullptr, "*-*-* 00:00:00", "0 0 * * *", "daily-0000", "daily 00:00"},
             Case{"23:59", nullptr, "*-*-* 23:59:00", "59 23 * * *", "daily-2359", "daily 23:59"},
             Case{nullptr, "6h", "*-*-* 00/6:00:00", "0 */6 * * *", "every-6h", "every 6h"},
             Case{nullptr, "1", "*-*-* 00/1:00:00", "0 */1 * * *", "every-1h", "every 1h"},
             Case{nullptr, "24h", "*-*-* 00/24:00:00", "0 */24 * * *", "every-24h", "every 24h"},
         }) {
        // The choice has to be made before the string is built, because a std::string must not be
        // constructed from a null pointer.
        const std::string what = c.daily ? c.daily : c.every;
        const ScheduleTime t = c.daily ? ParseDaily(c.daily) : ParseEvery(c.every);
        EXPECT_EQ(CalendarOf(t), c.calendar) << what;
        EXPECT_EQ(CronTimeOf(t), c.cron) << what;
        EXPECT_EQ(DefaultScheduleName(t), c.name) << what;
        EXPECT_EQ(ScheduleTimeText(t), c.text) << what;
        // list reads the time back from the timer.
        std::optional<ScheduleTime> back = ScheduleTimeOfCalendar(c.calendar);
        // This is an ASSERT because the next line dereferences the optional.
        ASSERT_TRUE(back) << what;
        EXPECT_TRUE(*back == t) << what;
    }
    // Reading back takes just the forms written above, with their ranges checked: a weekday
    // prefix, a step of 0 and hour 25 each give an empty result, not an exception.
    EXPECT_FALSE(ScheduleTimeOfCalendar("Mon *-*-* 08:00:00"));
    EXPECT_FALSE(ScheduleTimeOfCalendar("*-*-* 00/0:00:00"));
    EXPECT_FALSE(ScheduleTimeOfCalendar("*-*-* 25:00:00"));
}

TEST(ScheduleTimes, MalformedOnesRefusedInEnglish) {
    // Each text breaks one rule: a missing part, a range, the digit count, a sign, a space or the
    // separator. "8:5" is refused although "7:05" passes above, since the minutes need both
    // digits.
    for (const char* bad : {"", "8", "24:00", "12:60", "8:5", "123:00", "ab:cd", "08:00:00", "-1:00", " 8:00", "08-00"}) {
        try {
            ParseDaily(bad);
            // Reached just when the parser returned normally. ADD_FAILURE does not end the test,
            // so the remaining texts are still tried.
            ADD_FAILURE() << "accepted --daily \"" << bad << "\"";
        } catch (const EScheduleUsage& e) {
            // The message has to name the option, because that is how the user learns which
            // argument was wrong.
            EXPECT_NE(std::string(e.what()).find("--daily"), std::string::npos) << e.what();
        }
    }
    // The hours must be whole and from 1 to 24, so "0" and "25h" lie just outside. Of the units,
    // "h" alone is taken, and once: "6m" and "6hh" are refused.
    for (const char* bad : {"", "0", "0h", "25h", "100h", "h", "1.5h", "-6h", "6m", "6hh", "six"}) {
        try {
            ParseEvery(bad);
            ADD_FAILURE() << "accepted --every \"" << bad << "\"";
        } catch (const EScheduleUsage& e) {
            EXPECT_NE(std::string(e.what()).find("--every"), std::string::npos) << e.what();
        }
    }
    for (const char* good : {"a", "night_run-2", "A0"})
        EXPECT_TRUE(IsValidScheduleName(good)) << good;
    // A name becomes part of a unit file name, so separators, dots and "%" must be refused: "../x"
    // would leave the unit directory and "x.timer" would bring its own suffix.
    for (const std::string& bad : {std::string(), std::string("a b"), std::string("../x"), std::string("x.timer"),
                                   std::string("a%b"), std::string(65, 'a'), std::string("名字")})
        EXPECT_FALSE(IsValidScheduleName(bad)) << bad;
}

TEST(ScheduleUnits, ExactTextOfBothForms) {
    const ScheduleRequest daily = Request(ParseDaily("08:00"), {"--engine", "One", "--site", kNastySite,
                                                                "--keyword", "a.com", "back\\slash"});
    // The whole text is compared, so a changed line or order in the unit must be changed here too.
    // In ExecStart systemd expands "%" and "$", which is why 50% becomes 50%% and $HOME becomes
    // $$HOME; quotes and backslashes inside a quoted word get a backslash. SuccessExitStatus makes
    // systemd count 130 and 143 as success as well as 0.
    EXPECT_EQ(ServiceUnitText(daily, "daily-0800"),
              "[Unit]\n"
              "Description=Morvane scheduled collection daily-0800\n"
              "\n"
              "[Service]\n"
              "Type=oneshot\n"
              "ExecStart=/opt/morvane/bin/morvane-cli --workspace \"/srv/rank data\" collect --notify --engine One "
              "--site \"my \\\"50%%\\\" $$HOME site's\" --keyword a.com \"back\\\\slash\"\n"
              "SuccessExitStatus=130 143\n");
    // The timer names no service, so systemd starts the one with the same base name; both files
    // must therefore share the schedule's name. Persistent=true makes a run that was missed while
    // the timer was inactive happen once it is active again.
    EXPECT_EQ(TimerUnitText(daily, "daily-0800"),
              "[Unit]\n"
              "Description=Morvane scheduled collection daily-0800\n"
              "\n"
              "[Timer]\n"
              "OnCalendar=*-*-* 08:00:00\n"
              "Persistent=true\n"
              "\n"
              "[Install]\n"
              "WantedBy=timers.target\n");
    const ScheduleRequest every = Request(ParseEvery("6h"));
    EXPECT_EQ(ServiceUnitText(every, "every-6h"),
              "[Unit]\n"
              "Description=Morvane scheduled collection every-6h\n"
              "\n"
              "[Service]\n"
              "Type=oneshot\n"
              "ExecStart=/opt/morvane/bin/morvane-cli --workspace \"/srv/rank data\" collect --notify --all-engines "
              "--all-sites\n"
              "SuccessExitStatus=130 143\n");
    EXPECT_EQ(TimerUnitText(every, "every-6h"),
              "[Unit]\n"
              "Description=Morvane scheduled collection every-6h\n"
              "\n"
              "[Timer]\n"
              "OnCalendar=*-*-* 00/6:00:00\n"
              "Persistent=true\n"
              "\n"
              "[Install]\n"
              "WantedBy=timers.target\n");
}

// Every argument comes back from ExecStart as it went in: what list shows is what runs.
TEST(ScheduleUnits, ExecStartWordsComeBackUnchanged) {
    // These are the words most easily lost or split: an empty one, a lone ";" (a command separator
    // in ExecStart), whitespace and line breaks, a backslash at the end, single quote characters,
    // and text that looks like a specifier or variable.
    const std::vector<std::string> args = {kNastySite, "", "a;b", ";", "tab\there", "line\nbreak", "end\\",
                                           "\"", "'", "100%", "${X}", "足球 网站", "--per-engine", "5"};
    for (const std::string& a : args) {
        // The extra word shows that the quoting ends where it should. If the empty word vanished,
        // or a final backslash or quote swallowed what follows, the count would not be 2.
        std::vector<std::string> words = SystemdUnquote(SystemdQuote(a) + " next");
        ASSERT_EQ(words.size(), 2u) << a;
        EXPECT_EQ(words[0], a);
        // Nothing of it may be read as a specifier, a variable or a second line.
        const std::string q = SystemdQuote(a);
        EXPECT_EQ(q.find('\n'), std::string::npos) << a;
        // "%" and "$" must come in pairs. The inner ++i steps over the second of a pair, so that
        // "%%%" fails at its third character instead of passing as two overlapping pairs.
        for (size_t i = 0; i < q.size(); ++i)
            if (q[i] == '%' || q[i] == '$') {
                ASSERT_TRUE(i + 1 < q.size() && q[i + 1] == q[i]) << q;
                ++i;
            }
    }
    // Now all the words together, through the real unit text, to show that they also survive being
    // joined into one line.
    ScheduleRequest r = Request(ParseDaily("08:00"), args);
    std::string service = ServiceUnitText(r, "x");
    size_t at = service.find("ExecStart=");
    ASSERT_NE(at, std::string::npos);
    // 10 is the length of "ExecStart=". The value is cut at the first line end, so a raw line
    // break left in any argument would shorten it and fail the comparison.
    std::string exec = service.substr(at + 10, service.find('\n', at) - at - 10);
    EXPECT_EQ(SystemdUnquote(exec), ScheduledCommand(r));
}

// The words a shell makes of a command line, by running it as "set --" and printing them.
std::vector<std::string> ShellWords(const std::string& command) {
    TempDir dir;
    const std::string out = (dir / "words").string();
    // Each word is ended by a NUL, the one byte an argument cannot contain, so words with spaces
    // or line breaks stay whole. The quoted "$@" keeps the shell from splitting them again, and
    // "--" keeps set from reading them as its own options.
    const std::string script = "set -- " + command + "; for w in \"$@\"; do printf '%s\\0' \"$w\"; done > '" + out + "'";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), nullptr), 0);
    int status = 0;
    // The output file is complete only after the shell has ended, so the wait has to come before
    // the read.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << script;
    std::vector<std::string> words;
    std::string all = ReadAll(out);
    // NUL ends a word and does not merely separate two, so nothing is left over after the last
    // one. For "a", NUL, NUL the loop yields "a" and then an empty word, which must be kept for
    // the comparison to hold.
    for (size_t b = 0, e; (e = all.find('\0', b)) != std::string::npos; b = e + 1)
        words.push_back(all.substr(b, e - b));
    return words;
}

TEST(ScheduleCrontab, LineQuotedForShellWithPercentEscapedForCron) {
    const ScheduleRequest daily = Request(ParseDaily("08:00"), {"--all-engines", "--site", kNastySite});
    // Inside single quotes the shell leaves $HOME and the double quotes alone; the apostrophe has
    // to close the quotes, stand escaped and open them again, giving '\''. Cron reads a bare "%"
    // as a line end, even within quotes, hence "\%".
    EXPECT_EQ(CrontabLine(daily), "0 8 * * * '/opt/morvane/bin/morvane-cli' --workspace '/srv/rank data' collect "
                                  "--notify --all-engines --site 'my \"50\\%\" $HOME site'\\''s'");
    EXPECT_EQ(CrontabLine(Request(ParseEvery("6h"))),
              "0 */6 * * * '/opt/morvane/bin/morvane-cli' --workspace '/srv/rank data' collect --notify "
              "--all-engines --all-sites");

    // Cron turns "\%" back into "%" and hands the rest to sh.
    std::string line = CrontabLine(Request(ParseDaily("08:00"), {"--site", kNastySite, "--keyword", "a", "$(x) `y` *"}));
    std::string command;
    for (size_t i = 0; i < line.size(); ++i) {
        // Only the backslash is dropped; the "%" is added on the next pass, so 50\% becomes 50%.
        // Other backslashes must stay, because the shell needs the one in '\''.
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '%')
            continue;
        command += line[i];
    }
    // Takes off the five time fields and the space after them, leaving what cron would give to the
    // shell.
    command = command.substr(std::string("0 8 * * * ").size());
    // The command substitutions and the "*" must arrive as plain text. If the shell ran or
    // expanded them, the words would differ from ScheduledCommand.
    EXPECT_EQ(ShellWords(command), ScheduledCommand(Request(ParseDaily("08:00"),
                                                            {"--site", kNastySite, "--keyword", "a", "$(x) `y` *"})));
}

// The name comes from the effective user id, not from the environment, and falls back to the
// number when there is no passwd entry. The expected loginctl lines are built from it, so it has
// to agree with the name AddSchedule uses.
std::string UserName() {
    const passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : std::to_string(geteuid());
}

bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

// The two workspaces share one unit directory, which lets the tests check that schedules are told
// apart by workspace. GoogleTest builds a new fixture for each test, so neither call records nor
// workspaces carry over in these members.
class ScheduleInstallTest : public ::testing::Test {
protected:
    ScheduleRequest Req(const char* daily, std::vector<std::string> args = {"--all-engines", "--all-sites"}) const {
        ScheduleRequest r;
        r.When = ParseDaily(daily);
        r.Cli = "/opt/morvane/bin/morvane-cli";
        r.Workspace = ws.path();
        r.CollectArgs = std::move(args);
        return r;
    }
    std::vector<std::string> UnitFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With an error_code, a missing directory gives an end iterator and so an empty list, not
        // an exception. The names are sorted afterwards because directory order is unspecified.
        for (std::filesystem::directory_iterator it(fake.UnitDir(), ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    FakeSystemd fake;
    TempDir ws;
    TempDir other;
};

TEST_F(ScheduleInstallTest, AddWritesBothUnitsEnablesTheTimerAndTellsWhenLingeringIsOff) {
    const ScheduleRequest r = Req("08:00", {"--all-engines", "--site", kNastySite});
    const ScheduleOutcome o = AddSchedule(r);
    EXPECT_TRUE(o.Installed);
    EXPECT_EQ(o.Name, "daily-0800");
    EXPECT_EQ(o.TimerFile, fake.UnitDir() / "morvane-daily-0800.timer");
    EXPECT_EQ(o.ServiceFile, fake.UnitDir() / "morvane-daily-0800.service");
    EXPECT_EQ(ReadAll(o.ServiceFile), ServiceUnitText(r, "daily-0800"));
    EXPECT_EQ(ReadAll(o.TimerFile), TimerUnitText(r, "daily-0800"));
    EXPECT_EQ(UnitFiles(), (std::vector<std::string>{"morvane-daily-0800.service", "morvane-daily-0800.timer"}));
    // The order matters: the session is probed before anything is written, and daemon-reload has
    // to come before enable so that systemd knows the new units. The lingering query comes last,
    // since its answer only affects the notes.
    EXPECT_EQ(fake.TakeCalls(), (std::vector<std::string>{"systemctl --user show-environment",
                                                          "systemctl --user daemon-reload",
                                                          "systemctl --user enable --now morvane-daily-0800.timer",
                                                          "loginctl show-user " + UserName() + " --property=Linger"}));
    // Without lingering, systemd stops the user's manager after the last logout, and its timers
    // with it. The notes must therefore give the enabling command.
    EXPECT_FALSE(o.Lingering);
    const std::vector<std::string> notes = ScheduleNotes(o);
    EXPECT_TRUE(HasLine(notes, "daily-0800"));
    EXPECT_TRUE(HasLine(notes, "每天 08:00"));
    // Unlike the HasLine checks, this needs the command as a whole note of its own, ready to be
    // copied.
    EXPECT_NE(std::find(notes.begin(), notes.end(), "loginctl enable-linger " + UserName()), notes.end());

    fake.Linger("yes");
    const ScheduleOutcome lingering = AddSchedule(Req("09:30"));
    EXPECT_TRUE(lingering.Lingering);
    EXPECT_FALSE(HasLine(ScheduleNotes(lingering), "loginctl"));
}

TEST_F(ScheduleInstallTest, NamesAreStableTakeASuffixWhenTakenAndAGivenOneMustBeFree) {
    EXPECT_EQ(AddSchedule(Req("08:00")).Name, "daily-0800");
    // The default name depends on the time alone, so a second 08:00 schedule gets "-2" although
    // its options differ, and the third gets "-3".
    EXPECT_EQ(AddSchedule(Req("08:00", {"--all-engines", "--site", "a.com"})).Name, "daily-0800-2");
    ScheduleRequest elsewhere = Req("08:00");
    elsewhere.Workspace = other.path();
    // Unit names are the user's, not the workspace's.
    EXPECT_EQ(AddSchedule(elsewhere).Name, "daily-0800-3");

    ScheduleRequest named = Req("10:00");
    named.Name = "night_run";
    EXPECT_EQ(AddSchedule(named).Name, "night_run");
    // Empties the call record, so that the check below covers just the three refused adds.
    fake.TakeCalls();
    // A name given by the user is never altered with a suffix. If it is taken, whether by a given
    // or a default name, the add fails.
    EXPECT_THROW(AddSchedule(named), EMorvane);
    named.Name = "daily-0800";
    EXPECT_THROW(AddSchedule(named), EMorvane);
    named.Name = "../escape";
    // A malformed name is a usage error, a narrower type than the one expected for a name already
    // taken.
    EXPECT_THROW(AddSchedule(named), EScheduleUsage);
    EXPECT_TRUE(fake.TakeCalls().empty());
    // Four schedules were added, with two files each: daily-0800, daily-0800-2, daily-0800-3 and
    // night_run.
    EXPECT_EQ(UnitFiles().size(), 8u);
}

TEST_F(ScheduleInstallTest, ListShowsThisWorkspacesSchedulesWithTheirNextRun) {
    const std::vector<std::string> args = {"--engine", "One", "--keyword", "a.com", kNastySite, "--retries", "2"};
    AddSchedule(Req("08:00", args));
    ScheduleRequest every = Req("08:00");
    // Req parses daily times only, so the interval is put in afterwards.
    every.When = ParseEvery("6h");
    AddSchedule(every);
    ScheduleRequest elsewhere = Req("09:00");
    elsewhere.Workspace = other.path();
    AddSchedule(elsewhere);
    fake.Timers("NEXT                        LEFT         LAST PASSED UNIT                     ACTIVATES\n"
                "Mon 2026-12-21 08:00:00 UTC 1h 2min left n/a  n/a    morvane-daily-0800.timer morvane-daily-0800.service\n"
                "n/a                         n/a          n/a  n/a    morvane-every-6h.timer   morvane-every-6h.service\n"
                "Mon 2026-12-21 09:00:00 UTC 2h left      n/a  n/a    morvane-daily-0900.timer morvane-daily-0900.service\n");

    // The workspace as another spelling of the same directory.
    const std::vector<ScheduleInfo> list = ListSchedules(ws.path() / ".");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Name, "daily-0800");
    EXPECT_EQ(list[0].Calendar, "*-*-* 08:00:00");
    ASSERT_TRUE(list[0].When);
    EXPECT_EQ(ScheduleTimeText(*list[0].When), "daily 08:00");
    // The arguments come back as given, in order, without the "collect --notify" that the command
    // line puts before them.
    EXPECT_EQ(list[0].CollectArgs, args);
    EXPECT_EQ(list[0].Workspace, ws.path());
    // The time keeps its zone but not the remaining time in the next column. For every-6h, "n/a"
    // becomes an empty string.
    EXPECT_EQ(list[0].NextRun, "Mon 2026-12-21 08:00:00 UTC");
    EXPECT_EQ(list[1].Name, "every-6h");
    EXPECT_EQ(list[1].Calendar, "*-*-* 00/6:00:00");
    EXPECT_EQ(list[1].NextRun, "");

    const std::vector<ScheduleInfo> theirs = ListSchedules(other.path());
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs[0].Name, "daily-0900");
    EXPECT_EQ(theirs[0].NextRun, "Mon 2026-12-21 09:00:00 UTC");

    // Timers that are not this program's, and a timer without its service, are not schedules.
    TempDir empty;
    EXPECT_TRUE(ListSchedules(empty.path()).empty());
    // With its service gone, the every-6h timer is still in the directory but must no longer be
    // listed, so the count drops from two to one.
    std::filesystem::remove(fake.UnitDir() / "morvane-every-6h.service");
    ASSERT_EQ(ListSchedules(ws.path()).size(), 1u);
}

TEST_F(ScheduleInstallTest, RemoveDisablesDeletesAndReloadsOnlyThisWorkspacesSchedule) {
    AddSchedule(Req("08:00"));
    ScheduleRequest elsewhere = Req("09:00");
    elsewhere.Workspace = other.path();
    AddSchedule(elsewhere);
    fake.TakeCalls();

    RemoveSchedule(ws.path(), "daily-0800");
    // Disabling comes first, while the unit still exists for systemctl to find; the reload comes
    // last so that systemd forgets the deleted files.
    EXPECT_EQ(fake.TakeCalls(), (std::vector<std::string>{"systemctl --user show-environment",
                                                          "systemctl --user disable --now morvane-daily-0800.timer",
                                                          "systemctl --user daemon-reload"}));
    EXPECT_EQ(UnitFiles(), (std::vector<std::string>{"morvane-daily-0900.service", "morvane-daily-0900.timer"}));
    EXPECT_TRUE(ListSchedules(ws.path()).empty());

    // The name just removed, an unknown one, a path that would lead to the other workspace's unit,
    // and an empty one: each must be refused without touching a file.
    for (const char* name : {"daily-0800", "nothing", "../user/morvane-daily-0900", ""})
        EXPECT_THROW(RemoveSchedule(ws.path(), name), EMorvane) << name;
    try {
        RemoveSchedule(ws.path(), "daily-0900");
        ADD_FAILURE() << "removed another workspace's schedule";
    } catch (const EMorvane& e) {
        // The refusal has to say which workspace owns the schedule, so the user knows where to
        // remove it.
        EXPECT_NE(std::string(e.what()).find(other.path().string()), std::string::npos) << e.what();
    }
    // Looks for "disable" rather than for an empty record, because this also covers the listing
    // above, which may ask systemctl for timers.
    EXPECT_FALSE(HasLine(fake.TakeCalls(), "disable"));
    EXPECT_EQ(UnitFiles().size(), 2u);
}

TEST_F(ScheduleInstallTest, WithoutAUserSessionNothingIsWrittenAndTheCrontabLineIsGiven) {
    fake.NoSession();
    ScheduleRequest r = Req("08:00", {"--all-engines", "--site", "50%"});
    const ScheduleOutcome o = AddSchedule(r);
    EXPECT_FALSE(o.Installed);
    EXPECT_EQ(o.Crontab, CrontabLine(r));
    EXPECT_NE(o.Crontab.find("--site '50\\%'"), std::string::npos) << o.Crontab;
    // Not even the unit directory may be created, and the session probe is the only call. That
    // holds only if the probe comes before any writing.
    EXPECT_FALSE(std::filesystem::exists(fake.UnitDir()));
    EXPECT_EQ(fake.TakeCalls(), std::vector<std::string>{"systemctl --user show-environment"});
    const std::vector<std::string> notes = ScheduleNotes(o);
    EXPECT_NE(std::find(notes.begin(), notes.end(), o.Crontab), notes.end());
    EXPECT_TRUE(HasLine(notes, "crontab -e"));
}

TEST_F(ScheduleInstallTest, WithoutAUserSessionAControlCharacterInAnyWordGivesNoCrontabLine) {
    fake.NoSession();
    struct Case {
        const char* what;
        std::string cli, workspace, arg; // empty: the usual one
        std::string says;
    };
    const std::vector<Case> cases = {
        {"program path", "/opt/a\nb/morvane-cli", "", "", "程序路径“/opt/a\\nb/morvane-cli”"},
        {"workspace", "", "/srv/a\rb", "", "工作目录“/srv/a\\rb”"},
        {"site", "", "", "x\n* * * * * touch PWNED #", "采集选项“x\\n* * * * * touch PWNED #”"},
        {"keyword", "", "", "k\x7f", "采集选项“k\\x7f”"},
        {"tab", "", "", "a\tb", "采集选项“a\\tb”"},
    };
    for (const Case& c : cases) {
        ScheduleRequest r = Req("08:00", {"--all-engines", "--site", c.arg.empty() ? "a.com" : c.arg});
        if (!c.cli.empty())
            r.Cli = c.cli;
        if (!c.workspace.empty())
            r.Workspace = c.workspace;
        // The message shows the control character in escaped form, such as \n or \x7f, because
        // printing it raw would break up the message itself.
        EXPECT_EQ(CrontabProblem(r), test::G("无法给出 crontab 行：") + test::G(c.says) +
                                         test::G("含有换行符或其他控制字符，写进 crontab 会变成另外的行；没有写入任何文件"))
            << c.what;
        try {
            AddSchedule(r);
            ADD_FAILURE() << c.what << ": a crontab line was given";
        } catch (const EMorvane& e) {
            EXPECT_EQ(e.what(), CrontabProblem(r)) << c.what;
        }
    }
    // An empty result means there is no problem. The bytes of non-ASCII text must not be taken for
    // control characters.
    EXPECT_EQ(CrontabProblem(Req("08:00", {"--all-engines", "--site", "足球.com"})), "");
    EXPECT_FALSE(std::filesystem::exists(fake.UnitDir()));
}

// No systemctl at all (PATH holds nothing) is no user session either; a schedule written
// earlier can still be removed.
TEST_F(ScheduleInstallTest, WithoutSystemctlOnPathTheCrontabLineIsGivenAndRemovingDeletesTheFiles) {
    AddSchedule(Req("08:00"));
    TempDir nothing;
    test::ScopedEnv path("PATH", nothing.path().string());
    const ScheduleOutcome o = AddSchedule(Req("09:00"));
    EXPECT_FALSE(o.Installed);
    EXPECT_EQ(o.Crontab, CrontabLine(Req("09:00")));
    RemoveSchedule(ws.path(), "daily-0800");
    // Removing must delete the files even though nothing can be disabled. An empty directory also
    // shows that the 09:00 add wrote none.
    EXPECT_TRUE(UnitFiles().empty());
}

TEST_F(ScheduleInstallTest, AFailingSystemctlIsReportedWithItsOutputAndLeavesNoUnits) {
    fake.FailEnable();
    try {
        AddSchedule(Req("08:00"));
        ADD_FAILURE() << "a failed enable passed";
    } catch (const EMorvane& e) {
        // The error has to carry both what systemctl printed and the command that failed.
        EXPECT_NE(std::string(e.what()).find("Unit file is masked"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("enable --now morvane-daily-0800.timer"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(UnitFiles().empty());
    std::vector<std::string> calls = fake.TakeCalls();
    ASSERT_FALSE(calls.empty());
    // The unit files are written before enabling, so a failed enable must delete them and then
    // reload, or systemd would keep the units it had already read.
    EXPECT_EQ(calls.back(), "systemctl --user daemon-reload");
}

} // namespace
} // namespace morvane
