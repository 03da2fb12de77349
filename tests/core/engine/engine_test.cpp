// The collection run on the transfer engine, against the test server: nothing lost at a
// small descriptor limit, a failing start, shared pages, politeness, the journal, a stop.
#include "data/catalogue.h"
#include "data/history.h"
#include "data/proxy.h"
#include "platform/limits.h"
#include "query/engine.h"
#include "query/journal.h"
#include "query/mainqueue.h"
#include "query/run.h"
#include "support/cli.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace morvane {
namespace {

using test::G;
using Steady = std::chrono::steady_clock;

// The expression is in GBK, like the pages from CountPage, and matches the phrase around the
// number; the value stored in a history line is the number alone.
const std::string kCountExpr = G("找到相关网页约+[\\d\\,\\.]+篇");
// The character class has no angle brackets, so a match cannot run from one tag into the next; the
// link must also carry target="_blank".
const std::string kLinkExpr = "href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&]+\\starget=\"_blank\"";

// A status sink for runs without a window; it drops the texts.
class Silent : public IStatusSink {
public:
    void SetStatusText(const std::string&) override {}
};

// Holds what one run needs: the engines, a workspace of its own, the queue and the context. The
// context points at members and its callbacks capture this, so the object must not be copied or
// moved and must outlive its queries. ended and failures have no lock, which relies on OnDone
// being called on the thread that drives the queue.
struct TestRun {
    explicit TestRun(const std::vector<TSEO>& engines) : engines(engines) {
        // The parameter hides the member of the same name, so this-> matters: the context must
        // point at the copy kept here, not at the caller's vector, which is often a temporary.
        ctx.Engines = &this->engines;
        ctx.EngineTicked.assign(this->engines.size(), true);
        ctx.AppDir = ws.path();
        ctx.Proxy = &proxy;
        ctx.Poster = queue;
        ctx.Status = std::make_shared<Silent>();
        ctx.StatusDelayMs = 0;
        // Counts the pauses between pages instead of sleeping, which keeps the tests quick and
        // lets them check how many were asked for.
        ctx.Pause = [this](int) { ++pauses; };
        ctx.OnDone = [this](const TSEObj& w) {
            // Counts each end, good or bad, because the waits compare it with the run's total. A
            // stopped query wrote no line either, so its reason lands in failures too.
            ++ended;
            if (!w.LineWritten())
                failures.push_back(w.FailReason());
        };
    }
    // Runs the ticked nodes to their end on this thread.
    int Go(std::vector<RunNode> nodes) {
        // Ticked here so that callers of Go can leave the flag out; tests that call
        // StartCollection themselves must set it.
        for (RunNode& n : nodes)
            n.Ticked = true;
        run = StartCollection(ctx, nodes, Clock());
        const int n = static_cast<int>(run->Total());
        // The predicate is met once OnDone has run for each query. A run that hangs fails the
        // check after 60 seconds instead of blocking the test program.
        EXPECT_TRUE(queue->RunUntil([&] { return ended == n; }, std::chrono::seconds(60)));
        return n;
    }
    // The name is used as it stands, without the conversion a real history name gets, so pass
    // ASCII names only.
    std::vector<std::string> Lines(const std::string& bareName) const {
        return ReadHistoryLines(ws.path() / "data" / bareName);
    }

