/*
 * Runs single query workers, and whole collection runs of them, against a local test server, then
 * checks the history lines, failure reasons, status texts and requests that result. The worker
 * tests configure one TSEObj through Query, run it to its end and read the outcome from its end
 * record. The run tests fill a RunContext, let StartCollection create the workers and pump a
 * MainQueue until their end notifications have arrived. RunningWorkers() is one count for the
 * process: constructing a worker raises it and ThreadDone lowers it, so a test that needs exact
 * numbers first sets it to 0.
 */
#include "query/worker.h"

#include "data/catalogue.h"
#include "data/history.h"
#include "data/proxy.h"
#include "platform/online.h"
#include "query/engine.h"
#include "query/mainqueue.h"
#include "query/run.h"
#include "support/onequery.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;
using test::TestServer;

// Written in the source file's own encoding, so it has to go through G before it can match the
// bytes of a GBK page.
const std::string kCountExpr = "找到相关网页约+[\\d\\,\\.]+篇";
// ASCII only, so it is used without G. A match runs from the href to the target attribute, and
// that whole text is what counts as one link when ranking.
const std::string kLinkExpr = "href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&]+\\starget=\"_blank\"";

// Keeps the status texts in order of arrival. There is no lock, so the texts must be set and read
// on the same thread, here the one running the queue.
class Recorder : public IStatusSink {
public:
    void SetStatusText(const std::string& gbk) override { texts.push_back(gbk); }
    std::vector<std::string> texts;
};

// A worker configured here, then run as a collection run runs it (on the process's
// engine, its end notification on this thread), its pauses counted.
struct Query {
    // The pause callback captures this, so a Query has to stay where it is until its worker has
    // ended. It records the requested milliseconds and returns at once, which keeps the tests from
    // really waiting.
    explicit Query(const std::string& engine = "E") : w(new TSEObj(engine)) {
        w->SetPause([this](int ms) {
            std::lock_guard<std::mutex> lock(mutex);
            pauses.push_back(ms);
        });
        w->SetStamp("2026-12-20_10:00:00");
    }
    // Finds a worker only if Run was not called. Such a worker was counted when constructed but
    // sends no end notification, so its count is taken back by hand before the delete.
    ~Query() {
        if (w) {
            --RunningWorkers();
            delete w;
        }
    }
    // To its end; the worker frees itself.
    const test::QueryEnd& Run(const std::filesystem::path& dataDir) {
        // w is emptied before the run begins, because the worker frees itself and the destructor
        // must not delete it again. After Run, only end and pauses may be read, not w.
        end = test::RunOneQuery(std::exchange(w, nullptr), TransferEngine::Instance(), dataDir);
        return end;
    }
    TSEObj* w;
    std::mutex mutex;
    std::vector<int> pauses;
    test::QueryEnd end;
};

class WorkerTest : public ::testing::Test {
protected:
    TestServer server;
    TempDir dir;
    std::string File(const char* name) { return (dir / name).string(); }
};

