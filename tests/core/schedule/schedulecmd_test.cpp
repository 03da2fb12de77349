// morvane-cli schedule: its parser, its checks of the collect options against the
// workspace, and add, list and remove through the stand-in systemctl.
#include "app/schedulecmd.h"

#include "fakesystemd.h"
#include "platform/paths.h"
#include "platform/schedule.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace morvane::cli {
namespace {

using test::FakeSystemd;
using test::G;
using test::ReadAll;
using test::TempDir;

// One run's exit status with its two output streams kept apart, so that a test can check which
// stream a message went to.
struct Ran {
    int status;
    std::string out;
    std::string err;
};

class ScheduleCommandTest : public ::testing::Test {
protected:
    // Writes the smallest workspace the option checks can work on: one engine, 二号, and one site,
    // b.com, with the single keyword 足球. The tests for unknown names rely on nothing else being
    // there.
    void SetUp() override {
        const std::string engine = "<Serach Target=\"t\"><name>" + G("二号") +
                                   "</name><charset>GB2312</charset><site><url>http://127.0.0.1/{$SITE}</url>"
                                   "<regexpr>x</regexpr></site><link><url>http://127.0.0.1/{$SITE}</url><regexpr>x"
                                   "</regexpr></link><keyword><url>http://127.0.0.1/{$KEYWORD}</url><regexpr>x"
                                   "</regexpr><page>1</page></keyword></Serach>";
        ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>" + engine + "</SearchEngines>");
        ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"b.com\"><keyword>" +
                                 G("足球") + "</keyword></Site></WebSites>");
    }
    // Calls the command within the test process, with the arguments that would follow "schedule".
    // The program directory is therefore that of the test itself, which the expected command lines
    // take into account.
    Ran Run(const std::vector<std::string>& args) const {
        std::ostringstream out, err;
        int status = ScheduleCommand(args, ws.path(), out, err);
        return {status, out.str(), err.str()};
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    FakeSystemd fake;
    TempDir ws;
};

TEST_F(ScheduleCommandTest, HelpAndUsageErrorsWithTheirExitStatus) {
    const std::vector<std::string> all = {"--all-engines", "--all-sites"};
    // Puts "add" in front and, unless told otherwise, a full choice of engines and sites behind,
    // so that a case fails for its own mistake and not for a missing choice. {"--daily"} thus
    // becomes "add --daily --all-engines --all-sites", where the value is missing although more
    // words follow.
    auto add = [&](std::vector<std::string> a, bool withAll = true) {
        a.insert(a.begin(), "add");
        if (withAll)
            a.insert(a.end(), all.begin(), all.end());
        return a;
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says; // on standard output for 0, on standard error otherwise
    };
    // Help gives status 0, and every usage error gives 2. The values lie just past their limits
    // where there is one: 25h, 21 retries, an interval of -1. Shard 3/3 is refused because the
    // index must stay below the count, and 0/0 because there would be no shards.
    const std::vector<Case> cases = {
        {{"--help"}, 0, "remove"},
        {{"-h"}, 0, "Exit status"},
        {{"add", "--help"}, 0, "--daily"},
        {{"remove", "--help"}, 0, "NAME"},
        {{}, 2, "usage: morvane-cli schedule"},
        {{"frob"}, 2, "usage: morvane-cli schedule"},
        {{"list", "extra"}, 2, "usage:"},
        {{"remove"}, 2, "NAME"},
        {add({"--daily", "25:00"}), 2, "--daily"},
        {add({"--daily", "8"}), 2, "HH:MM"},
        {add({"--daily"}), 2, "--daily"},
        {add({"--every", "0h"}), 2, "--every"},
        {add({"--every", "25h"}), 2, "1 to 24"},
        {add({"--every", "6m"}), 2, "--every"},
        {add({"--daily", "08:00", "--every", "6h"}), 2, "excludes"},
        {add({}), 2, "--daily HH:MM or --every Nh"},
        {add({"--daily", "08:00", "--all-sites"}, false), 2, "choose engines"},
        {add({"--daily", "08:00", "--all-engines"}, false), 2, "choose sites"},
        {add({"--daily", "08:00", "--bogus"}), 2, "--bogus"},
        {add({"--daily", "08:00", "--retries", "21"}), 2, "--retries"},
        {add({"--daily", "08:00", "--interval", "-1"}), 2, "--interval"},
        {add({"--daily", "08:00", "--name", "a b"}), 2, "--name"},
        {add({"--daily", "08:00", "--shard", "3/3"}), 2, "--shard"},
        {add({"--daily", "08:00", "--shard", "0/0"}), 2, "--shard"},
        {add({"--daily", "08:00", "--shard", "two"}), 2, "--shard"},
        {add({"--daily", "08:00", "--all-engines", "--all-sites", "--keyword", "b.com"}, false), 2, "--keyword"},
        {add({"--daily", "08:00", "stray"}), 2, "stray"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args)
            what += a + " ";
        const Ran r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
        // Help belongs on standard output and errors on standard error; the last check of the loop
        // makes sure that the other stream stays empty.
        EXPECT_TRUE(Has(c.status == 0 ? r.out : r.err, c.says)) << what << "\n" << r.out << r.err;
        if (c.status != 0) {
            EXPECT_TRUE(Has(r.err, "usage: morvane-cli schedule")) << what;
        }
        EXPECT_EQ(c.status == 0 ? r.err : r.out, "") << what;
    }
    // Nothing was asked of systemd and nothing was written.
    EXPECT_TRUE(fake.TakeCalls().empty());
    EXPECT_FALSE(std::filesystem::exists(fake.UnitDir()));
}

TEST_F(ScheduleCommandTest, NamesNotInTheWorkspaceAreRefusedAsCollectRefusesThem) {
    struct Case {
        std::vector<std::string> choice;
        const char* says;
    };
    // A keyword is a pair of site and word, and the pair must exist. 足球 is in the workspace but
    // under b.com, so "a.com 足球" is refused, and b.com exists but has no 篮球.
    for (const Case& c : {Case{{"--engine", "One", "--all-sites"}, "没有这个搜索引擎: One"},
                          Case{{"--all-engines", "--site", "a.com"}, "没有这个站点: a.com"},
                          Case{{"--all-engines", "--keyword", "b.com", "篮球"}, "没有这个关键字: b.com 篮球"},
                          Case{{"--all-engines", "--keyword", "a.com", "足球"}, "没有这个关键字: a.com 足球"}}) {
        std::vector<std::string> args = {"add", "--daily", "08:00"};
        args.insert(args.end(), c.choice.begin(), c.choice.end());
        const Ran r = Run(args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_TRUE(Has(r.err, c.says)) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(fake.UnitDir()));
}

TEST_F(ScheduleCommandTest, AddListAndRemove) {
    // The options are deliberately given with --keyword before --site. The listing below shows
    // them in a fixed order, sites first, whatever order was typed.
    Ran r = Run({"add", "--daily", "08:00", "--engine", "二号", "--keyword", "b.com", "足球", "--site", "b.com",
                 "--per-engine", "3", "--retries", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "daily-0800")) << r.out;
    EXPECT_TRUE(Has(r.out, "loginctl enable-linger")) << r.out;
    // The program run is the morvane-cli beside this one, for this workspace.
    const std::string service = ReadAll(fake.UnitDir() / "morvane-daily-0800.service");
    EXPECT_TRUE(Has(service, "ExecStart=" + SystemdQuote((ExecutableDir() / "morvane-cli").string()) +
                                 " --workspace " + SystemdQuote(ws.path().string()) + " collect --notify "))
        << service;

    r = Run({"add", "--every", "6h", "--all-engines", "--all-keywords", "--name", "often"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The table has a row for "often" alone, so the listing must show "-" for daily-0800 and the
    // time after "next" for the other.
    fake.Timers("Mon 2026-12-21 12:00:00 UTC 3h left n/a n/a morvane-often.timer morvane-often.service\n");
    r = Run({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Four fields separated by tabs: name, time, next run and collect options. Names are quoted as
    // for a shell, while plain numbers such as the retries stay bare.
    EXPECT_EQ(r.out, "daily-0800\tdaily 08:00\t-\t--engine '二号' --site 'b.com' --keyword 'b.com' '足球' "
                     "--per-engine 3 --retries 0\n"
                     "often\tevery 6h\tnext Mon 2026-12-21 12:00:00 UTC\t--all-engines --all-keywords\n");

    // The time is free but the given name is taken, which is reported with status 2 and not solved
    // by a suffix.
    r = Run({"add", "--daily", "09:00", "--all-engines", "--all-sites", "--name", "often"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "often")) << r.err;

    r = Run({"remove", "daily-0800"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "removed daily-0800\n");
    // Removing it again must fail, which shows that the first removal really took the schedule
    // away.
    r = Run({"remove", "daily-0800"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "没有这个定时采集: daily-0800")) << r.err;
    // 6 characters are "often" and its tab, so the other schedule is now the first line and was
    // left alone.
    EXPECT_EQ(Run({"list"}).out.substr(0, 6), "often\t");
}

TEST_F(ScheduleCommandTest, TheShardGoesToTheScheduledCollect) {
    // "02/3" is read as numbers and written out again from them, so both the unit and the listing
    // show 2/3. With three shards, index 2 is the highest accepted.
    Ran r = Run({"add", "--daily", "06:30", "--all-engines", "--all-keywords", "--shard", "02/3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string service = ReadAll(fake.UnitDir() / "morvane-daily-0630.service");
    EXPECT_TRUE(Has(service, " collect --notify --all-engines --all-keywords --shard 2/3")) << service;
    r = Run({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "daily-0630\tdaily 06:30\t-\t--all-engines --all-keywords --shard '2/3'\n");
}

TEST_F(ScheduleCommandTest, WithoutAUserSessionTheCrontabLineIsPrinted) {
    fake.NoSession();
    const Ran r = Run({"add", "--every", "6h", "--all-engines", "--site", "b.com"});
    // Giving the crontab line instead of installing a timer counts as success, so the status is 0
    // and the line goes to standard output.
    EXPECT_EQ(r.status, 0) << r.err;
    // The line break at the end of the expected text makes sure that nothing follows the command
    // on its line, since it is meant to be copied whole.
    EXPECT_TRUE(Has(r.out, "0 */6 * * * " + ShellQuote((ExecutableDir() / "morvane-cli").string()) +
                               " --workspace " + ShellQuote(ws.path().string()) +
                               " collect --notify --all-engines --site 'b.com'\n"))
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(fake.UnitDir()));
}

} // namespace
} // namespace morvane::cli
