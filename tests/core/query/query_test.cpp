// The query's sequence itself: its pages, its pauses, its stops and failures and the
// outcome it ends with, over answers given here, and over the transfer engine.
#include "query/query.h"

#include "errors.h"
#include "query/engine.h"
#include "query/run.h"
#include "support/tempdir.h"
#include "support/testserver.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <optional>

namespace morvane {
namespace {

using test::G;

// Answers pages from a table, through the program's reading of a page, and writes down
// what the query asked for. Queued answers are given by Drain, after the call that asked
// for them has returned, as the engine gives them; others at once.
class FakeQueryIo : public QueryIo {
public:
    // Page bodies by the full URL asked for; a URL that is not in here answers with a 404.
    std::map<std::string, std::string> pages;
    bool queued = false;
    // Stopped once this many calls were made (none: never).
    std::optional<size_t> stopAfter;
    // Pages and pauses in one list, so that their order can be compared. Its length also drives
    // Stopped.
    std::vector<std::string> calls;

    // The call is written down before it is answered, so a stop counted from calls is already in
    // force when the answer arrives.
    void StartPage(const std::string& url, const PageReading& how, PageDone done) override {
        calls.push_back("page " + url);
        // Everything is captured by value because a queued answer runs after this call has
        // returned, when the caller's references may be gone.
        Answer([this, url, how, done] {
            auto it = pages.find(url);
            if (it == pages.end()) {
                done(nullptr, std::make_exception_ptr(EHttpError("HTTP 404: " + url, 404)));
                return;
            }
            Matches m;
            // Only the reading is inside the try. If done were called in here and threw, it would
            // be called a second time with the error.
            try {
                m = std::make_shared<const PageMatches>(ReadPage(how, url, {it->second, url, 200}));
            } catch (...) {
                done(nullptr, std::current_exception());
                return;
            }
            done(std::move(m), nullptr);
        });
    }
    // No time passes: the length is recorded and the query goes on.
    void StartPause(int ms, std::function<void()> done) override {
        calls.push_back("pause " + std::to_string(ms));
        Answer(std::move(done));
    }
    // With stopAfter at 0 this holds before any call has been made; at 2 it holds from the second
    // call on.
    bool Stopped() const override { return stopAfter && calls.size() >= *stopAfter; }

    void Drain() {
        // A callback usually asks for the next page or pause, which adds to the queue, so the loop
        // runs until nothing new arrives.
        while (!m_waiting.empty()) {
            // Moved out and popped before it is called, since the call may itself push onto the
            // queue.
            auto fn = std::move(m_waiting.front());
            m_waiting.pop_front();
            fn();
        }
    }

private:
    void Answer(std::function<void()> fn) {
        if (queued)
            m_waiting.push_back(std::move(fn));
        else
            fn();
    }
    std::deque<std::function<void()>> m_waiting;
};

// One link for each number from first to last, with the wanted host in place of number hostAt. The
// default 0 replaces none, as the tests number from 1. Links(11, 20, 14) puts the host fourth on
// its page.
std::string Links(int from, int to, int hostAt = 0) {
    std::vector<std::string> links;
    for (int i = from; i <= to; ++i)
        links.push_back(i == hostAt ? "http://www.host.com/" : "http://r" + std::to_string(i) + ".test/");
    return test::ResultsHtml(links, false);
}

const std::string kLinkExpr = "http://[a-z0-9.]+/";

QueryAsked Keyword(int pages) {
    QueryAsked q;
    q.Kind = QueryAsked::kKeyword;
    // The fragment "#r" is there to be dropped: the recorded URLs end at pn=0, pn=10 and so on, a
    // step of ten for each page.
    q.Url = "http://e/s?q={$KEYWORD}&pn={$COUNT}#r";
    q.Site = "www.host.com";
    q.Keyword = "k";
    q.Pages = pages;
    q.Charset = "BIG5"; // the keyword left as it is
    q.Expr = kLinkExpr;
    return q;
}

// The task is kept in a local until Drain has finished, because queued answers resume it. An
// outcome still empty after that means the sequence stalled.
QueryOutcome RunHere(const QueryAsked& q, FakeQueryIo& io) {
    std::optional<QueryOutcome> out;
    QueryTask task = RunQuery(q, io);
    task.Start([&](QueryOutcome o) { out = std::move(o); });
    io.Drain();
    EXPECT_TRUE(out) << "the query did not end";
    return out ? *out : QueryOutcome();
}

TEST(QuerySequence, PagesAndPausesInTurnUntilTheSiteRanks) {
    // The same sequence is expected whether an answer arrives inside the call that asked for it or
    // after that call has returned.
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "answered later" : "answered at once");
        FakeQueryIo io;
        io.queued = queued;
        io.pages["http://e/s?q=k&pn=0"] = Links(1, 10);
        // The host is link 14 overall: ten links on the first page, then the fourth here. The
        // outcome gives the rank and the page, hence "14|2".
        io.pages["http://e/s?q=k&pn=10"] = Links(11, 20, 14);
        io.pages["http://e/s?q=k&pn=20"] = Links(21, 30);
        const QueryOutcome out = RunHere(Keyword(3), io);
        EXPECT_TRUE(out.Ok) << out.Reason;
        EXPECT_EQ(out.Value, "14|2");
        EXPECT_EQ(out.Reason, "");
        // The pause follows the page that ranked too; the third page is not asked for.
        EXPECT_EQ(io.calls, (std::vector<std::string>{"page http://e/s?q=k&pn=0", "pause 1000",
                                                      "page http://e/s?q=k&pn=10", "pause 1000"}));
        EXPECT_EQ(out.PagesRead, 2);
        ASSERT_EQ(out.Pages.size(), 2u);
        EXPECT_EQ(out.Pages[1].Url, "http://e/s?q=k&pn=10");
        EXPECT_EQ(out.Pages[1].Status, 200);
        ASSERT_TRUE(out.Pages[1].Matches);
        ASSERT_EQ(out.Pages[1].Matches->Matches.size(), 10u);
        EXPECT_EQ(out.Pages[1].Matches->Matches[3], "http://www.host.com/");
    }
}