TEST_F(WorkerTest, CountQueryTakesTheDigitsOfTheMatch) {
    // A page on which the expression finds nothing, and which does not repeat the site
    // either, is no count: the query fails without a line.
    const std::string unrecognised = G("结果页无法识别：表达式没有匹配，页面也不含查询词");
    struct Case {
        std::string path;
        std::string charset;
        std::string expr;
        std::string value;
        std::string reason;
    } cases[] = {
        {"/gbk/count?site={$SITE}&n=1230", "GB2312", G(kCountExpr), "1230", ""},
        {"/gbk/count?site={$SITE}&n=1230000", "GBK", G(kCountExpr), "1230000", ""},
        {"/gbk/count?n=1230", "GB2312", "nothing-here", "", unrecognised},
        {"/gbk/count?n=,.", "GB2312", G(kCountExpr), "", ""},
        {"/utf8/count?n=5678", "UTF-8", G("约+[\\d\\,\\.]+个结果"), "5678", ""},
        // The character set's name is compared without regard to letter case.
        {"/utf8/count?n=5678", "utf-8", G("约+[\\d\\,\\.]+个结果"), "5678", ""},
        // Not converted when the engine does not say UTF-8: the GBK expression misses the raw page.
        {"/utf8/count?n=5678", "UTF8", G("约+[\\d\\,\\.]+个结果"), "", unrecognised},
        {"/utf8/truncated", "UTF-8", G("约"), "", G("结果页无法识别：UTF-8编码有误")},
    };
    for (const Case& c : cases) {
        Query q;
        q.w->SetCharset(c.charset);
        q.w->SetExpr(c.expr);
        // Each case appends to this same file, so the line checks after the loop see the
        // successful cases in table order.
        q.w->SetFileName(File("S_a.dat"));
        q.w->SetURL(server.Url(c.path));
        q.w->SetSite("www.a.com");
        q.w->SetKind(TSEObj::kCount);
        q.Run(dir.path());
        EXPECT_EQ(q.end.Reason, c.reason) << c.path;
        EXPECT_EQ(q.end.Written, c.reason.empty()) << c.path;
        EXPECT_EQ(q.end.Value, c.value) << c.path << " " << c.charset;
        EXPECT_TRUE(q.pauses.empty());
    }
    // The truncated page was requested and answered, so its failure comes from decoding the
    // response.
    EXPECT_EQ(server.LastRequest().target, "/utf8/truncated");
    auto lines = ReadHistoryLines(dir / "S_a.dat");
    // Three of the eight cases give a reason and write nothing, which leaves five lines.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "2026-12-20_10:00:00|E|1230");
    // The \",.\" case: the expression matches, but no digit remains. That is still a success,
    // written with an empty value, unlike an expression that does not match.
    EXPECT_EQ(lines[2], "2026-12-20_10:00:00|E|");
    // The site goes into the URL unchanged.
    EXPECT_EQ(server.Requests()[0].target, "/gbk/count?site=www.a.com&n=1230");
}

TEST_F(WorkerTest, FailuresWriteNoLineAndKeepTheReason) {
    // In order: an HTTP error, an empty expression, an expression whose + has nothing to repeat,
    // and a port on which nobody listens.
    struct Case {
        std::string url;
        std::string expr;
    } cases[] = {{server.Url("/status/500"), "x"},
                 {server.Url("/gbk/count"), ""},
                 {server.Url("/gbk/count"), "+abc"},
                 {"http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/", "x"}};
    for (const Case& c : cases) {
        Query q;
        q.w->SetExpr(c.expr);
        q.w->SetFileName(File("S_f.dat"));
        q.w->SetURL(c.url);
        q.Run(dir.path());
        EXPECT_FALSE(q.end.Written);
        EXPECT_NE(q.end.Reason, "") << c.url << " " << c.expr;
    }
    // An unwritable history file.
    Query q;
    q.w->SetExpr("x");
    dir.Write("blocker", "");
    q.w->SetFileName((dir / "blocker" / "S_f.dat").string());
    q.w->SetURL(server.Url("/gbk/count"));
    q.Run(dir.path());
    EXPECT_FALSE(q.end.Written);
    EXPECT_NE(q.end.Reason, "");
    // Looks for the file that the four cases of the loop were given, so one check after them
    // covers them all.
    EXPECT_FALSE(std::filesystem::exists(dir / "S_f.dat"));
}

struct KeywordCase {
    std::string name;
    std::string tmpl;
    std::string site;
    int pages;
    // The rank among the distinct links of the pages read so far, then the page it was found on:
    // \"13|2\" is the 13th link, on page 2. \"0|0\" means not found, which is a result and not a
    // failure.
    std::string value;
    size_t pagesRead; // each followed by a pause
    // Can be lower than pagesRead, since a run fetches the same address once.
    size_t requests;
};

