// A collection through the proxy pool: each request of an engine through the next proxy
// that serves it and does not cool down; a proxy that blocks the engine, or cannot serve
// at all, cools down and the page is asked once more through the next one.
#include "data/cooldown.h"
#include "data/history.h"
#include "data/proxypool.h"
#include "data/proxystate.h"
#include "support/cli.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"
#include "support/testproxy.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::G;
using test::TempDir;
using test::TestProxy;

// Two engines, 甲 (t-e) and 乙 (t-f), of one result page a keyword, whose pages rank
// a.com third; a verification page at /verify. Keywords k1 to k6 of a.com.
class ProxyPoolCli : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* path : {"/e", "/f"})
            server.Get(path, [this](const httplib::Request& req, httplib::Response& res) {
                if (req.path == "/e" && onEngineE)
                    onEngineE(req);
                std::vector<std::string> links;
                for (int i = 1; i <= 10; ++i)
                    links.push_back(i == 3 ? "http://a.com/page"
                                           : "http://www.other" + std::to_string(i) + ".com/" + req.get_param_value("q"));
                res.set_content(test::ResultsHtml(links, false), "text/html");
            });
        server.Serve("/verify", "<html><body>" + G("安全验证") + "</body></html>");
        ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>" + Engine("t-e", G("甲"), "/e") +
                               Engine("t-f", G("乙"), "/f") + "</SearchEngines>");
        std::string keywords;
        for (int i = 1; i <= 6; ++i)
            keywords += "<keyword>k" + std::to_string(i) + "</keyword>";
        ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\">" + keywords +
                                 "</Site></WebSites>");
    }

    std::string Engine(const std::string& target, const std::string& name, const std::string& path) const {
        return "<Serach Target=\"" + target + "\"><name>" + name + "</name><charset>GB2312</charset><site><url>" +
               server.Url("/gbk/count?s={$SITE}") + "</url><regexpr>x</regexpr></site><link><url>" +
               server.Url("/gbk/count?l={$SITE}") + "</url><regexpr>x</regexpr></link><keyword><url>" +
               server.Url(path + "?q={$KEYWORD}&amp;pn={$COUNT}") +
               "</url><regexpr>href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\""
               "</regexpr><page>1</page></keyword></Serach>";
    }

    static PoolProxy Through(const TestProxy& p, std::string password = "", std::vector<std::string> engines = {}) {
        PoolProxy out;
        out.Server = "127.0.0.1";
        out.Port = p.Port();
        if (!password.empty()) {
            out.User = "u";
            out.Password = std::move(password);
        }
        out.Engines = std::move(engines);
        return out;
    }
    static std::string Address(const TestProxy& p) { return "127.0.0.1:" + std::to_string(p.Port()); }

    // The run of a command with a watchdog: a run that hangs fails instead.
    test::CliResult Cli(const std::string& args) const {
        return test::RunCli("--workspace '" + ws.path().string() + "' " + args,
                            "MORVANE_ASSUME_ONLINE=1 XDG_CONFIG_HOME='" + (ws / "config").string() +
                                "' timeout -k 5 120");
    }
    std::vector<ProxyCoolDown> State() const { return LoadProxyCoolDowns(ws / "data"); }
    std::string Journal() const { return test::ReadAll(ws / "data" / "runs.log"); }
    std::string KeywordFile(int k) const { return (ws / "data" / ("K_a.com_k" + std::to_string(k) + ".dat")).string(); }

    // Runs first in each answer of engine 甲's result page.
    std::function<void(const httplib::Request&)> onEngineE;
    test::TestServer server;
    TempDir ws;
    test::ScopedEnv config{"XDG_CONFIG_HOME", (ws / "config").string()};
};

TEST_F(ProxyPoolCli, APageBlockedThroughOneProxyIsAskedThroughTheNextAndThatProxyCools) {
    TestProxy a, b;
    a.ForwardTo("/verify");
    SaveProxyPool(PoolFile(ws.path()), {Through(a), Through(b)});

    test::CliResult r = Cli("collect --engine 甲 --keyword a.com k1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("lines written: 1, queries failed: 0"), std::string::npos) << r.out;
    EXPECT_EQ(a.RequestCount(), 1u);
    EXPECT_EQ(b.RequestCount(), 1u);
    EXPECT_EQ(ReadHistoryLines(KeywordFile(1)).size(), 1u);
    std::vector<ProxyCoolDown> state = State();
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].Proxy, Address(a));
    EXPECT_EQ(state[0].Target, "t-e");
    EXPECT_EQ(state[0].Count, 1);
    // The engine itself does not cool: another proxy serves it.
    EXPECT_TRUE(LoadCoolDowns(ws / "data").empty());

    // The next run goes straight to B for 甲, and still asks A for 乙.
    r = Cli("collect --engine 甲 --keyword a.com k2");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(a.RequestCount(), 1u);
    EXPECT_EQ(b.RequestCount(), 2u);
    a.ForwardTo("");
    r = Cli("collect --engine 乙 --keyword a.com k3");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(a.RequestCount(), 2u);
    EXPECT_EQ(b.RequestCount(), 2u);
}

