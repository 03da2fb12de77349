// morvane-cli schedule run as a user runs it, with names and paths holding control
// characters: nothing that could become a second crontab entry is printed, the schedule
// names are those of the rule, and list and remove keep to the unit files this program
// wrote.
#include "fakesystemd.h"
#include "support/cli.h"
#include "support/shell.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::FakeSystemd;
using test::G;
using test::Quoted;
using test::TempDir;

// A name as site.xml holds it: control characters as character references (an attribute
// would turn a literal line break into a blank).
std::string XmlText(const std::string& gbk) {
    std::string s;
    for (char c : gbk) {
        const auto u = static_cast<unsigned char>(c);
        s += u < 0x20 || u == 0x7f ? "&#" + std::to_string(u) + ";" : std::string(1, c);
    }
    return s;
}

// One engine, and the site a.com with the keyword k, and the given site with the given
// keyword (UTF-8, written in GBK).
void WriteWorkspace(const fs::path& dir, const std::string& site, const std::string& keyword) {
    fs::create_directories(dir);
    const std::string decl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";
    const std::string engine = "<Serach Target=\"t\"><name>One</name><charset>GB2312</charset><site><url>"
                               "http://127.0.0.1/{$SITE}</url><regexpr>x</regexpr></site><link><url>"
                               "http://127.0.0.1/{$SITE}</url><regexpr>x</regexpr></link><keyword><url>"
                               "http://127.0.0.1/{$KEYWORD}</url><regexpr>x</regexpr><page>1</page></keyword></Serach>";
    std::ofstream(dir / "se.xml") << decl << "<SearchEngines>" << engine << "</SearchEngines>";
    std::ofstream(dir / "site.xml") << decl << "<WebSites><Site Target=\"a.com\"><keyword>k</keyword></Site>"
                                    << "<Site Target=\"" << XmlText(G(site)) << "\"><keyword>"
                                    << XmlText(G(keyword)) << "</keyword></Site></WebSites>";
}

