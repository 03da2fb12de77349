// Reading back what "schedule list" finds: the values of a unit file, the command of a
// service this program wrote or one edited by hand, and the next runs in the output of
// "systemctl --user list-timers". Only text goes in and out: no programs, no files.
#include "platform/scheduletext.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane {
namespace {

// A key counts when it starts the line, matches in case and has '=' directly after it. The first
// such line decides, even if its value is empty.
TEST(ScheduleUnitText, ValueOfTheFirstLineWithExactlyThatKey) {
    struct Case {
        const char* what;
        std::string text;
        // nullopt means that no line has the key; an empty string means that a line has it with
        // nothing after '='. "OnCalendar=" gives the second, "OnCalendar" alone the first.
        std::optional<std::string> value;
    };
    // The NUL row passes its lengths because a std::string made from a bare literal would end at
    // the NUL: "OnCalendar=" is 11 bytes, and a, NUL, b and the line feed make 15. The value must
    // come back as all 3 bytes, so the text cannot be handled as a C string.
    const std::vector<Case> cases = {
        {"plain", "[Timer]\nOnCalendar=*-*-* 08:00:00\nPersistent=true\n", "*-*-* 08:00:00"},
        {"written on Windows", "[Timer]\r\nOnCalendar=*-*-* 08:00:00\r\n", "*-*-* 08:00:00"},
        {"last line without a line break", "[Timer]\nOnCalendar=*-*-* 00/6:00:00", "*-*-* 00/6:00:00"},
        {"the first of two", "OnCalendar=a\nOnCalendar=b\n", "a"},
        {"a longer key with the same start", "OnCalendarX=a\nOnCalendar=b\n", "b"},
        {"empty value", "OnCalendar=\n", ""},
        {"value keeps its own '='", "OnCalendar=a=b\n", "a=b"},
        {"key without '='", "OnCalendar\n", std::nullopt},
        {"indented key", " OnCalendar=a\n", std::nullopt},
        {"other case", "oncalendar=a\n", std::nullopt},
        {"no such line", "[Timer]\nPersistent=true\n", std::nullopt},
        {"empty file", "", std::nullopt},
        {"NUL inside the value", std::string("OnCalendar=a\0b\n", 15), std::string("a\0b", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnitValue(c.text, "OnCalendar"), c.value) << c.what;
}

// The workspace path holds a blank, so it comes back whole only if the reader does not split the
// written command there.
ScheduleRequest Request(std::vector<std::string> args) {
    ScheduleRequest r;
    r.When = ParseDaily("08:00");
    r.Cli = "/opt/morvane/bin/morvane-cli";
    r.Workspace = "/srv/rank data";
    r.CollectArgs = std::move(args);
    return r;
}

// What the program wrote comes back as it was asked for, words that look like the
// command's own ("--workspace", "collect", "--notify") among the options too.
TEST(ScheduleUnitText, ServiceWrittenByTheProgramReadsBackItsWorkspaceAndOptions) {
    // The empty set must come back as no options at all. In the last set each element must stay
    // one word: systemd would take % as a specifier and expand $HOME, a raw line break would end
    // the ExecStart line, and the empty string must not vanish.
    const std::vector<std::vector<std::string>> argSets = {
        {},
        {"--all-engines", "--all-sites"},
        {"--notify"},
        {"--site", "collect", "--keyword", "--workspace", "/elsewhere"},
        {"--site", "my \"50%\" $HOME site's", "line\nbreak", "tab\there", "足球 网站", ""},
    };
    for (const std::vector<std::string>& args : argSets) {
        const ScheduleRequest r = Request(args);
        const std::optional<ServiceCommand> cmd = ServiceCommandOf(ServiceUnitText(r, "x"));
        // An assertion, because cmd is dereferenced right after and must not be empty then.
        ASSERT_TRUE(cmd) << ServiceUnitText(r, "x");
        EXPECT_EQ(cmd->Workspace, r.Workspace);
        EXPECT_EQ(cmd->CollectArgs, args) << ServiceUnitText(r, "x");
    }
}

// The word after --workspace is the workspace, a later "collect" is required, and what follows it
// becomes CollectArgs. A --notify straight after collect is left out, yet the set {"--notify"} in
// the test above must come back whole, so dropping that word wherever it stands would fail there.
TEST(ScheduleUnitText, ServiceEditedByHand) {
    struct Case {
        const char* what;
        const char* text;
        std::optional<ServiceCommand> cmd;
    };
    // In "--workspace collect" the word is used up as the path, so no command remains and the
    // result is nullopt. ExecStartPre is a longer key with the same start and does not stand in
    // for ExecStart.
    const std::vector<Case> cases = {
        {"without --notify", "[Service]\nExecStart=/x/morvane-cli --workspace /ws collect --site a\n",
         ServiceCommand{"/ws", {"--site", "a"}}},
        {"quoted workspace, CRLF", "[Service]\r\nExecStart=/x/cli --workspace '/my ws' collect --notify\r\n",
         ServiceCommand{"/my ws", {}}},
        {"options before the workspace", "ExecStart=/x/cli --log y --workspace /ws collect\n",
         ServiceCommand{"/ws", {}}},
        {"no collect", "ExecStart=/x/cli --workspace /ws schedule list\n", std::nullopt},
        {"collect before the workspace", "ExecStart=/x/cli collect --workspace /ws\n", std::nullopt},
        {"collect as the workspace", "ExecStart=/x/cli --workspace collect\n", std::nullopt},
        {"workspace without a value", "ExecStart=/x/cli --workspace\n", std::nullopt},
        {"no ExecStart", "[Service]\nExecStartPre=/x/cli --workspace /ws collect\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<ServiceCommand> cmd = ServiceCommandOf(c.text);
        // Once both sides agree on presence, a set cmd means that c.cmd is set too, so both can be
        // dereferenced below.
        ASSERT_EQ(cmd.has_value(), c.cmd.has_value()) << c.what;
        if (cmd) {
            EXPECT_EQ(cmd->Workspace, c.cmd->Workspace) << c.what;
            EXPECT_EQ(cmd->CollectArgs, c.cmd->CollectArgs) << c.what;
        }
    }
}

// Each result pairs the timer's name with its next run, copied as text and not parsed into a time.
TEST(ScheduleUnitText, NextRunsOfThisProgramsTimersOnly) {
    using Runs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        const char* output;
        Runs runs;
    };
    // The time left takes a varying number of words ("1h 2min left", "5h left"), so the timer's
    // name has no fixed column counted from the left. In the row that starts with "- -" the date
    // belongs to the last run and must not be taken for the next one.
    const std::vector<Case> cases = {
        {"dated", "Mon 2026-12-21 08:00:00 UTC 1h 2min left n/a n/a morvane-daily-0800.timer morvane-daily-0800.service\n",
         {{"morvane-daily-0800.timer", "Mon 2026-12-21 08:00:00 UTC"}}},
        {"no next run as n/a or -",
         "n/a n/a n/a n/a morvane-every-6h.timer morvane-every-6h.service\n"
         "- - Sun 2026-12-20 08:00:01 CET 2h ago morvane-daily-0800.timer morvane-daily-0800.service\n",
         {}},
        {"another program's timer", "Mon 2026-12-21 00:00:00 UTC 5h left n/a n/a logrotate.timer logrotate.service\n",
         {}},
        {"a header and blank lines around a row",
         "NEXT LEFT LAST PASSED UNIT ACTIVATES\n\n"
         "   Tue 2026-12-22 00:00:00 CET 3h left - - morvane-every-6h.timer morvane-every-6h.service\n\n",
         {{"morvane-every-6h.timer", "Tue 2026-12-22 00:00:00 CET"}}},
        {"a date but too few columns", "Mon 2026-12-21 morvane-x.timer\n", {}},
        {"the service alone", "Mon 2026-12-21 08:00:00 UTC 1h left n/a n/a morvane-x.service\n", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextRunsOf(c.output), c.runs) << c.what;
}

} // namespace
} // namespace morvane