    std::vector<TSEO> engines;
    test::TempDir ws;
    TProxy proxy;
    std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
    RunContext ctx;
    std::shared_ptr<CollectionRun> run;
    // Atomic, unlike ended, so that Pause may be called from another thread.
    std::atomic<int> pauses{0};
    int ended = 0;
    std::vector<std::string> failures;
};

// Both counts go to one path, and link=1 only tells their URLs apart: "/c" gives "/c?s={$SITE}"
// and "/c?s={$SITE}&link=1". One site on this engine therefore costs two requests to the path,
// which the totals in the tests count on. A path that already has a query gets "&" instead of "?".
TSEO CountEngine(const test::TestServer& server, const std::string& name, const std::string& path) {
    TSEO e;
    e.Name = name;
    e.Charset = "GB2312";
    e.SiteURL = server.Url(path + (path.find('?') == std::string::npos ? "?" : "&") + "s={$SITE}");
    e.SiteExpr = kCountExpr;
    e.LinkURL = e.SiteURL + "&link=1";
    e.LinkExpr = kCountExpr;
    e.KeyURL = server.Url("/gbk/results?q={$KEYWORD}&pn={$COUNT}");
    e.KeyExpr = kLinkExpr;
    e.Pages = 3;
    return e;
}

// The number is printed without separators, so CountPage(1230) ends up as "|1230" in the history
// line.
std::string CountPage(int n) {
    return G("<html><body>找到相关网页约") + std::to_string(n) + G("篇</body></html>");
}

TEST(EngineRun, SitesSharingAKeywordCostOneSetOfResultPages) {
    test::TestServer server;
    std::atomic<int> fetched{0};
    // Page 1 holds a.com third, page 2 b.com fifth; c.com is on none of the three.
    server.Get("/shared", [&](const httplib::Request& req, httplib::Response& res) {
        ++fetched;
        // pn is the number of results before the page, 0, 10 or 20, so the rank is pn plus the
        // place on the page. b.com stands fifth on page 2: 10 + 5 = 15. The fillers carry their
        // rank in the host name, so that no two links are alike.
        const int pn = std::stoi(req.get_param_value("pn"));
        std::vector<std::string> links;
        for (int i = 1; i <= 10; ++i) {
            const int rank = pn + i;
            links.push_back(rank == 3    ? "http://www.a.com/x"
                            : rank == 15 ? "http://b.com/y"
                                         : "http://r" + std::to_string(rank) + ".test/");
        }
        res.set_content(test::ResultsHtml(links, false), "text/html");
    });
    TSEO e = CountEngine(server, "E", "/gbk/count");
    e.KeyURL = server.Url("/shared?q={$KEYWORD}&pn={$COUNT}");
    TestRun r({e});
    // A node of kind 2 is one keyword query, so three nodes make three queries that ask for the
    // same pages.
    const int n = r.Go({{2, "k", "www.a.com"}, {2, "k", "b.com"}, {2, "k", "c.com"}});
    ASSERT_EQ(n, 3);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_EQ(fetched.load(), 3); // pages 1, 2 and 3, once each
    auto rank = [&](const std::string& site) {
        auto lines = r.Lines("K_" + site + "_k.dat");
        // The stamp, as in "2026-01-01_00:00:00", is 19 characters long; what follows is engine,
        // rank and page. A missing or doubled line gives "?", which fails the comparison without
        // reading past the vector.
        return lines.size() == 1 ? lines[0].substr(19) : std::string("?");
    };
    // A site found on page 1 needs no further page, one on page 2 stops there, and c.com, found
    // nowhere, reads the three and gets 0|0.
    EXPECT_EQ(rank("www.a.com"), "|E|3|1");
    EXPECT_EQ(rank("b.com"), "|E|15|2");
    EXPECT_EQ(rank("c.com"), "|E|0|0");
    // Each query paused after each of its own pages: 1 + 2 + 3.
    EXPECT_EQ(r.pauses.load(), 6);
    ASSERT_TRUE(r.run);
    // The queries wanted 1 + 2 + 3 = 6 pages and the server sent 3, so 3 requests were saved.
    EXPECT_EQ(r.run->Saved(), 3u);
    EXPECT_EQ(r.run->Share().Entries(), 0u); // nothing kept once no query can ask
}

TEST(EngineRun, AWorkerThatCannotStartFailsAloneAndTheJournalSaysWhy) {
    test::TestServer server;
    server.Serve("/c", CountPage(42));
    TestRun r({CountEngine(server, "E", "/c")});
    int seen = 0;
    // OnStart throws for the second worker only. The order is site count, then link count, site by
    // site.
    r.ctx.OnStart = [&](const TSEObj& w) {
        if (seen++ == 1)
            throw EMorvane("no resources for " + w.Site());
    };
    // The total is still 4: a worker that fails to start must also end through OnDone, or Go would
    // wait out its 60 seconds.
    ASSERT_EQ(r.Go({{1, "a.com", "a.com"}, {1, "b.com", "b.com"}}), 4);
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0], "no resources for a.com");
    EXPECT_EQ(r.Lines("S_a.com.dat").size(), 1u);
    // The second worker is a.com's link count.
    EXPECT_FALSE(std::filesystem::exists(r.ws.path() / "data" / "L_a.com.dat"));
    EXPECT_EQ(r.Lines("S_b.com.dat").size(), 1u);
    EXPECT_EQ(r.Lines("L_b.com.dat").size(), 1u);
    // The worker that never got going must not stay in the count of running ones.
    EXPECT_EQ(RunningWorkers(), 0);

    auto runs = ReadJournalRuns(JournalFile(r.ws.path() / "data"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].HasSummary);
    // The failed start counts as started, so that 3 written and 1 failed add up to it.
    EXPECT_EQ(runs[0].Counts.Started, 4);
    EXPECT_EQ(runs[0].Counts.Written, 3);
    EXPECT_EQ(runs[0].Counts.Failed, 1);
    EXPECT_EQ(runs[0].Ok, 3);
    ASSERT_EQ(runs[0].Failures.size(), 1u);
    EXPECT_EQ(runs[0].Failures[0].Name, "L_a.com.dat");
    // The text of the exception is carried through to the journal as the reason.
    EXPECT_EQ(runs[0].Failures[0].Value, "no resources for a.com");
}

