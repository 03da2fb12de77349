// "morvane-cli proxies check" asks each proxy of the pool for each engine's count page and
// says which proxies serve, and why the others do not; "check-engines" asks an engine that
// the pool serves through the pool.
#include "data/proxypool.h"
#include "data/proxystate.h"
#include "support/cli.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"
#include "support/testproxy.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace morvane {
namespace {

using test::G;
using test::TempDir;
using test::TestProxy;

const std::string kCountExpr = "找到相关网页约+[\\d\\,\\.]+篇";
const std::string kLinkExpr = "href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\"";

// A row of the table: its status and its time (UTF-8).
struct Row {
    std::string status, time;
};

// The rows by proxy and engine.
std::map<std::pair<std::string, std::string>, Row> Table(const std::string& out) {
    std::map<std::pair<std::string, std::string>, Row> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');)
            f.push_back(x);
        if (f.size() == 4 && f[0] != "代理")
            rows[{f[0], f[1]}] = Row{f[2], f[3]};
    }
    return rows;
}

// Two engines, 甲 (t-e) and 乙 (t-f), whose count pages and result pages the test server
// answers; a verification page at /verify. One site, a.com, with one keyword.
class ProxyCheckCli : public ::testing::Test {
protected:
    void SetUp() override {
        server.Serve("/verify", "<html><body>" + G("安全验证") + "</body></html>");
        const std::string count = server.Url("/gbk/count?q={$SITE}");
        const std::string results = server.Url("/gbk/results?wd={$KEYWORD}&amp;pn={$COUNT}");
        std::string xml = "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>";
        for (auto [target, name] : {std::pair{"t-e", "甲"}, std::pair{"t-f", "乙"}})
            xml += std::string("<Serach Target=\"") + target + "\"><name>" + G(name) +
                   "</name><charset>GB2312</charset><site><url>" + count + "</url><regexpr>" + G(kCountExpr) +
                   "</regexpr></site><link><url>" + count + "</url><regexpr>" + G(kCountExpr) +
                   "</regexpr></link><keyword><url>" + results + "</url><regexpr>" + kLinkExpr +
                   "</regexpr><page>2</page></keyword></Serach>";
        ws.Write("se.xml", xml + "</SearchEngines>");
        ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\"><keyword>" +
                                 G("鲜花") + "</keyword></Site></WebSites>");
    }

    static PoolProxy At(int port, std::string password = "", std::vector<std::string> engines = {}) {
        PoolProxy out;
        out.Server = "127.0.0.1";
        out.Port = port;
        if (!password.empty()) {
            out.User = "u";
            out.Password = std::move(password);
        }
        out.Engines = std::move(engines);
        return out;
    }
    static std::string Address(int port) { return "127.0.0.1:" + std::to_string(port); }

    // The run of a command with a watchdog: a check that hangs fails instead.
    test::CliResult Cli(const std::string& args) const {
        return test::RunCli("--workspace '" + ws.path().string() + "' " + args,
                            "MORVANE_ASSUME_ONLINE=1 XDG_CONFIG_HOME='" + (ws / "config").string() +
                                "' timeout -k 5 120");
    }
    std::map<std::pair<std::string, std::string>, ProxyCoolDown> State() const {
        std::map<std::pair<std::string, std::string>, ProxyCoolDown> out;
        for (const ProxyCoolDown& c : LoadProxyCoolDowns(ws / "data"))
            out[{c.Proxy, c.Target}] = c;
        return out;
    }

    test::TestServer server;
    TempDir ws;
    test::ScopedEnv config{"XDG_CONFIG_HOME", (ws / "config").string()};
};

