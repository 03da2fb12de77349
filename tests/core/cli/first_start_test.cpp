// A new installation's workspace has no engine: the commands that need one say how to get
// one, and "morvane-cli demo" starts the demo engines with what to do next.
#include "support/cli.h"
#include "support/demoengine.h"
#include "support/shell.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace morvane {
namespace {

using test::TempDir;

const std::string kEmptyHint = "se.xml中还没有搜索引擎：用“引擎配置”向导新建一个，或载入演示引擎";
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";

// The default files of a new workspace: no engine, one site.
void WriteNewWorkspace(const TempDir& ws) {
    ws.Write("se.xml", kDecl + "<SearchEngines></SearchEngines>");
    ws.Write("site.xml", kDecl + "<WebSites><Site Target=\"a.com\"><keyword>k</keyword></Site></WebSites>");
}

TEST(EmptyCatalogue, CommandsThatNeedAnEngineSaySoAndStop) {
    TempDir ws;
    WriteNewWorkspace(ws);
    const std::string args[] = {
        "collect --all-engines --all-sites",
        "collect --engine One --site a.com",
        "check-engines",
        "check-engines --engine One",
    };
    for (const std::string& a : args) {
        // stdout apart: the message goes to standard error.
        const test::ShellResult r = test::RunShell("MORVANE_ASSUME_ONLINE=1 timeout -k 5 120 " +
                                                   std::string(MORVANE_CLI) + " --workspace " +
                                                   test::Quoted(ws.path()) + " " + a);
        EXPECT_EQ(r.status, 2) << a << ": " << r.out << r.err;
        EXPECT_NE(r.err.find(kEmptyHint), std::string::npos) << a << ": " << r.err;
        EXPECT_EQ(r.out.find(kEmptyHint), std::string::npos) << a << ": " << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(ws / "data" / "S_a.com.dat"));
}

TEST(EmptyCatalogue, EnginesListsNothingAndHintsOnStandardError) {
    TempDir ws;
    WriteNewWorkspace(ws);
    const test::ShellResult r =
        test::RunShell(std::string(MORVANE_CLI) + " --workspace " + test::Quoted(ws.path()) + " engines");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(kEmptyHint), std::string::npos) << r.err;

    // A catalogue with an engine lists it, without the hint.
    ws.Write("se.xml", kDecl + "<SearchEngines><Serach Target=\"t\"><name>One</name><charset>GB2312</charset><site><url>u</url><regexpr>x</regexpr></site>"
                               "<link><url>u</url><regexpr>x</regexpr></link><keyword><url>u</url><regexpr>x</regexpr>"
                               "<page>1</page></keyword>"
                               "</Serach></SearchEngines>");
    const test::ShellResult one =
        test::RunShell(std::string(MORVANE_CLI) + " --workspace " + test::Quoted(ws.path()) + " engines");
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("One"), std::string::npos) << one.out;
    EXPECT_EQ(one.err.find(kEmptyHint), std::string::npos) << one.err;
}

// morvane-cli demo as a user runs it in a terminal: its output read as it comes, until
// it has said what to do; a watchdog fails a command that never does.
class DemoCommand : public ::testing::Test {
protected:
    void Start(const std::string& port) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(MORVANE_CLI, "morvane-cli", "--workspace", m_ws.path().c_str(), "demo", "--port", port.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        m_out = out[0];
    }
    // What it printed until text appeared, or it ended, or the watchdog fired.
    std::string ReadUntil(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_read.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[512];
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0)
                break;
            m_read.append(buf, static_cast<size_t>(n));
        }
        return m_read;
    }
    int Stop(int sig) {
        ::kill(m_pid, sig);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void TearDown() override {
        if (m_pid > 0)
            Stop(SIGKILL);
        if (m_out >= 0)
            ::close(m_out);
    }
    static int Probe(int port) {
        return test::RunShell(std::string(MORVANE_DEMO_ENGINE) + " --probe --port " + std::to_string(port)).status;
    }

    TempDir m_ws;
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_read;
};

TEST_F(DemoCommand, StartsTheEngineSaysWhatToDoAndStopsItOnASignal) {
    Start("0");
    const std::string out = ReadUntil("export --keyword");
    ASSERT_NE(out.find("export --keyword"), std::string::npos) << out;
    EXPECT_NE(out.find("载入演示"), std::string::npos) << out;
    EXPECT_NE(out.find("collect --all-engines --all-sites --all-keywords"), std::string::npos) << out;
    // The installed demo workspace, as the build tree has it beside its programs.
    EXPECT_NE(out.find("share/morvane/demo"), std::string::npos) << out;
    const std::string at = "http://127.0.0.1:";
    const size_t p = out.find(at);
    ASSERT_NE(p, std::string::npos) << out;
    const int port = std::stoi(out.substr(p + at.size()));
    EXPECT_EQ(Probe(port), 0) << "the demo engine does not answer on " << port;
    EXPECT_EQ(Stop(SIGTERM), 0) << m_read;
    EXPECT_EQ(Probe(port), 1) << "the demo engine still answers on " << port;
}

TEST_F(DemoCommand, AnEngineRunningAlreadyIsUsedAsItIs) {
    test::DemoEngineProcess running;
    const test::CliResult r = test::RunCli("--workspace '" + m_ws.path().string() + "' demo --port " +
                                           std::to_string(running.Port()),
                                           "timeout -k 5 60");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("已在运行"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("http://127.0.0.1:" + std::to_string(running.Port()) + "/"), std::string::npos) << r.out;
    EXPECT_EQ(running.Stop(), 0);
}

} // namespace
} // namespace morvane