// Each engine has its stop: the window's engine stopped leaves a run on another engine
// (the CLI's, a test's) to write its lines, and the stopped one's queries write none.
TEST(EngineRun, AStopEndsTheQueriesOfItsOwnEngineOnly) {
    // The mutex guards arrived and release, which the server's handler threads and the test share.
    // These are declared before the server and so outlive the handler that refers to them.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    bool release = false;
    test::TestServer server;
    // Both counts are held at the server until the test lets them go (at most 30 s).
    server.Get("/held", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> lock(m);
        ++arrived;
        // The same condition variable wakes the test, which waits for arrivals, and the handlers,
        // which wait for the release. With notify_one the wake-up could go to the wrong one.
        cv.notify_all();
        // The wait gives up the mutex, so further requests can get in and be counted while this
        // one is held.
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        res.set_content(CountPage(7), "text/html");
    });
    TransferEngine stopped(64, 2, 1), going(64, 2, 1);
    TestRun a({CountEngine(server, "E", "/held")}), b({CountEngine(server, "E", "/held")});
    a.ctx.Engine = &stopped;
    b.ctx.Engine = &going;
    // Ticked here, because these nodes go to StartCollection without passing through Go.
    std::vector<RunNode> nodes = {{1, "a.com", "a.com", true}};
    // Only the total is kept; the pointer to the run is dropped at once, and the queries must
    // still come to their end.
    const int na = static_cast<int>(StartCollection(a.ctx, nodes, Clock())->Total());
    const int nb = static_cast<int>(StartCollection(b.ctx, nodes, Clock())->Total());
    ASSERT_EQ(na, 2);
    ASSERT_EQ(nb, 2);
    {
        std::unique_lock<std::mutex> lock(m);
        // Two counts on each of two engines make four. Stopping before they have arrived would
        // test queries that wait, not transfers under way.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == 4; }));
    }
    stopped.StopAll();
    // The server still holds its answers at this point, so the stopped queries must end without
    // waiting for them.
    EXPECT_TRUE(a.queue->RunUntil([&] { return a.ended == na; }, std::chrono::seconds(30)));
    {
        std::lock_guard<std::mutex> lock(m);
        // Set under the mutex, so that a handler cannot check the flag, miss the change and then
        // sleep through the notification.
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(b.queue->RunUntil([&] { return b.ended == nb; }, std::chrono::seconds(30)));
    EXPECT_EQ(a.failures, (std::vector<std::string>{G("已停止"), G("已停止")}));
    EXPECT_FALSE(std::filesystem::exists(a.ws.path() / "data" / "S_a.com.dat"));
    // The text after << is evaluated only when the check fails, and then there is a first failure
    // to print.
    EXPECT_TRUE(b.failures.empty()) << b.failures[0];
    EXPECT_EQ(b.Lines("S_a.com.dat").size(), 1u);
    EXPECT_EQ(b.Lines("L_a.com.dat").size(), 1u);
}

// A run stopped part-way keeps its three ends apart: the queries that wrote their line,
// those that failed, and those the stop ended. The journal keeps its form: the stopped
// ones are "fail" lines with the stop's reason, and the summary's failed counts them.
TEST(EngineRun, ARunStoppedPartWayCountsTheStoppedApartFromTheWrittenAndTheFailed) {
    test::TestServer server;
    server.Serve("/quick", CountPage(3));
    server.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("no", "text/plain");
    });
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    bool release = false;
    server.Get("/held", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> lock(m);
        ++arrived;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        res.set_content(CountPage(7), "text/html");
    });
    TransferEngine engine(64, 2, 1);
    // One site on three engines, with a site count and a link count on each, makes six queries:
    // two written, two failed on status 500 and two that hang.
    TestRun r({CountEngine(server, "Ok", "/quick"), CountEngine(server, "Bad", "/broken"),
               CountEngine(server, "Slow", "/held")});
    r.ctx.Engine = &engine;
    r.run = StartCollection(r.ctx, {{1, "a.com", "a.com", true}}, Clock());
    ASSERT_EQ(r.run->Total(), 6);
    {
        std::unique_lock<std::mutex> lock(m);
        // Both slow requests must be at the server before the stop, so that it meets them in
        // flight.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == 2; }));
    }
    // The quick and the broken engines' four queries end; the slow one's two hang.
    EXPECT_TRUE(r.queue->RunUntil([&] { return r.ended == 4; }, std::chrono::seconds(30)));
    // Nothing counts as stopped before the stop, although two queries have already ended without a
    // line.
    EXPECT_EQ(r.run->Stopped(), 0);
    engine.StopAll();
    EXPECT_TRUE(r.queue->RunUntil([&] { return r.ended == 6; }, std::chrono::seconds(30)));
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    // The run's own numbers keep the ends apart: 2 + 2 + 2 + 0 skipped = 6.
    EXPECT_EQ(r.run->Ended(), 6);
    EXPECT_EQ(r.run->Written(), 2);
    EXPECT_EQ(r.run->Failed(), 2);
    EXPECT_EQ(r.run->Stopped(), 2);
    EXPECT_EQ(r.run->Skipped(), 0);
    auto runs = ReadJournalRuns(JournalFile(r.ws.path() / "data"));
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_TRUE(runs[0].HasSummary);
    EXPECT_EQ(runs[0].Counts.Written, 2);
    // The journal's figure is 4 where the run's Failed() is 2, as it takes in the two stopped
    // queries; whoever reads a summary has to subtract them.
    EXPECT_EQ(runs[0].Counts.Failed, 4);
    ASSERT_EQ(runs[0].Failures.size(), 4u);
    int stopped = 0;
    for (const JournalEntry& f : runs[0].Failures) {
        // The entries are told apart one by one: those of the slow engine, and no others, must be
        // recognised as stopped.
        EXPECT_EQ(IsStoppedEntry(f), f.Engine == "Slow") << f.Engine << " " << f.Value;
        stopped += IsStoppedEntry(f);
    }
    EXPECT_EQ(stopped, 2);
    EXPECT_EQ(runs[0].Stopped, 2);
}