TEST_F(WorkerTest, KeywordQueryRanksAmongDistinctLinks) {
    // Page 2 repeats page 1's links in capitals, then has the site.
    server.Get("/repeat", [](const httplib::Request& req, httplib::Response& res) {
        std::vector<std::string> links;
        // The ten capitalised repeats add nothing to the list, so the site after them is link 11
        // and the case expects \"11|2\". Counting repeats would make it 21.
        bool second = req.get_param_value("page") == "2";
        for (int i = 1; i <= 10; ++i)
            links.push_back(second ? "http://WWW.OTHER" + std::to_string(i) + ".COM/page"
                                   : "http://www.other" + std::to_string(i) + ".com/page");
        if (second)
            links.push_back("http://www.example.com/page");
        res.set_content(test::ResultsHtml(links, false), "text/html");
    });
    // The site is searched for as \"example.com\", with regard to case. The first link is in
    // capitals and does not hold it, the second does, hence \"2|1\"; ignoring case would give
    // \"1|1\".
    server.Get("/case", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(test::ResultsHtml({"http://WWW.EXAMPLE.COM/", "http://news.example.com/x"}, false), "text/html");
    });
    const KeywordCase cases[] = {
        {"third on page 1", "/gbk/results?host=www.example.com&rank=3&pn={$COUNT}", "www.example.com", 3, "3|1", 1, 1},
        {"page 2 by offset", "/gbk/results?host=example.com&rank=13&pn={$COUNT}", "example.com", 3, "13|2", 2, 2},
        {"page 3 by index", "/gbk/results?host=example.com&rank=21&page={$INDEX}", "example.com", 3, "21|3", 3, 3},
        {"never found", "/gbk/results?host=example.com&rank=90&pn={$COUNT}", "example.com", 3, "0|0", 3, 3},
        {"repeats not counted", "/repeat?page={$INDEX}", "www.example.com", 3, "11|2", 2, 2},
        {"www. stripped, case counts", "/case", "www.example.com", 1, "2|1", 1, 1},
        // The same address three times: read three times, fetched once (the run shares it).
        {"no page placeholder", "/gbk/results?host=example.com&rank=13", "example.com", 3, "0|0", 3, 1},
        {"no pages", "/gbk/results", "example.com", 0, "0|0", 0, 0},
    };
    for (const KeywordCase& c : cases) {
        // The server is shared by the cases, so its log is emptied to count the requests of this
        // one alone.
        server.ClearLog();
        Query q;
        q.w->SetCharset("GB2312");
        q.w->SetExpr(kLinkExpr);
        q.w->SetFileName(File("K_a_b.dat"));
        q.w->SetKind(TSEObj::kKeyword);
        q.w->SetURL(server.Url(c.tmpl));
        q.w->SetKeyword("k");
        q.w->SetSite(c.site);
        q.w->SetPages(c.pages);
        q.Run(dir.path());
        EXPECT_EQ(q.end.Value, c.value) << c.name;
        EXPECT_TRUE(q.end.Written) << c.name;
        EXPECT_EQ(server.RequestCount(), c.requests) << c.name;
        // One pause of 1000 ms for each page read, including the page on which the site is found
        // and the last one.
        EXPECT_EQ(q.pauses, std::vector<int>(c.pagesRead, 1000)) << c.name;
    }
}

TEST_F(WorkerTest, KeywordIsEncodedForTheEngineCharset) {
    struct Case {
        std::string charset;
        // The target as the server receives it. The GBK keyword becomes three escaped bytes a
        // character for UTF-8 and two for GB2312, while GBK sends its bytes unescaped. What the
        // query finds does not matter here.
        std::string expected;
    } cases[] = {{"UTF-8", "/any/q=%E8%B6%B3%E7%90%83"}, {"GB2312", "/any/q=%D7%E3%C7%F2"}, {"GBK", "/any/q=" + G("足球")}};
    for (const Case& c : cases) {
        Query q;
        q.w->SetCharset(c.charset);
        q.w->SetExpr("x");
        q.w->SetFileName(File("K_enc.dat"));
        q.w->SetKind(TSEObj::kKeyword);
        q.w->SetURL(server.Url("/any/q={$KEYWORD}"));
        q.w->SetKeyword(G("足球"));
        q.w->SetSite("a.com");
        q.w->SetPages(1);
        q.Run(dir.path());
        EXPECT_EQ(server.LastRequest().target, c.expected) << c.charset;
    }
    // A keyword with a blank, left raw by its engine, still reaches it.
    Query q;
    // BIG5 takes the raw path too. A blank would end the target in the HTTP request line, so it
    // has to arrive as %20.
    q.w->SetCharset("BIG5");
    q.w->SetExpr("x");
    q.w->SetFileName(File("K_enc.dat"));
    q.w->SetKind(TSEObj::kKeyword);
    q.w->SetURL(server.Url("/any/q={$KEYWORD}"));
    q.w->SetKeyword("seo tools");
    q.w->SetSite("a.com");
    q.w->SetPages(1);
    q.Run(dir.path());
    EXPECT_EQ(server.LastRequest().target, "/any/q=seo%20tools");
}

