// A command whose output cannot be written (standard output on a full disk) says so on
// standard error and exits 1, whatever it did besides.
#include "support/shell.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

using test::G;
using test::TempDir;

TEST(FullOutput, EveryCommandFailsWithOneAndSaysSo) {
    TempDir ws;
    const std::string decl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";
    ws.Write("se.xml", decl + "<SearchEngines><Serach Target=\"t\"><name>One</name><charset>GB2312</charset><site><url>u</url><regexpr>x</regexpr></site>"
                               "<link><url>u</url><regexpr>x</regexpr></link><keyword><url>u</url><regexpr>x</regexpr>"
                               "<page>1</page></keyword>"
                              "</Serach></SearchEngines>");
    ws.Write("site.xml", decl + "<WebSites><Site Target=\"b.com\"><keyword>" + G("足球") +
                                "</keyword></Site></WebSites>");
    ws.Write("data/S_b.com.dat", "2008-06-01_10:00:00|One|1\r\n");
    ws.Write("data/runs.log", "");
    const std::string args[] = {
        "engines",
        "sites",
        "workspace",
        "export --site b.com",
        "export --keyword b.com 足球",
        "--version",
        "sites --help",
    };
    for (const std::string& a : args) {
        // Standard error to the pipe, standard output to the full device.
        const test::ShellResult r = test::RunShell("timeout -k 5 60 " + std::string(MORVANE_CLI) + " --workspace " +
                                                   test::Quoted(ws.path()) + " " + a + " 2>&1 >/dev/full");
        EXPECT_EQ(r.status, 1) << a << ": " << r.out;
        EXPECT_NE(r.out.find("morvane-cli: 无法写入标准输出"), std::string::npos) << a << ": " << r.out;

        // The same command to a file that takes the output succeeds.
        const test::ShellResult ok = test::RunShell("timeout -k 5 60 " + std::string(MORVANE_CLI) + " --workspace " +
                                                    test::Quoted(ws.path()) + " " + a + " >/dev/null");
        EXPECT_EQ(ok.status, 0) << a << ": " << ok.err;
    }
}

TEST(FullOutput, AFailedCommandKeepsItsOwnStatus) {
    TempDir ws;
    const test::ShellResult r = test::RunShell(std::string(MORVANE_CLI) + " --workspace " + test::Quoted(ws.path()) +
                                               " export --site nowhere.com 2>&1 >/dev/full");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.out.find("无法写入标准输出"), std::string::npos) << r.out;
}

} // namespace
} // namespace morvane