// Requests in flight at the server at once, and when each arrived.
struct Gauge {
    std::atomic<int> now{0}, peak{0};
    std::mutex m;
    std::vector<Steady::time_point> arrivals;
    void Enter() {
        // v is the number of requests inside, this one included. The exchange raises peak only
        // from the value last read: with v = 2, if another thread has stored 3 meanwhile, the
        // exchange fails, p becomes 3 and the loop ends without lowering the peak.
        int v = ++now;
        int p = peak.load();
        while (v > p && !peak.compare_exchange_weak(p, v)) {
        }
        std::lock_guard<std::mutex> lock(m);
        // The time is taken under the lock, so the vector is in order of time and the gaps between
        // neighbours cannot be negative.
        arrivals.push_back(Steady::now());
    }
    void Leave() { --now; }
};

TEST(EngineRun, PerEngineLimitAndIntervalHoldAtTheServer) {
    test::TestServer server;
    Gauge g;
    server.Get("/polite", [&](const httplib::Request&, httplib::Response& res) {
        g.Enter();
        // Each request stays for a while, so that requests sent side by side overlap and show in
        // the peak.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        res.set_content(CountPage(7), "text/html");
        g.Leave();
    });
    {
        TestRun r({CountEngine(server, "E", "/polite")});
        r.ctx.Politeness.PerEngine = 2;
        std::vector<RunNode> nodes;
        for (int i = 0; i < 6; ++i)
            nodes.push_back({1, "s" + std::to_string(i) + ".com", "s" + std::to_string(i) + ".com"});
        ASSERT_EQ(r.Go(nodes), 12);
        EXPECT_TRUE(r.failures.empty());
        // Exactly 2: a higher peak would break the limit, a lower one would mean the run did not
        // use what it was allowed. Six sites with two counts each give plenty to overlap.
        EXPECT_EQ(g.peak.load(), 2);
    }
    {
        std::lock_guard<std::mutex> lock(g.m);
        // Only the arrivals are cleared; the second part measures gaps and never looks at the
        // peak.
        g.arrivals.clear();
    }
    {
        TestRun r({CountEngine(server, "E", "/polite")});
        r.ctx.Politeness.Interval = 250;
        ASSERT_EQ(r.Go({{1, "a.com", "a.com"}, {1, "b.com", "b.com"}}), 4);
        EXPECT_TRUE(r.failures.empty());
        ASSERT_EQ(g.arrivals.size(), 4u);
        // The interval is 250 ms where the requests are sent. The check sits at the server and
        // allows 10 ms for differences on the way.
        for (size_t i = 1; i < g.arrivals.size(); ++i)
            EXPECT_GE(g.arrivals[i] - g.arrivals[i - 1], std::chrono::milliseconds(240)) << i;
    }
}