TEST_F(WorkerTest, FailureOnALaterPageWritesNothing) {
    server.Get("/fail2", [](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("page") == "2") {
            res.status = 500;
            return;
        }
        // This link does not hold the site, so the query has to go on to page 2, where the server
        // fails.
        res.set_content(test::ResultsHtml({"http://x.com/"}, false), "text/html");
    });
    Query q;
    q.w->SetKind(TSEObj::kKeyword);
    q.w->SetCharset("GB2312");
    q.w->SetExpr(kLinkExpr);
    q.w->SetURL(server.Url("/fail2?page={$INDEX}"));
    q.w->SetSite("example.com");
    q.w->SetKeyword("k");
    q.w->SetPages(5);
    q.w->SetFileName(File("K_x.dat"));
    q.Run(dir.path());
    EXPECT_FALSE(q.end.Written);
    EXPECT_NE(q.end.Reason.find("500"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "K_x.dat"));
    // Five pages were allowed, but the failure on the second ends the query without asking for the
    // third.
    EXPECT_EQ(server.RequestCount(), 2u);
}

TEST(WorkerNotification, StatusTextsAndTheEndOfTheRun) {
    // Replaces the online check for the whole process, so the end of the test resets it for the
    // tests that follow.
    SetOnlineSource([] { return true; });
    auto status = std::make_shared<Recorder>();
    auto queue = std::make_shared<MainQueue>();
    TempDir dir;
    auto run = std::make_shared<CollectionRun>("2026-12-20_10:00:00", dir.path(), false);
    // Must come before the workers are constructed: they are counted then, not when they start, as
    // the check for 2 below shows.
    RunningWorkers() = 0;
    auto* a = new TSEObj("A");
    auto* b = new TSEObj("B");
    EXPECT_EQ(RunningWorkers(), 2);
    for (TSEObj* w : {a, b}) {
        w->SetStatusBar(status);
        w->SetPoster(queue);
        w->SetStatusDelayMs(50);
        w->SetRun(run);
    }
    a->SetSite("s.com");
    b->SetKind(TSEObj::kKeyword);
    b->SetSite("s.com");
    b->SetKeyword(G("足球"));
    // Both fail quickly (no URL, no history file); the notifications run here, on the
    // queue's thread.
    a->Start();
    b->Start();
    ASSERT_TRUE(queue->RunUntil([&] { return RunningWorkers() == 0; }, std::chrono::seconds(10)));
    ASSERT_EQ(status->texts.size(), 3u);
    // The two threads may end in either order, so their texts are sorted before comparing. Only
    // the third text has a fixed place, as it follows the last worker.
    std::vector<std::string> done = {status->texts[0], status->texts[1]};
    std::sort(done.begin(), done.end());
    std::vector<std::string> expected = {G("查询线程[s.com|A]执行完毕！"), G("查询线程[足球|s.com|B]执行完毕！")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(done, expected);
    EXPECT_EQ(status->texts[2], G("查询全部结束"));
    // The online state follows after the delay, without the main thread waiting for it.
    ASSERT_TRUE(queue->RunUntil([&] { return status->texts.size() == 4; }, std::chrono::seconds(5)));
    EXPECT_EQ(status->texts[3], G("在线状态"));
    SetOnlineSource({});
}

TEST(WorkerNotification, ASecondRunAddsToTheCountAndTheEndIsShownOnceAfterBoth) {
    auto status = std::make_shared<Recorder>();
    RunningWorkers() = 0;
    auto* first = new TSEObj("A");
    first->SetStatusBar(status);
    // The second run starts while the first still runs: its workers add to the count.
    auto* second = new TSEObj("B");
    second->SetStatusBar(status);
    EXPECT_EQ(RunningWorkers(), 2);
    // Called directly, without Start, so the count goes from 2 to 1 on this thread and no end text
    // may appear yet. The second call brings it to 0 and shows the text.
    first->ThreadDone();
    EXPECT_EQ(std::count(status->texts.begin(), status->texts.end(), G("查询全部结束")), 0);
    second->ThreadDone();
    EXPECT_EQ(RunningWorkers(), 0);
    EXPECT_EQ(std::count(status->texts.begin(), status->texts.end(), G("查询全部结束")), 1);
    EXPECT_EQ(status->texts.back(), G("查询全部结束"));
    // These workers did not go through a run that frees them, so the test still owns them.
    delete first;
    delete second;
}

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"A", "B", "C"}) {
            TSEO e;
            e.Name = name;
            e.Charset = "GB2312";
            // The engine's name and the kind of query keep the addresses apart, so that no two
            // workers share a fetch. The values differ as well: 100 for site, 7 for link, so a
            // line shows which query wrote it.
            e.SiteURL = server.Url(std::string("/gbk/count?e=") + name + "&k=site&s={$SITE}&n=100");
            e.SiteExpr = G(kCountExpr);
            e.LinkURL = server.Url(std::string("/gbk/count?e=") + name + "&k=link&s={$SITE}&n=7");
            e.LinkExpr = G(kCountExpr);
            e.KeyURL = server.Url(std::string("/gbk/results?e=") + name + "&host=b.com&rank=2&pn={$COUNT}");
            e.KeyExpr = kLinkExpr;
            e.Pages = 2;
            engines.push_back(e);
        }
        // The context holds pointers to the engines and the proxy, which are members of the
        // fixture so that they outlive the run.
        ctx.Engines = &engines;
        ctx.AppDir = dir.path();
        ctx.Proxy = &proxy;
        ctx.Poster = queue;
        ctx.Status = status;
        ctx.Pause = [](int) {};
        ctx.StatusDelayMs = 0;
        ctx.OnStart = [this](const TSEObj& w) {
            started.push_back(w.EngineName() + " " + std::filesystem::path(w.FileName()).filename().string());
        };
        ctx.OnDone = [this](const TSEObj&) { ++ended; };
        // The tree is flattened with each site followed by its keywords: a.com, k1, b.com, k2, k3
        // at indices 0 to 4. Tests tick nodes by these indices.
        nodes = RunNodesOf({{"a.com", {"k1"}}, {"b.com", {"k2", "k3"}}});
    }
    void RunAndWait() {
        // A fixed time, so a test can call the clock again later and get the very stamp the run
        // wrote.
        clock = [] { return std::chrono::system_clock::from_time_t(1766224800); };
        int n = static_cast<int>(StartCollection(ctx, nodes, clock)->Total());
        // OnStart has been called for each worker by the time StartCollection returns. A failed
        // ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_EQ(n, static_cast<int>(started.size()));
        ASSERT_TRUE(queue->RunUntil([&] { return ended == n; }, std::chrono::seconds(20)));
    }
    TestServer server;
    TempDir dir;
    TProxy proxy;
    std::vector<TSEO> engines;
    std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
    std::shared_ptr<Recorder> status = std::make_shared<Recorder>();
    RunContext ctx;
    std::vector<RunNode> nodes;
    std::vector<std::string> started;
    int ended = 0;
    Clock clock;
};