TEST(QuerySequence, ACountReadsOnePageWithoutAPause) {
    FakeQueryIo io;
    // The thousands comma is taken out of the value: "1,230" is reported as "1230".
    io.pages["http://e/c?site=www.a.com"] = G("<p>找到相关网页约1,230篇</p>");
    QueryAsked q;
    q.Kind = QueryAsked::kCount;
    q.Url = "http://e/c?site={$SITE}#top";
    q.Site = "www.a.com";
    q.Charset = "GB2312";
    q.Expr = G("找到相关网页约+[\\d\\,\\.]+篇");
    const QueryOutcome out = RunHere(q, io);
    EXPECT_TRUE(out.Ok) << out.Reason;
    EXPECT_EQ(out.Value, "1230");
    EXPECT_EQ(io.calls, std::vector<std::string>{"page http://e/c?site=www.a.com"});
    EXPECT_EQ(out.PagesRead, 1);
}

TEST(QuerySequence, StopsAndFailuresEndTheQueryWhereTheyHappen) {
    struct Case {
        const char* name;
        std::optional<size_t> stopAfter;
        bool secondPage; // whether the second page exists
        std::string reason;
        std::string value;
        int pagesRead;
        size_t calls;
    };
    // An unbroken run makes its calls in the order page, pause, page. Stopping after one call
    // still counts the page that was being fetched, but no pause follows. The value is empty while
    // no page has been read and "0|0" once one was read without the host. A failed page is not
    // counted as read.
    const Case cases[] = {
        {"stopped before the first page", 0, true, G("已停止"), "", 0, 0},
        {"stopped while the first page was fetched", 1, true, G("已停止"), "0|0", 1, 1},
        {"stopped during the pause", 2, true, G("已停止"), "0|0", 1, 2},
        {"the second page fails", std::nullopt, false, "HTTP 404: http://e/s?q=k&pn=10", "0|0", 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeQueryIo io;
        io.pages["http://e/s?q=k&pn=0"] = Links(1, 10);
        if (c.secondPage)
            io.pages["http://e/s?q=k&pn=10"] = Links(11, 20);
        io.stopAfter = c.stopAfter;
        const QueryOutcome out = RunHere(Keyword(2), io);
        EXPECT_FALSE(out.Ok);
        EXPECT_EQ(out.Reason, c.reason);
        EXPECT_EQ(out.Value, c.value);
        EXPECT_EQ(out.PagesRead, c.pagesRead);
        EXPECT_EQ(io.calls.size(), c.calls);
    }
}

TEST(QuerySequence, OnTheEngineThePagesAreWhereTheRedirectsEnded) {
    test::TestServer server;
    test::TempDir dir;
    // Passes the page offset on to the real results page, so each page asked for ends at a
    // different URL.
    server.Get("/redirect", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(server.Url("/gbk/results?host=www.host.com&rank=12&pn=" + req.get_param_value("pn")));
    });
    auto run = std::make_shared<CollectionRun>("2026-12-20_10:00:00", dir.path(), false);
    EngineQueryIo::Setup s;
    s.Engine = &TransferEngine::Instance();
    s.Run = run;
    s.Order = TransferEngine::Priority::Keyword;
    s.EngineKey = "E";
    // The real pause is replaced by nothing; only the transfers take time here.
    s.Pause = [](int) {};
    s.StopEpoch = s.Engine->CurrentStopEpoch();
    EngineQueryIo io(std::move(s));
    QueryAsked q = Keyword(3);
    q.Url = server.Url("/redirect?q={$KEYWORD}&pn={$COUNT}");
    q.Expr = "href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&]+\\starget=\"_blank\"";
    // The answers come from the engine's own transfers and not from a Drain here, so the outcome
    // is carried over by a promise.
    std::promise<QueryOutcome> ended;
    QueryTask task = RunQuery(q, io);
    task.Start([&](QueryOutcome o) { ended.set_value(std::move(o)); });
    auto f = ended.get_future();
    // Bounded, so that a query that does not end fails the test instead of hanging it.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the query did not end";
    const QueryOutcome out = f.get();
    EXPECT_TRUE(out.Ok) << out.Reason;
    // Rank 12 lies on the second page of ten, so the third page allowed by Keyword(3) is not read.
    EXPECT_EQ(out.Value, "12|2");
    ASSERT_EQ(out.Pages.size(), 2u);
    // The engine tells where each redirect ended, and the final answer's status.
    EXPECT_EQ(out.Pages[0].Url, server.Url("/gbk/results?host=www.host.com&rank=12&pn=0"));
    EXPECT_EQ(out.Pages[1].Url, server.Url("/gbk/results?host=www.host.com&rank=12&pn=10"));
    EXPECT_EQ(out.Pages[1].Status, 200);
    ASSERT_TRUE(out.Pages[1].Matches);
    EXPECT_EQ(out.Pages[1].Matches->Matches.size(), 10u);
}

} // namespace
} // namespace morvane