TEST(EngineRun, ABusyAnswerIsRetriedOnlyWhenRetriesAreAllowed) {
    for (int retries : {0, 1}) {
        test::TestServer server;
        std::atomic<int> hits{0};
        server.Get("/busy", [&](const httplib::Request&, httplib::Response& res) {
            // The old value of hits is compared, so only the first request is turned away, even if
            // two come at once.
            if (hits++ == 0) {
                res.status = 503;
                res.set_header("Retry-After", "1");
                res.set_content("busy", "text/plain");
                return;
            }
            res.set_content(CountPage(5), "text/html");
        });
        TSEO e = CountEngine(server, "E", "/busy");
        // The link count elsewhere, so that only the site count meets the busy answer.
        e.LinkURL = server.Url("/gbk/count?n=1&s={$SITE}");
        TestRun r({e});
        r.ctx.Politeness.Retries = retries;
        // Taken before the run starts, so the time measured holds the whole wait between the two
        // requests.
        const auto t0 = Steady::now();
        ASSERT_EQ(r.Go({{1, "a.com", "a.com"}}), 2);
        if (retries == 0) {
            EXPECT_EQ(hits.load(), 1);
            // One failure of two queries: the link count has its own URL and is not touched by the
            // busy answer.
            ASSERT_EQ(r.failures.size(), 1u);
            EXPECT_NE(r.failures[0].find("503"), std::string::npos) << r.failures[0];
        } else {
            // The refused request and its one repeat.
            EXPECT_EQ(hits.load(), 2);
            EXPECT_TRUE(r.failures.empty());
            EXPECT_GE(Steady::now() - t0, std::chrono::milliseconds(900)); // Retry-After honoured
            EXPECT_EQ(r.Lines("S_a.com.dat").size(), 1u);
        }
    }
}

// Writes a time in the form HTTP headers use, always in GMT: 0 gives "Thu, 01 Jan 1970 00:00:00
// GMT". gmtime_r fills a buffer of the caller's, which matters because this is called from a
// handler on a server thread.
std::string HttpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

TEST(EngineRun, ARetryAfterInSecondsOrAsADateIsWaitedOut) {
    struct Case {
        const char* what;
        // A function and not a text, because a date fixed when the table is built would be partly
        // used up by the time the server answers.
        std::function<std::string()> retryAfter; // made as the busy answer goes
        // Set below the wait expected, to leave room for timing: 1.5 s for a wait of 2 s. The date
        // already past has 0, so that case checks only that the repeat is made and succeeds.
        std::chrono::milliseconds atLeast;
    };
    const Case cases[] = {
        {"seconds", [] { return std::string("2"); }, std::chrono::milliseconds(1500)},
        // A date has whole seconds: four ahead is more than three.
        {"a date a few seconds ahead", [] { return HttpDate(std::time(nullptr) + 4); }, std::chrono::milliseconds(2500)},
        {"a date already past", [] { return HttpDate(std::time(nullptr) - 600); }, std::chrono::milliseconds(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestServer server;
        std::atomic<int> hits{0};
        server.Get("/busy", [&](const httplib::Request&, httplib::Response& res) {
            if (hits++ == 0) {
                res.status = 429;
                res.set_header("Retry-After", c.retryAfter());
                res.set_content("slow down", "text/plain");
                return;
            }
            res.set_content(CountPage(5), "text/html");
        });
        TSEO e = CountEngine(server, "E", "/busy");
        e.LinkURL = server.Url("/gbk/count?n=1&s={$SITE}");
        TestRun r({e});
        // A single retry: the run succeeds only if the one repeat goes out after the server is
        // ready to answer.
        r.ctx.Politeness.Retries = 1;
        const auto t0 = Steady::now();
        ASSERT_EQ(r.Go({{1, "a.com", "a.com"}}), 2);
        EXPECT_TRUE(r.failures.empty()) << r.failures[0];
        // One busy answer and one good one; a retry sent too often would show here.
        EXPECT_EQ(hits.load(), 2);
        EXPECT_GE(Steady::now() - t0, c.atLeast);
        const auto lines = r.Lines("S_a.com.dat");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(19), "|E|5");
    }
}

// A workspace of many sites on one count engine of the server.
void WriteWorkspace(const test::TempDir& ws, const test::TestServer& server, int sites, const std::string& path) {
    // Site and link counts share the path and differ only in s= and l=, so n sites cost 2n
    // requests. kCountExpr is GBK already, which fits the encoding the document declares. The path
    // must not hold a query of its own, since "?" is added to it.
    ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines><Serach Target=\"t\"><name>E</name>"
                       "<charset>GB2312</charset><site><url>" +
                           server.Url(path + "?s={$SITE}") + "</url><regexpr>" + kCountExpr +
                           "</regexpr></site><link><url>" + server.Url(path + "?l={$SITE}") + "</url><regexpr>" +
                           kCountExpr + "</regexpr></link><keyword><url>" + server.Url("/gbk/results?q={$KEYWORD}") +
                           "</url><regexpr>x</regexpr><page>1</page></keyword></Serach></SearchEngines>");
    std::string list = "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites>";
    for (int i = 0; i < sites; ++i)
        list += "<Site Target=\"site" + std::to_string(i) + ".test\"></Site>";
    ws.Write("site.xml", list + "</WebSites>");
}

