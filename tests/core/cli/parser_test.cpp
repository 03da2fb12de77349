// morvane-cli's command line: help and version on standard output with status 0, usage
// errors on standard error with status 2 and a short usage, and its own lines in one
// language each.
#include "platform/version.h"
#include "support/shell.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace morvane {
namespace {

using test::TempDir;

using Ran = test::ShellResult;

// The program with its two output streams kept apart.
Ran RunApart(const std::string& args, const std::string& env = std::string()) {
    return test::RunShell(env + " " + MORVANE_CLI + " " + args);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The status, and a part of each stream ("": that stream stays empty).
void ExpectOutcome(const Ran& r, const std::string& args, int status, const std::string& out, const std::string& err) {
    EXPECT_EQ(r.status, status) << args << "\n" << r.out << r.err;
    if (out.empty())
        EXPECT_EQ(r.out, "") << args;
    else
        EXPECT_TRUE(Has(r.out, out)) << args << "\n" << r.out;
    if (err.empty())
        EXPECT_EQ(r.err, "") << args;
    else
        EXPECT_TRUE(Has(r.err, err)) << args << "\n" << r.err;
}

// Each line is English (ASCII) or Chinese, never both. Paths and names are data and
// are left out by the caller.
bool OneLanguagePerLine(const std::string& text, std::string& offending) {
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(from, end - from);
        // The workspace's file names are names, not English.
        for (const std::string name : {"site.xml", "se.xml"})
            for (size_t at; (at = line.find(name)) != std::string::npos;)
                line.erase(at, name.size());
        bool ascii = false, other = false;
        for (unsigned char c : line) {
            if (c >= 0x80)
                other = true;
            else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                ascii = true;
        }
        if (ascii && other) {
            offending = line;
            return false;
        }
        from = end + 1;
    }
    return true;
}

class CliParser : public ::testing::Test {
protected:
    void SetUp() override {
        m_ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines></SearchEngines>");
        m_ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\"/>"
                               "</WebSites>");
    }
    Ran Run(const std::string& args) const {
        return RunApart("--workspace '" + m_ws.path().string() + "' " + args, "MORVANE_ASSUME_ONLINE=1");
    }
    TempDir m_ws;
};

TEST_F(CliParser, HelpVersionAndUsageErrorsWithTheirStatus) {
    // The version of this build, which the test is part of.
    const std::string version = "morvane-cli " + VersionText(GetFileVersion()) + "\n";
    struct Case {
        std::string args;
        int status;
        std::string out; // a part of standard output ("" : nothing at all)
        std::string err; // a part of standard error ("" : nothing at all)
    } cases[] = {
        {"--help", 0, "Usage: morvane-cli [OPTIONS] SUBCOMMAND", ""},
        {"-h", 0, "Exit status:\n  0  success\n  1  the output could not be written", ""},
        {"collect --help", 0, "--notify", ""},
        {"collect -h", 0, "--keyword SITE KEYWORD", ""},
        {"export --help", 0, "--output FILE", ""},
        {"--version", 0, version, ""},
        {"", 2, "", "morvane-cli: no command given\nusage: morvane-cli"},
        {"frobnicate", 2, "", "morvane-cli: unknown command: frobnicate\nusage: morvane-cli"},
        {"--frobnicate", 2, "", "morvane-cli: unknown option: --frobnicate\n"},
        {"engines --frobnicate", 2, "", "morvane-cli engines: unknown option: --frobnicate\n"},
        {"engines foo", 2, "", "morvane-cli engines: unexpected argument: foo\nusage: morvane-cli [--workspace DIR] engines [--format table|tsv|json]\n"},
        {"runs --last 3 4", 2, "", "morvane-cli runs: unexpected argument: 4\n"},
        {"runs --last many", 2, "", "morvane-cli runs: --last: many is not a whole number from 0 to 1000000\n"},
        {"import-history", 2, "", "usage: morvane-cli [--workspace DIR] import-history FILE.mdb\n"},
        {"collect --all-engines", 2, "",
         "morvane-cli collect: nothing to collect: choose sites with --site, --keyword, --all-sites or "
         "--all-keywords\nusage: morvane-cli [--workspace DIR] collect"},
        {"collect --site a.com", 2, "", "nothing to collect: choose engines with --engine or --all-engines\n"},
        {"collect --keyword a.com", 2, "", "--keyword: 2 required SITE KEYWORD missing\n"},
        {"collect --engine a b --all-sites", 2, "", "morvane-cli collect: unexpected argument: b\n"},
        {"--workspace", 2, "", "--workspace: 1 required DIR missing\n"},
        {"--workspace '' sites", 2, "", "morvane-cli: --workspace needs a directory\n"},
        // --notify is taken; with a catalogue of no engines the run cannot start. The
        // core's sentence ends with its own full stop.
        {"collect --all-engines --all-sites --notify", 2, "",
         "se.xml中还没有搜索引擎：用“引擎配置”向导新建一个，或载入演示引擎。\n"},
        // schedule's words, --help among them, reach its own parser.
        {"check-engines --help", 0, "--ignore-cooldown", ""},
        {"schedule --help", 0, "Usage: morvane-cli schedule [OPTIONS] SUBCOMMAND", ""},
        {"schedule add --help", 0, "--daily HH:MM", ""},
        {"schedule add --daily 25:00 --all-engines --all-sites", 2, "", "--daily"},
        {"schedule remove", 2, "", "usage: morvane-cli schedule"},
    };
    for (const Case& c : cases) {
        const Ran r = Run(c.args);
        ExpectOutcome(r, c.args, c.status, c.out, c.err);
        EXPECT_FALSE(Has(r.err, "！.") || Has(r.err, "。.")) << c.args << "\n" << r.err;
        std::string offending;
        EXPECT_TRUE(OneLanguagePerLine(r.out + r.err, offending)) << c.args << ": " << offending;
    }
}