TEST_F(RunTest, OneSiteTwoEnginesStartsSiteThenLinkWorkersWithOneStamp) {
    ctx.EngineTicked = {true, false, true};
    nodes[0].Ticked = true;
    RunAndWait();
    EXPECT_EQ(started, (std::vector<std::string>{"A S_a.com.dat", "C S_a.com.dat", "A L_a.com.dat", "C L_a.com.dat"}));
    const std::string stamp = FormatStamp(clock());
    EXPECT_EQ(stamp.size(), 19u);
    auto s = ReadHistoryLines(dir / "data" / "S_a.com.dat");
    auto l = ReadHistoryLines(dir / "data" / "L_a.com.dat");
    // The workers of one file append in the order they finish, so the lines are sorted before
    // comparing.
    std::sort(s.begin(), s.end());
    std::sort(l.begin(), l.end());
    EXPECT_EQ(s, (std::vector<std::string>{stamp + "|A|100", stamp + "|C|100"}));
    EXPECT_EQ(l, (std::vector<std::string>{stamp + "|A|7", stamp + "|C|7"}));
    EXPECT_EQ(RunningWorkers(), 0);
    EXPECT_EQ(status->texts.back(), G("查询全部结束"));
}

TEST_F(RunTest, TickedKeywordUnderAnUntickedSite) {
    ctx.EngineTicked = {true, true, true};
    nodes[3].Ticked = true; // b.com / k2
    RunAndWait();
    EXPECT_EQ(started, (std::vector<std::string>{"A K_b.com_k2.dat", "B K_b.com_k2.dat", "C K_b.com_k2.dat"}));
    auto k = ReadHistoryLines(dir / "data" / "K_b.com_k2.dat");
    ASSERT_EQ(k.size(), 3u);
    // The stamp takes characters 0 to 18, so 19 is the bar and 20 the engine's one-letter name.
    // For engine A the rest must read \"|A|2|1\": rank 2 on page 1.
    for (const std::string& line : k)
        EXPECT_EQ(line.substr(19), "|" + line.substr(20, 1) + "|2|1");
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "S_b.com.dat"));
}