TEST(EngineCli, AThousandQueriesAtADescriptorLimitOf256LoseNothing) {
    test::TestServer server;
    // Slow answers keep many transfers open together, which is what puts the descriptor limit
    // under pressure.
    server.SetLatencyMs(100);
    server.Serve("/n", CountPage(1230));
    test::TempDir ws;
    WriteWorkspace(ws, server, 500, "/n");
    // ulimit -n sets soft and hard: the program cannot raise it.
    test::CliResult r = test::RunCli("--workspace '" + ws.path().string() + "' collect --all-engines --all-sites",
                                     "ulimit -n 256 && MORVANE_ASSUME_ONLINE=1");
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_NE(r.out.find("queries started: 1000, lines written: 1000, queries failed: 0"), std::string::npos);
    size_t lines = 0;
    // Each site should have one line in its S_ file and one in its L_ file, 500 × 2 = 1000 in all.
    for (int i = 0; i < 500; ++i)
        for (const char* kind : {"S_", "L_"})
            lines += ReadHistoryLines(ws / "data" / (kind + ("site" + std::to_string(i)) + ".test.dat")).size();
    EXPECT_EQ(lines, 1000u);
    // As many requests as queries: none was lost, and none was repeated to make up for a loss.
    EXPECT_EQ(server.RequestCount(), 1000u);
    // The second summary line: how far the budget let it go (256 less 64 at most).
    const size_t peak = r.out.find("peak transfers: ");
    // The label is 16 characters long, hence the offset at which the number is read below.
    ASSERT_NE(peak, std::string::npos);
    EXPECT_LE(std::stoi(r.out.substr(peak + 16)), 192);
}

TEST(EngineCli, AtADescriptorLimitOf64FortyEightTransfersRunSideBySide) {
    test::TestServer server;
    // Longer than in the test before, so that the transfers pile up to the limit before the first
    // answers return.
    server.SetLatencyMs(300);
    server.Serve("/n", CountPage(1230));
    test::TempDir ws;
    WriteWorkspace(ws, server, 100, "/n");
    // timeout ends a program that hangs after 120 seconds, and kills it 5 seconds later if it
    // still runs.
    test::CliResult r = test::RunCli("--workspace '" + ws.path().string() + "' collect --all-engines --all-sites",
                                     "ulimit -n 64 && MORVANE_ASSUME_ONLINE=1 timeout -k 5 120");
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_NE(r.out.find("queries started: 200, lines written: 200, queries failed: 0"), std::string::npos);
    EXPECT_EQ(server.RequestCount(), 200u);
    // The rest of the process (the event loop, the history files, the lock) fits in the
    // 16 descriptors left over.
    const size_t peak = r.out.find("peak transfers: ");
    ASSERT_NE(peak, std::string::npos);
    const int transfers = std::stoi(r.out.substr(peak + 16));
    // 64 descriptors less a quarter, 16, leave 48 for transfers. The lower bound shows that the
    // budget is really used; it stays 8 under because the exact peak depends on timing.
    EXPECT_LE(transfers, 48);
    EXPECT_GE(transfers, 40);
}

// An engine that is busy for its first three seconds, as a rate limit does: it answers
// 429 with Retry-After: 1 until then, the count page afterwards.
struct BusyForAWhile {
    explicit BusyForAWhile(test::TestServer& server) {
        server.Get("/storm", [this](const httplib::Request&, httplib::Response& res) {
            bool isBusy;
            {
                std::lock_guard<std::mutex> lock(m);
                // The busy time starts with the first request and not with the object, so a slow
                // start of the program does not use it up.
                if (!first)
                    first = Steady::now();
                // Decided under the lock, because first is shared by the handler threads; the
                // answer itself is made outside it.
                isBusy = Steady::now() - *first < std::chrono::seconds(3);
            }
            if (isBusy) {
                ++busy;
                res.status = 429;
                res.set_header("Retry-After", "1");
                res.set_content("too many requests", "text/plain");
                return;
            }
            ++answered;
            res.set_content(CountPage(1230), "text/html");
        });
    }
    std::mutex m;
    std::optional<Steady::time_point> first;
    std::atomic<int> busy{0}, answered{0};
};

