// "morvane-cli proxies": the pool kept in proxies.ini, added to, listed and removed from as
// a user does it; a password never shows.
#include "data/proxypool.h"
#include "support/cli.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

using test::G;
using test::TempDir;

class ProxiesCli : public ::testing::Test {
protected:
    void SetUp() override {
        ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>" + Engine("t-a", G("甲")) +
                               Engine("t-b", "Bee") + "</SearchEngines>");
    }
    static std::string Engine(const std::string& target, const std::string& name) {
        return "<Serach Target=\"" + target + "\"><name>" + name +
               "</name><charset>GB2312</charset><site><url>u</url><regexpr>x</regexpr></site><link><url>u</url>"
               "<regexpr>x</regexpr></link><keyword><url>u</url><regexpr>x</regexpr><page>1</page></keyword>"
               "</Serach>";
    }
    test::CliResult Cli(const std::string& args, const std::string& input = "") const {
        const std::string stdinFile = ws.Write("stdin.txt", input + "\n").string();
        return test::RunCli("--workspace '" + ws.path().string() + "' proxies " + args + " < '" + stdinFile + "'",
                            "XDG_CONFIG_HOME='" + (ws / "config").string() + "' timeout -k 5 60");
    }

    TempDir ws;
    test::ScopedEnv config{"XDG_CONFIG_HOME", (ws / "config").string()};
};

TEST_F(ProxiesCli, AddListAndRemove) {
    test::CliResult r = Cli("add 127.0.0.1:8080 --user alice --password-stdin --engine 甲 --engine Bee", "pw:with:colons");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "added 127.0.0.1:8080\n");
    r = Cli("add socks5://[::1]:1080");
    EXPECT_EQ(r.status, 0) << r.out;
    r = Cli("add 10.0.0.2:3128 --engine Bee");
    EXPECT_EQ(r.status, 0) << r.out;

    r = Cli("list");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "127.0.0.1:8080\talice\t甲|Bee\t启用\n"
                     "socks5://[::1]:1080\t-\t全部引擎\t启用\n"
                     "10.0.0.2:3128\t-\tBee\t启用\n");
    EXPECT_EQ(test::ReadAll(PoolFile(ws.path())).find("pw:with"), std::string::npos);
    const std::vector<PoolProxy> pool = LoadProxyPool(PoolFile(ws.path()));
    ASSERT_EQ(pool.size(), 3u);
    EXPECT_EQ(pool[0].Password, "pw:with:colons");
    EXPECT_EQ(pool[0].Engines, (std::vector<std::string>{"t-a", "t-b"}));

    // The same address again changes that proxy.
    r = Cli("add 127.0.0.1:8080 --user bob");
    EXPECT_EQ(r.out, "changed 127.0.0.1:8080\n");
    r = Cli("remove socks5://[::1]:1080");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "removed socks5://[::1]:1080\n");
    r = Cli("list");
    EXPECT_EQ(r.out, "127.0.0.1:8080\tbob\t全部引擎\t启用\n10.0.0.2:3128\t-\tBee\t启用\n");
}

TEST_F(ProxiesCli, MistakesAreToldAndChangeNothing) {
    struct Case {
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"add nohost", "not a proxy address"},
        {"add h:70000", "not a proxy address"},
        {"add h:1 --engine Nobody", "没有这个搜索引擎: Nobody"},
        {"remove h:1", "代理池中没有这个代理: h:1"},
        {"frobnicate", "morvane-cli proxies:"},
    };
    for (const Case& c : cases) {
        test::CliResult r = Cli(c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(PoolFile(ws.path())));
}

} // namespace
} // namespace morvane