TEST_F(RunTest, AllSitesNoKeywordsAndNothingTicked) {
    ctx.EngineTicked = {false, true, false};
    // Level 1 nodes are the sites, so this ticks both sites and clears their keywords.
    for (RunNode& n : nodes)
        n.Ticked = n.Level == 1;
    RunAndWait();
    EXPECT_EQ(started, (std::vector<std::string>{"B S_a.com.dat", "B L_a.com.dat", "B S_b.com.dat", "B L_b.com.dat"}));
    for (RunNode& n : nodes)
        n.Ticked = false;
    started.clear();
    // With nothing ticked there is still a run to ask for its total, but no worker to wait for.
    // The clock was set by the earlier RunAndWait.
    EXPECT_EQ(StartCollection(ctx, nodes, clock)->Total(), 0);
    EXPECT_EQ(RunningWorkers(), 0);
}

TEST_F(RunTest, ManyWorkersOnOneFileWithARewriteLoseNoLine) {
    ctx.EngineTicked = {true, true, true};
    nodes = {};
    // Sixty nodes of the same site with three engines make 180 site workers and 180 link workers,
    // each kind appending to one file.
    for (int i = 0; i < 60; ++i)
        nodes.push_back(RunNode{1, "same.com", "same.com", true});
    std::atomic<bool> stop{false};
    std::thread rewriter([&] {
        while (!stop)
            try {
                // Writes the lines back unchanged, over and over. If an append could fall between
                // its read and its write, that line would be lost and the count below would be
                // short of 180. An exception is swallowed and the next turn tries again, since one
                // leaving the thread would end the process.
                RewriteHistory(dir / "data" / "S_same.com.dat", [](std::vector<std::string> l) { return l; });
            } catch (const std::exception&) {
            }
    });
    RunAndWait();
    // Has to precede the join, or the loop would not end. It is reached even when an ASSERT in
    // RunAndWait fails, as that returns only from the helper.
    stop = true;
    rewriter.join();
    EXPECT_EQ(ReadHistoryLines(dir / "data" / "S_same.com.dat").size(), 180u);
    EXPECT_EQ(ReadHistoryLines(dir / "data" / "L_same.com.dat").size(), 180u);
}

TEST_F(RunTest, ASiteNameNoFileCanHoldFailsItsWorkersOnly) {
    ctx.EngineTicked = {true, false, false};
    nodes = RunNodesOf({{"a.com/x", {}}, {"b.com", {}}});
    nodes[0].Ticked = nodes[1].Ticked = true;
    std::vector<std::string> failed;
    // Replaces the callback from SetUp, so it has to count ended itself; otherwise RunAndWait
    // would wait until its time runs out.
    ctx.OnDone = [&](const TSEObj& w) {
        ++ended;
        if (!w.LineWritten())
            failed.push_back(w.Site());
    };
    RunAndWait();
    // One engine is ticked, so the site appears twice: once for its site worker and once for its
    // link worker.
    EXPECT_EQ(failed, (std::vector<std::string>{"a.com/x", "a.com/x"}));
    // The slash in the name must not be taken as a path, which would leave a directory S_a.com
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "S_a.com"));
    EXPECT_EQ(ReadHistoryLines(dir / "data" / "S_b.com.dat").size(), 1u);
}

} // namespace
} // namespace morvane