TEST_F(ProxyPoolCli, EveryProxyBlockedFailsTheQueryAndCoolsTheEngine) {
    TestProxy a, b;
    a.ForwardTo("/verify");
    b.ForwardTo("/verify");
    SaveProxyPool(PoolFile(ws.path()), {Through(a, "pw-of-a"), Through(b, "pw-of-b")});

    test::CliResult r = Cli("collect --engine 甲 --keyword a.com k1");
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("lines written: 0, queries failed: 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("failed: 甲 | a.com / k1 | 全部代理被拦截或不可用"), std::string::npos) << r.out;
    EXPECT_EQ(a.RequestCount(), 1u);
    EXPECT_EQ(b.RequestCount(), 1u);
    EXPECT_FALSE(std::filesystem::exists(KeywordFile(1)));
    EXPECT_EQ(State().size(), 2u);
    const std::vector<EngineCoolDown> engines = LoadCoolDowns(ws / "data");
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_EQ(engines[0].Target, "t-e");

    // The engine cools down as it would without a pool: the next run asks nothing.
    test::CliResult again = Cli("collect --engine 甲 --keyword a.com k2");
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("queries failed: 0, queries skipped: 1"), std::string::npos) << again.out;
    EXPECT_EQ(a.RequestCount() + b.RequestCount(), 2u);

    // The journal's reason names the proxies' failures, never a password.
    const std::string journal = Journal();
    EXPECT_NE(journal.find("|fail|" + G("全部代理被拦截或不可用（代理 127.0.0.1:")), std::string::npos) << journal;
    for (const std::string& text : {journal, r.out}) {
        EXPECT_EQ(text.find("pw-of-a"), std::string::npos) << text;
        EXPECT_EQ(text.find("pw-of-b"), std::string::npos) << text;
    }
}

TEST_F(ProxyPoolCli, AProxyRefusingTheCredentialsCoolsForEveryEngineAndNoOtherProxy) {
    TestProxy a("u", "right-password");
    TestProxy b;
    SaveProxyPool(PoolFile(ws.path()), {Through(a, "wrong-password"), Through(b)});

    test::CliResult r = Cli("collect --engine 甲 --keyword a.com k1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(a.RequestCount(), 1u);
    EXPECT_EQ(a.LastRequest().status, 407);
    EXPECT_EQ(b.RequestCount(), 1u);
    std::vector<ProxyCoolDown> state = State();
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].Proxy, Address(a));
    EXPECT_EQ(state[0].Target, "*");

    // Another engine does not ask A either.
    r = Cli("collect --engine 乙 --keyword a.com k2");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(a.RequestCount(), 1u);
    EXPECT_EQ(b.RequestCount(), 2u);

    test::CliResult list = Cli("proxies list");
    EXPECT_EQ(list.status, 0) << list.out;
    EXPECT_NE(list.out.find(Address(a) + "\tu\t"), std::string::npos) << list.out;
    for (const std::string& text : {Journal(), r.out, list.out, test::ReadAll(PoolFile(ws.path()))})
        EXPECT_EQ(text.find("wrong-password"), std::string::npos) << text;
}

TEST_F(ProxyPoolCli, PerEngineHoldsForEachProxyAndAProxyOfAnotherEngineIsNotAsked) {
    TestProxy a, b, c;
    a.AddHeader("X-Proxy: a");
    b.AddHeader("X-Proxy: b");
    SaveProxyPool(PoolFile(ws.path()), {Through(a), Through(b), Through(c, "", {"t-f"})});
    // The engine counts its requests in flight, in all and through each proxy, and answers
    // slowly, so that the queries' requests would overlap if they could.
    std::mutex m;
    std::map<std::string, int> now, peak;
    onEngineE = [&](const httplib::Request& req) {
        const std::string via = req.get_header_value("X-Proxy");
        {
            std::lock_guard<std::mutex> lock(m);
            for (const std::string& k : {via, std::string("all")})
                peak[k] = std::max(peak[k], ++now[k]);
        }
        server.WaitForStop(100);
        {
            std::lock_guard<std::mutex> lock(m);
            --now[via];
            --now["all"];
        }
    };

    test::CliResult r = Cli("collect --engine 甲 --all-keywords --per-engine 1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("lines written: 6, queries failed: 0"), std::string::npos) << r.out;
    EXPECT_EQ(c.RequestCount(), 0u);
    EXPECT_EQ(a.RequestCount(), 3u); // in turn
    EXPECT_EQ(b.RequestCount(), 3u);
    EXPECT_EQ(server.RequestCount(), 6u);
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(peak["a"], 1);
    EXPECT_EQ(peak["b"], 1);
    EXPECT_LE(peak["all"], 2);
    EXPECT_EQ(peak[""], 0); // nothing went direct
}

TEST_F(ProxyPoolCli, AnInactivePoolLeavesTheRunAsWithout) {
    TestProxy a;
    PoolProxy off = Through(a);
    off.Active = false;
    SaveProxyPool(PoolFile(ws.path()), {off});
    test::CliResult r = Cli("collect --engine 甲 --keyword a.com k1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(a.RequestCount(), 0u);
    EXPECT_EQ(server.RequestCount(), 1u);
}

} // namespace
} // namespace morvane
