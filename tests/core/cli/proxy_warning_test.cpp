// A collection run from the command line whose stored proxy password cannot be turned
// back: the run goes on, and says so on a warning line instead of meeting a 407 in silence.
#include "platform/secret.h"
#include "support/cli.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::G;
using test::TempDir;

TEST(CliProxyWarning, APasswordWhoseKeyCannotBeReadGivesAWarningLineAndTheRunGoesOn) {
    test::TestServer server;
    TempDir ws, keys;
    ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines><Serach Target=\"t\"><name>One</name>"
                       "<charset>GB2312</charset><site><url>" +
                           server.Url("/gbk/count?n=1230&amp;s={$SITE}") + "</url><regexpr>" +
                           G("找到相关网页约+[\\d\\,\\.]+篇") +
                           "</regexpr></site><link><url>" + server.Url("/gbk/count?n=7&amp;s={$SITE}") +
                           "</url><regexpr>" + G("找到相关网页约+[\\d\\,\\.]+篇") +
                           "</regexpr></link><keyword><url>" + server.Url("/gbk/results?q={$KEYWORD}") +
                           "</url><regexpr>x</regexpr><page>1</page></keyword></Serach></SearchEngines>");
    ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\"></Site></WebSites>");
    std::string stored;
    {
        test::ScopedEnv config("XDG_CONFIG_HOME", (keys / "own").string());
        stored = ProtectSecret("pw");
    }
    // The browser's proxy when the browser names none: active, no server, so the run goes direct.
    ws.Write("Fennix.ini", "[Proxy]\r\nActive=1\r\nServer=\r\nPort=0\r\nUser=u\r\nPassword=" + stored + "\r\n");
    keys.Write("blocked/morvane/secret.key", "not a key");

    struct Case {
        const char* name;
        std::string config;
        std::string says; // "" : no warning
    };
    const Case cases[] = {
        {"key readable", (keys / "own").string(), ""},
        {"key missing", (keys / "none").string(), "不存在"},
        {"key damaged", (keys / "blocked").string(), "大小为9字节"},
    };
    for (const Case& c : cases) {
        const test::CliResult r =
            test::RunCli("--workspace '" + ws.path().string() + "' collect --engine One --site a.com",
                         "MORVANE_ASSUME_ONLINE=1 XDG_CONFIG_HOME='" + c.config + "'");
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find("lines written: 2"), std::string::npos) << c.name << "\n" << r.out;
        const std::string header = "morvane-cli: warning from the proxy settings:\n";
        const size_t at = r.out.find(header);
        if (c.says.empty()) {
            EXPECT_EQ(at, std::string::npos) << c.name << "\n" << r.out;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << r.out;
        // The core's text on a line of its own after the English one.
        const size_t from = at + header.size();
        const std::string line = r.out.substr(from, r.out.find('\n', from) - from);
        EXPECT_NE(line.find("代理密码无法还原"), std::string::npos) << line;
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
    }
    EXPECT_EQ(test::ReadAll(keys / "blocked" / "morvane" / "secret.key"), "not a key");
}

} // namespace
} // namespace morvane