TEST(EngineCli, A429StormHoldsTheWholeEngineBackInsteadOfRepeatingEveryQuery) {
    struct Case {
        const char* what;
        int retries;
        std::string limit; // put before the command
        int firstBurst;    // busy answers the first burst can get at most
    };
    const Case cases[] = {
        {"retries 3, every query in flight at once", 3, "", 200},
        // At 64 descriptors 48 transfers run; without retries the answered-busy queries fail.
        {"retries 0, a descriptor limit of 64", 0, "ulimit -n 64 && ", 48},
    };
    // 100 sites with a site count and a link count each: 200 queries, the figure in the summaries
    // below.
    constexpr int kSites = 100, kQueries = 2 * kSites;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestServer server;
        BusyForAWhile engine(server);
        test::TempDir ws;
        WriteWorkspace(ws, server, kSites, "/storm");
        // The throttle alone: an engine still busy once its retries are spent would cool down.
        test::CliResult r = test::RunCli("--workspace '" + ws.path().string() +
                                             "' collect --all-engines --all-sites --cooldown 0 --retries " +
                                             std::to_string(c.retries),
                                         c.limit + "MORVANE_ASSUME_ONLINE=1 timeout -k 5 120");
        // With one request a second, the three busy seconds add about three answers to the first
        // burst. The check allows six, so at most 206 busy answers in the first case and 54 in the
        // second.
        const std::string tail = r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
        // After the first burst one request per second, while the engine is busy: a few.
        EXPECT_LE(engine.busy.load(), c.firstBurst + 6) << tail;
        // Without a busy answer the storm never happened and the bound above would prove nothing.
        EXPECT_GT(engine.busy.load(), 0);
        // Every query asked until it was answered, or once without retries.
        if (c.retries > 0) {
            EXPECT_EQ(r.status, 0) << tail;
            // Counted at the server: one good answer for each query, so none was asked again after
            // it had succeeded.
            EXPECT_EQ(engine.answered.load(), kQueries);
            EXPECT_NE(r.out.find("queries started: 200, lines written: 200, queries failed: 0"), std::string::npos)
                << tail;
        } else {
            // The program ends with status 3 when queries have failed, although the others wrote
            // their lines.
            EXPECT_EQ(r.status, 3) << tail;
            // Without retries each query reaches the server once, so the two kinds of answer add
            // up to the number of queries.
            EXPECT_EQ(engine.busy.load() + engine.answered.load(), kQueries);
            // How many queries meet the busy engine depends on timing, so the text expected is
            // built from what the server counted.
            const std::string summary = "queries started: 200, lines written: " +
                                        std::to_string(engine.answered.load()) +
                                        ", queries failed: " + std::to_string(engine.busy.load());
            EXPECT_NE(r.out.find(summary), std::string::npos) << summary << "\n" << tail;
            size_t failures = 0;
            // Walks over the failure lines of the output. Each must name status 429, and there
            // must be as many as the server gave busy answers.
            for (size_t at = r.out.find("failed: E | "); at != std::string::npos;
                 at = r.out.find("failed: E | ", at + 1)) {
                ++failures;
                const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
                EXPECT_NE(line.find("HTTP 429"), std::string::npos) << line;
            }
            EXPECT_EQ(failures, static_cast<size_t>(engine.busy.load()));
        }
        // Each line written holds the engine's real answer; a failed query wrote no file.
        size_t lines = 0;
        for (int i = 0; i < kSites; ++i)
            for (const char* kind : {"S_", "L_"}) {
                // A missing file is passed over here, as a failed query leaves none; the total
                // below catches a line that is missing.
                const auto file = ws / "data" / (kind + ("site" + std::to_string(i)) + ".test.dat");
                if (!std::filesystem::exists(file))
                    continue;
                for (const std::string& line : ReadHistoryLines(file)) {
                    ++lines;
                    // A page with status 429 that was read as a result would show here as another
                    // value.
                    EXPECT_EQ(line.substr(19), "|E|1230") << line;
                }
            }
        EXPECT_EQ(lines, static_cast<size_t>(engine.answered.load()));
    }
}