TEST_F(ProxyCheckCli, EachProxyAndEngineGetsItsStatusAndWhatFailedCools) {
    TestProxy ok, verify, cooling;
    TestProxy auth("u", "right-password");
    verify.ForwardTo("/verify");
    const int nobody = test::UnusedPort();
    SaveProxyPool(PoolFile(ws.path()), {At(ok.Port()), At(verify.Port()), At(auth.Port(), "wrong-password"),
                                        At(nobody), At(cooling.Port())});
    // The last proxy cools for every engine until an hour from now.
    const std::time_t until = std::time(nullptr) + 3600;
    std::filesystem::create_directories(ws / "data");
    ChangeProxyCoolDowns(ws / "data", [&](std::vector<ProxyCoolDown>& entries) {
        entries.push_back({Address(cooling.Port()), "*", until, 1});
        return true;
    });
    std::tm tm{};
    localtime_r(&until, &tm);
    char hhmm[8];
    std::strftime(hhmm, sizeof hhmm, "%H:%M", &tm);

    test::CliResult r = Cli("proxies check");
    EXPECT_EQ(r.status, 3) << r.out;
    auto rows = Table(r.out);
    ASSERT_EQ(rows.size(), 10u) << r.out;
    for (const std::string engine : {"甲", "乙"}) {
        const Row& usable = rows[{Address(ok.Port()), engine}];
        EXPECT_EQ(usable.status, "可用") << r.out;
        EXPECT_NE(usable.time.find(" ms"), std::string::npos) << r.out;
        const Row& blocked = rows[{Address(verify.Port()), engine}];
        const Row& refused = rows[{Address(auth.Port()), engine}];
        const Row& unreachable = rows[{Address(nobody), engine}];
        EXPECT_EQ(blocked.status.rfind("被拦截", 0), 0u) << r.out;
        EXPECT_EQ(refused.status.rfind("认证失败", 0), 0u) << r.out;
        EXPECT_EQ(unreachable.status.rfind("不可达", 0), 0u) << r.out;
        const Row& cool = rows[{Address(cooling.Port()), engine}];
        EXPECT_EQ(cool.status, std::string("冷却中至") + hhmm) << r.out;
        EXPECT_EQ(cool.time, "-") << r.out;
    }
    // Only the engines' own pages, one a proxy and engine; the cooling proxy is not asked.
    EXPECT_EQ(ok.RequestCount(), 2u);
    EXPECT_EQ(verify.RequestCount(), 2u);
    EXPECT_EQ(auth.RequestCount(), 2u);
    EXPECT_EQ(auth.LastRequest().status, 407);
    EXPECT_EQ(cooling.RequestCount(), 0u);
    for (const test::ReceivedRequest& q : server.Requests())
        EXPECT_EQ(q.path.rfind("/gbk/count", 0) == 0 || q.path == "/verify", true) << q.path;
    EXPECT_EQ(r.out.find("wrong-password"), std::string::npos) << r.out;

    // As in a run: the blocked pairs cool, the proxies that failed for every engine.
    auto state = State();
    EXPECT_EQ(state.count(std::pair{Address(ok.Port()), "*"}) + state.count(std::pair{Address(ok.Port()), "t-e"}), 0u);
    EXPECT_EQ(state.count(std::pair{Address(verify.Port()), "t-e"}), 1u);
    EXPECT_EQ(state.count(std::pair{Address(verify.Port()), "t-f"}), 1u);
    EXPECT_EQ(state.count(std::pair{Address(auth.Port()), "*"}), 1u);
    EXPECT_EQ(state.count(std::pair{Address(nobody), "*"}), 1u);
    EXPECT_EQ(state.count(std::pair{Address(cooling.Port()), "*"}), 1u);

    // The next check asks only the usable proxy.
    r = Cli("proxies check --engine 甲");
    EXPECT_EQ(r.status, 3) << r.out;
    rows = Table(r.out);
    EXPECT_EQ(rows.size(), 5u) << r.out;
    for (int port : {verify.Port(), auth.Port(), nobody, cooling.Port()}) {
        const Row& row = rows[{Address(port), "甲"}];
        EXPECT_EQ(row.status.rfind("冷却中至", 0), 0u) << r.out;
    }
    EXPECT_EQ(ok.RequestCount(), 3u);
    EXPECT_EQ(verify.RequestCount() + auth.RequestCount(), 4u);
}

TEST_F(ProxyCheckCli, AllUsableIsZeroAndOnlyTheEnginesAProxyServesAreAsked) {
    TestProxy both, onlyF, off;
    PoolProxy inactive = At(off.Port());
    inactive.Active = false;
    SaveProxyPool(PoolFile(ws.path()), {At(both.Port()), At(onlyF.Port(), "", {"t-f"}), inactive});

    test::CliResult r = Cli("proxies check");
    EXPECT_EQ(r.status, 0) << r.out;
    const auto rows = Table(r.out);
    EXPECT_EQ(rows.size(), 3u) << r.out;
    EXPECT_EQ(rows.count(std::pair{Address(onlyF.Port()), "甲"}), 0u) << r.out;
    EXPECT_EQ(both.RequestCount(), 2u);
    EXPECT_EQ(onlyF.RequestCount(), 1u);
    EXPECT_EQ(off.RequestCount(), 0u);

    r = Cli("proxies check --engine 甲");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Table(r.out).size(), 1u) << r.out;
    EXPECT_EQ(onlyF.RequestCount(), 1u);
}

TEST_F(ProxyCheckCli, UsageErrorsAndNothingToCheckAreTwo) {
    TestProxy p;
    struct Case {
        const char* args;
        const char* err;
    };
    // Before a pool exists, then with one.
    test::CliResult empty = Cli("proxies check");
    EXPECT_EQ(empty.status, 2) << empty.out;
    EXPECT_NE(empty.out.find("代理池中没有启用的代理"), std::string::npos) << empty.out;
    SaveProxyPool(PoolFile(ws.path()), {At(p.Port())});
    for (const Case& c : {Case{"proxies check --engine", "--engine"}, Case{"proxies check extra", "extra"},
                          Case{"proxies check --engine 丙", "丙"}}) {
        test::CliResult r = Cli(c.args);
        EXPECT_EQ(r.status, 2) << c.args << '\n' << r.out;
        EXPECT_NE(r.out.find(c.err), std::string::npos) << c.args << '\n' << r.out;
    }
    EXPECT_EQ(p.RequestCount(), 0u);
    test::CliResult help = Cli("proxies check --help");
    EXPECT_EQ(help.status, 0) << help.out;
    EXPECT_NE(help.out.find("--engine"), std::string::npos) << help.out;
}

TEST_F(ProxyCheckCli, CheckEnginesGoesThroughThePoolAndPastABlockingProxy) {
    TestProxy blocking, good;
    blocking.ForwardTo("/verify");
    SaveProxyPool(PoolFile(ws.path()), {At(blocking.Port()), At(good.Port(), "", {"t-e"})});

    // 甲: the blocking proxy's page is asked once more through the good one, and the rest
    // goes through it; 乙 has only the blocking proxy.
    test::CliResult r = Cli("check-engines");
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("甲\t正常\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("乙\t被拦截\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("代理 " + Address(blocking.Port()) + "："), std::string::npos) << r.out;
    // Count, link and result pages 1 and 2 of 甲, one of them asked twice; nothing direct.
    EXPECT_EQ(good.RequestCount(), 4u);
    EXPECT_EQ(server.RequestCount(), blocking.RequestCount() + good.RequestCount());
    const auto state = State();
    EXPECT_EQ(state.count(std::pair{Address(blocking.Port()), "t-e"}), 1u);
    EXPECT_EQ(state.count(std::pair{Address(blocking.Port()), "t-f"}), 1u);
    EXPECT_EQ(state.count(std::pair{Address(good.Port()), "t-e"}), 0u);
}

} // namespace
} // namespace morvane