test::CliResult Schedule(const fs::path& ws, const std::string& args) {
    return test::RunCli("--workspace " + Quoted(ws) + " schedule " + args);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whether the output holds anything to paste into a crontab: a line with the schedule's
// time, or a line that would be an entry of its own.
bool OffersACrontabLine(const std::string& out) {
    for (const std::string& line : Lines(out))
        if (line.rfind("0 8 * * * ", 0) == 0 || line.rfind("* * * * *", 0) == 0 || line.find("crontab -e") != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> UnitFiles(const FakeSystemd& fake) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(fake.UnitDir(), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

struct Hostile {
    const char* what;
    std::string name;  // UTF-8
    std::string shown; // as the messages write it
};

const std::vector<Hostile> kHostile = {
    {"line feed", "x\n* * * * * touch PWNED #", "x\\n* * * * * touch PWNED #"},
    {"carriage return", "x\r* * * * * touch PWNED #", "x\\r* * * * * touch PWNED #"},
    {"tab", "a\tb.com", "a\\tb.com"},
    {"delete", "a\x7f" "b.com", "a\\x7fb.com"},
};

TEST(HostileScheduleNames, ASiteOrKeywordWithAControlCharacterGetsNoCrontabLineAndNoUnits) {
    for (const bool session : {false, true}) {
        for (const Hostile& h : kHostile) {
            for (const bool asKeyword : {false, true}) {
                const std::string what = std::string(h.what) + (asKeyword ? " keyword" : " site") +
                                         (session ? ", user session" : ", no user session");
                FakeSystemd fake;
                if (!session)
                    fake.NoSession();
                TempDir ws;
                WriteWorkspace(ws.path(), asKeyword ? "b.com" : h.name, asKeyword ? h.name : "k");
                const std::string choice = asKeyword ? "--keyword b.com " + Quoted(h.name) : "--site " + Quoted(h.name);
                const test::CliResult r = Schedule(ws.path(), "add --daily 08:00 --all-engines " + choice);
                EXPECT_EQ(r.status, 2) << what << "\n" << r.out;
                const std::string named =
                    asKeyword ? "站点“b.com”的关键字“" + h.shown + "”" : "站点名“" + h.shown + "”";
                EXPECT_NE(r.out.find(named + "含有控制字符"), std::string::npos) << what << "\n" << r.out;
                EXPECT_FALSE(OffersACrontabLine(r.out)) << what << "\n" << r.out;
                EXPECT_TRUE(UnitFiles(fake).empty()) << what;
            }
        }
    }
}

TEST(HostileScheduleNames, AChineseSiteNameIsScheduledAsAnyOther) {
    const std::string site = "足球新闻.com";
    {
        FakeSystemd fake;
        fake.NoSession();
        TempDir ws;
        WriteWorkspace(ws.path(), site, "k");
        const test::CliResult r = Schedule(ws.path(), "add --daily 08:00 --all-engines --site " + Quoted(site));
        EXPECT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_FALSE(lines.empty()) << r.out;
        EXPECT_EQ(lines.back(), "0 8 * * * " + Quoted(fs::path(MORVANE_CLI)) + " --workspace " + Quoted(ws.path()) +
                                    " collect --notify --all-engines --site '" + site + "'");
    }
    FakeSystemd fake;
    TempDir ws;
    WriteWorkspace(ws.path(), site, "k");
    EXPECT_EQ(Schedule(ws.path(), "add --daily 08:00 --all-engines --site " + Quoted(site)).status, 0);
    const test::CliResult list = Schedule(ws.path(), "list");
    EXPECT_EQ(list.out, "daily-0800\tdaily 08:00\t-\t--all-engines --site '" + site + "'\n");
}

TEST(HostileScheduleNames, AWorkspacePathWithAControlCharacterGetsNoCrontabLineButAUnit) {
    std::vector<Hostile> paths = {
        {"line feed", "ws\n* * * * * touch PWNED #", "ws\\n* * * * * touch PWNED #"},
        {"carriage return", "ws\r* * * * * touch PWNED #", "ws\\r* * * * * touch PWNED #"},
        {"tab", "rank\tdata", "rank\\tdata"},
        {"delete", "rank\x7f" "data", "rank\\x7fdata"},
    };
    TempDir base;
    for (const Hostile& h : paths) {
        const fs::path ws = base / h.name;
        WriteWorkspace(ws, "b.com", "k");
        {
            FakeSystemd fake;
            fake.NoSession();
            const test::CliResult r = Schedule(ws, "add --daily 08:00 --all-engines --all-sites");
            EXPECT_EQ(r.status, 2) << h.what << "\n" << r.out;
            EXPECT_NE(r.out.find("工作目录“" + (base / h.shown).string() + "”含有换行符或其他控制字符"),
                      std::string::npos)
                << h.what << "\n" << r.out;
            EXPECT_FALSE(OffersACrontabLine(r.out)) << h.what << "\n" << r.out;
            EXPECT_TRUE(UnitFiles(fake).empty()) << h.what;
        }
        // A unit file writes the character as an escape, and list finds the schedule by
        // the workspace read back from it.
        FakeSystemd fake;
        const test::CliResult r = Schedule(ws, "add --daily 08:00 --all-engines --all-sites");
        EXPECT_EQ(r.status, 0) << h.what << "\n" << r.out;
        EXPECT_EQ(Schedule(ws, "list").out, "daily-0800\tdaily 08:00\t-\t--all-engines --all-sites\n") << h.what;
    }

    FakeSystemd fake;
    fake.NoSession();
    const fs::path chinese = base / "排名 数据";
    WriteWorkspace(chinese, "b.com", "k");
    const test::CliResult r = Schedule(chinese, "add --daily 08:00 --all-engines --all-sites");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" --workspace " + Quoted(chinese) + " collect --notify --all-engines --all-sites\n"),
              std::string::npos)
        << r.out;
}

TEST(HostileScheduleNames, TheNameOptionTakesLettersDigitsUnderscoreAndHyphenNotFirst) {
    struct Case {
        std::string name;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"night_run-2", true}, {"_x", true}, {"x-", true}, {"A0", true}, {std::string(64, 'a'), true},
        {"-x", false},         {"-", false}, {"--", false}, {"-night", false}, {"x\ny", false},
        {"a b", false},        {"名字", false}, {"../x", false}, {std::string(65, 'a'), false},
    };
    FakeSystemd fake;
    TempDir ws;
    WriteWorkspace(ws.path(), "b.com", "k");
    for (const Case& c : cases) {
        const test::CliResult r =
            Schedule(ws.path(), "add --daily 08:00 --all-engines --all-sites --name " + Quoted(c.name));
        const bool made = fs::exists(fake.UnitDir() / ("morvane-" + c.name + ".timer"));
        if (c.taken) {
            EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
            EXPECT_TRUE(made) << c.name;
        } else {
            EXPECT_EQ(r.status, 2) << c.name << "\n" << r.out;
            EXPECT_NE(r.out.find("--name"), std::string::npos) << c.name << "\n" << r.out;
            EXPECT_FALSE(made) << c.name;
        }
    }
    // The refused name holding a line break is written out in the message.
    const test::CliResult r = Schedule(ws.path(), "add --daily 08:00 --all-engines --all-sites --name 'x\ny'");
    EXPECT_NE(r.out.find("--name: \"x\\ny\" is not a schedule name"), std::string::npos) << r.out;
    EXPECT_EQ(UnitFiles(fake).size(), 10u);
}

TEST(HostileScheduleNames, ListAndRemoveKeepToTheRegularUnitFilesThisProgramWrote) {
    FakeSystemd fake;
    TempDir ws;
    WriteWorkspace(ws.path(), "b.com", "k");
    ASSERT_EQ(Schedule(ws.path(), "add --daily 08:00 --all-engines --all-sites --name real").status, 0);
    const fs::path dir = fake.UnitDir();
    const fs::path timer = dir / "morvane-real.timer", service = dir / "morvane-real.service";
    const std::string timerText = test::ReadAll(timer), serviceText = test::ReadAll(service);
    auto write = [&](const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; };

    // Links to the real units, as "systemctl link" makes them.
    fs::create_symlink(timer, dir / "morvane-linked.timer");
    fs::create_symlink(service, dir / "morvane-linked.service");
    // A timer whose service is gone.
    write("morvane-lonely.timer", timerText);
    // FIFOs, which a blocking read would wait on for ever.
    ASSERT_EQ(::mkfifo((dir / "morvane-fifo.timer").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir / "morvane-fifo.service").c_str(), 0644), 0);
    // A name with a line break, and a hand-edited service whose option holds one.
    write("morvane-a\nb.timer", timerText);
    write("morvane-a\nb.service", serviceText);
    write("morvane-edited.timer", timerText);
    std::string edited = serviceText;
    const size_t at = edited.find("--all-sites");
    ASSERT_NE(at, std::string::npos) << edited;
    edited.replace(at, 11, "--site \"a\\x0ab\"");
    write("morvane-edited.service", edited);

    // A watchdog ends a command that blocks: the test fails instead of hanging.
    auto run = [&](const std::string& args) {
        return test::RunShell("timeout 60 " + Quoted(fs::path(MORVANE_CLI)) + " --workspace " + Quoted(ws.path()) +
                              " schedule " + args);
    };
    const test::ShellResult list = run("list");
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "edited\tdaily 08:00\t-\t--all-engines --site 'a\\nb'\n"
                        "real\tdaily 08:00\t-\t--all-engines --all-sites\n");

    for (const std::string name : {"linked", "lonely", "fifo", "a\nb"}) {
        const test::ShellResult r = run("remove " + Quoted(name));
        EXPECT_EQ(r.status, 2) << name << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("没有这个定时采集: " + (name == "a\nb" ? std::string("a\\nb") : name)), std::string::npos)
            << r.err;
    }
    for (const char* kept : {"morvane-linked.timer", "morvane-linked.service", "morvane-lonely.timer",
                             "morvane-fifo.timer", "morvane-fifo.service", "morvane-a\nb.timer", "morvane-a\nb.service"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / kept))) << kept;
    EXPECT_EQ(test::ReadAll(timer), timerText);
    EXPECT_EQ(test::ReadAll(service), serviceText);

    const test::ShellResult removed = run("remove real");
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(timer)));
    // The links are left, dangling; the name they hold is still taken, and a new schedule
    // is not written through them.
    EXPECT_TRUE(fs::is_symlink(dir / "morvane-linked.timer"));
    const test::ShellResult again = run("add --daily 08:00 --all-engines --all-sites --name linked");
    EXPECT_EQ(again.status, 2) << again.out;
    EXPECT_FALSE(fs::exists(timer));
}

} // namespace
} // namespace morvane