TEST_F(CliParser, TheWorkspaceOptionStandsBeforeOrAfterTheCommand) {
    TempDir other;
    for (const std::string& args : {"--workspace '" + other.path().string() + "' workspace",
                                    "workspace --workspace '" + other.path().string() + "'",
                                    "workspace --workspace='" + other.path().string() + "'"}) {
        const Ran r = RunApart(args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
        EXPECT_EQ(r.out, other.path().string() + " (--workspace option)\n") << args;
    }
    // The last one given counts, as with any option given twice.
    const Ran twice = RunApart("--workspace /nonexistent workspace --workspace '" + other.path().string() + "'");
    EXPECT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(twice.out, other.path().string() + " (--workspace option)\n");
    const Ran missing = RunApart("--workspace /nonexistent/dir sites");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "morvane-cli: workspace directory not found: /nonexistent/dir\n");
}

// The window program answers these before Qt starts: an unusable platform plugin would
// make any start of Qt fail.
TEST(WindowProgramOptions, HelpVersionAndUnknownOptionsBeforeQtStarts) {
    const std::filesystem::path window = std::filesystem::path(MORVANE_CLI).parent_path() / "morvane";
    if (!std::filesystem::exists(window))
        GTEST_SKIP() << "built without the window program";
    const std::string version = "morvane " + VersionText(GetFileVersion()) + "\n";
    // An unusable platform plugin: any start of Qt fails.
    auto run = [&](const std::string& args) {
        return test::RunShell("QT_QPA_PLATFORM=no-such-platform " + test::Quoted(window) + " " + args);
    };
    struct Case {
        std::string args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"--version", 0, version, ""},
        {"--help", 0, "usage: morvane [--workspace DIR]", ""},
        {"-style fusion --help", 0, "Exit status:", ""},
        {"--workspace /tmp --version", 0, version, ""},
        {"--frobnicate", 2, "", "morvane: unknown option: --frobnicate\nusage: morvane"},
        {"-style fusion --style=fusion", 2, "", "morvane: unknown option: --style=fusion\n"},
        {"--workspace /nonexistent/dir", 2, "", "morvane: workspace directory not found: /nonexistent/dir\n"},
        {"--screenshot", 2, "", "morvane: --screenshot needs a value\n"},
        {"--select", 2, "", "morvane: --select needs a value\n"},
    };
    for (const Case& c : cases)
        ExpectOutcome(run(c.args), c.args, c.status, c.out, c.err);
}

} // namespace
} // namespace morvane