// Ctrl+C (SIGINT) and a systemd stop (SIGTERM) end the run with its summary: the stopped
// queries are counted apart from the failed ones, journaled as stopped, and the program
// exits as a shell's stopped command does (128 + the signal), not as a run with failures.
TEST(EngineCli, AStopSignalEndsTheRunWithItsSummaryJournalsTheStoppedQueriesAndExits128PlusIt) {
    // The status expected is 128 plus the signal: 128 + 15 = 143 for SIGTERM and 128 + 2 = 130 for
    // SIGINT.
    struct Case {
        int signo;
        int exit;
    } cases[] = {{SIGTERM, 143}, {SIGINT, 130}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signo);
        test::TestServer server;
        server.Serve("/quick", CountPage(3));
        test::TempDir ws;
        // Site counts answer at once, link counts never.
        ws.Write("se.xml",
                 "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines><Serach Target=\"t\"><name>E</name>"
                 "<charset>GB2312</charset><site><url>" +
                     server.Url("/quick?s={$SITE}") + "</url><regexpr>" + kCountExpr +
                     "</regexpr></site><link><url>" + server.Url("/silent?l={$SITE}") + "</url><regexpr>" +
                     kCountExpr + "</regexpr></link><keyword><url>" + server.Url("/silent") +
                     "</url><regexpr>x</regexpr><page>1</page></keyword></Serach></SearchEngines>");
        ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\"></Site>"
                             "<Site Target=\"b.com\"></Site></WebSites>");
        const std::string out = (ws / "out.txt").string();
        // Forked by hand because the signal needs the process id while the program is still
        // running.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("MORVANE_ASSUME_ONLINE", "1", 1);
            // The redirection outlives execl, so what the program prints goes to the file.
            FILE* f = std::freopen(out.c_str(), "w", stdout);
            (void)f;
            ::execl(MORVANE_CLI, MORVANE_CLI, "--workspace", ws.path().c_str(), "collect", "--all-engines",
                    "--all-sites", static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit leaves without running the test program's own
            // clean-up in the child, and 127 matches neither status expected.
            _exit(127);
        }
        // Wait until both site counts are written and the link counts hang at the server.
        const auto until = Steady::now() + std::chrono::seconds(20);
        // The files show that the site counts are done. The wait below also asks for four requests
        // at the server, two of each kind, so that both link counts are in flight when the signal
        // comes.
        auto written = [&] {
            return std::filesystem::exists(ws / "data" / "S_a.com.dat") &&
                   std::filesystem::exists(ws / "data" / "S_b.com.dat");
        };
        while (Steady::now() < until && (!written() || server.RequestCount() < 4))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(pid, c.signo);
        // The watchdog: a program that does not end after the stop fails the test.
        int status = 0;
        pid_t waited = 0;
        const auto deadline = Steady::now() + std::chrono::seconds(30);
        // With WNOHANG waitpid returns 0 as long as the child runs and its id once it has ended,
        // so the loop can keep to a deadline.
        while ((waited = ::waitpid(pid, &status, WNOHANG)) == 0 && Steady::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The child is killed and waited for before FAIL leaves the test, so that neither a
        // running process nor a zombie stays behind.
        if (waited == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "morvane-cli collect did not end after the stop signal";
        }
        ASSERT_EQ(waited, pid);
        // The program must catch the signal and exit by itself; a process ended by the signal
        // fails here, even though a shell would report the same number.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exit);
        const std::string printed = test::ReadAll(out);
        // The four queries are accounted for: two site counts written, two link counts stopped.
        EXPECT_NE(printed.find("queries started: 4, lines written: 2, queries failed: 0, queries skipped: 0, "
                               "queries stopped: 2"),
                  std::string::npos)
            << printed;
        // A stopped query must not be listed among the failures either.
        EXPECT_EQ(printed.find("failed: E"), std::string::npos) << printed;
        EXPECT_FALSE(std::filesystem::exists(ws / "data" / "L_a.com.dat"));
        auto runs = ReadJournalRuns(JournalFile(ws / "data"));
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_TRUE(runs[0].HasSummary);
        ASSERT_EQ(runs[0].Failures.size(), 2u);
        // Both entries kept under Failures are stopped ones, so no real failure is left among
        // them.
        EXPECT_EQ(runs[0].Stopped, 2);
        for (const JournalEntry& f : runs[0].Failures)
            EXPECT_EQ(f.Value, G("已停止"));
        // The journal as morvane-cli shows it.
        test::CliResult shown = test::RunCli("--workspace '" + ws.path().string() + "' runs --last 1");
        // Here the command shows "failed 0", taking the stopped queries out of the journal's
        // failures. It prints UTF-8, so the reason is compared with the plain literal, while the
        // journal entries above are compared in GBK.
        EXPECT_EQ(shown.status, 0) << shown.out;
        EXPECT_NE(shown.out.find("started 4, written 2, failed 0, stopped 2, peak "), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("  stopped: E | L_a.com.dat | 已停止\n"), std::string::npos) << shown.out;
        EXPECT_EQ(shown.out.find("failed: "), std::string::npos) << shown.out;
    }
}

TEST(TransferBudget, FitsUnderTheDescriptorLimit) {
    // The reserve for everything else is 64 descriptors, or a quarter of a small limit.
    struct Case {
        // The rows fit soft - min(64, soft / 4) in whole numbers, and never less than 1. 257 gives
        // 257 - 64 = 193; 255 gives 255 - 63 = 192, the same as 256, so the two rules meet without
        // a jump. 3 / 4 is 0, so 3 keeps its 3, and 0 still gets 1, because with no transfer at
        // all a run could not move.
        size_t soft, budget;
    } cases[] = {{1u << 20, (1u << 20) - 64},
                 {4096, 4032},
                 {1024, 960},
                 {257, 193},
                 {256, 192},
                 {255, 192},
                 {200, 150},
                 {100, 75},
                 {64, 48},
                 {16, 12},
                 {8, 6},
                 {4, 3},
                 {3, 3},
                 {1, 1},
                 {0, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(TransferBudget(c.soft), c.budget) << c.soft;
}

} // namespace
} // namespace morvane
