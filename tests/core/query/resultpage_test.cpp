// A query's URL template and result pages: the template's own fragment, the distinct
// links in first-seen order, and the bound on matches taken from one page.
#include "query/resultpage.h"

#include "data/history.h"
#include "query/engine.h"
#include "query/worker.h"
#include "regex/regexpr.h"
#include "support/onequery.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace morvane {
namespace {

using test::G;
using test::TempDir;
using test::TestServer;

TEST(ResultPage, OnlyTheTemplatesOwnFragmentIsDropped) {
    struct Case {
        std::string tmpl;
        std::string kept;
    };
    const Case cases[] = {
        {"http://e/s?wd={$KEYWORD}&pn={$COUNT}#results", "http://e/s?wd={$KEYWORD}&pn={$COUNT}"},
        {"http://e/s?site={$SITE}#top", "http://e/s?site={$SITE}"},
        {"http://e/#q={$KEYWORD}", "http://e/"},
        {"http://e/s?a=1#x#y", "http://e/s?a=1"},
        {"http://e/s?a=1#", "http://e/s?a=1"},
        {"http://e/s?wd={$KEYWORD}", "http://e/s?wd={$KEYWORD}"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithoutFragment(c.tmpl), c.kept) << c.tmpl;
}

TEST(ResultPage, LinksAreTheSameWhenEqualIgnoringAsciiCaseOnly) {
    struct Case {
        std::vector<std::string> added;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {{"http://a.com/X", "HTTP://A.COM/x", "http://b.com/"}, {"http://a.com/X", "http://b.com/"}},
        // Chinese text followed by an ASCII letter: the letter folds, the Chinese bytes stay.
        {{G("链接A"), G("链接a"), G("连接a")}, {G("链接A"), G("连接a")}},
        // Double-byte characters whose second byte is "A" and "a" in ASCII are different.
        {{"\x81\x41", "\x81\x61", "\x81\x41"}, {"\x81\x41", "\x81\x61"}},
        // Only A-Z fold: bytes of 0x80 and above compare as they are.
        {{"\xC0", "\xE0"}, {"\xC0", "\xE0"}},
        {{"", "", "x"}, {"", "x"}},
    };
    for (const Case& c : cases) {
        LinkList links;
        for (const std::string& l : c.added)
            links.Add(l);
        std::vector<std::string> listed;
        for (size_t i = 0; i < links.size(); ++i)
            listed.push_back(links[i]);
        EXPECT_EQ(listed, c.listed);
    }
    LinkList many;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 30000; ++i)
            EXPECT_EQ(many.Add((round ? "HTTP://WWW.SITE" : "http://www.site") + std::to_string(i) + ".com/"),
                      round == 0);
    ASSERT_EQ(many.size(), 30000u);
    EXPECT_EQ(many[0], "http://www.site0.com/");
    EXPECT_EQ(many[29999], "http://www.site29999.com/");
}

// n links "Lk;" for k = 1..n, the host's link in place of number at.
std::string Page(size_t n, size_t at = 0) {
    std::string page;
    for (size_t k = 1; k <= n; ++k)
        page += k == at ? "Lhost.com;" : "L" + std::to_string(k) + ";";
    return page;
}

TEST(ResultPage, TheRankIsTheFirstNewLinkHoldingTheHostAndThePageStopsThere) {
    RegExpr re("L[A-Za-z0-9.]+;");
    LinkList links;
    links.Add("L1;"); // from an earlier page: not counted twice
    links.Add("Lx;");
    const PageMatches page = ExtractMatches(re, "L1;L2;L1;Lhost.com;L3;Lhost.com;", true, kMaxMatchesPerPage);
    EXPECT_EQ(page.Matches.size(), 6u);
    EXPECT_FALSE(page.Capped);
    EXPECT_EQ(RankAmong(links, page, "host.com"), 4u); // L1; Lx; L2; Lhost.com;
    EXPECT_EQ(links.size(), 4u) << "the rest of the page is not listed";

    // Repeats of a listed link that holds the host, in any case, do not rank again.
    const PageMatches again = ExtractMatches(re, "LHOST.COM;Lhost.com;Lnew;", true, kMaxMatchesPerPage);
    EXPECT_EQ(RankAmong(links, again, "host.com"), 0u);
    EXPECT_EQ(links.size(), 5u);
    EXPECT_EQ(links[4], "Lnew;");

    // A count takes the first match only.
    const PageMatches first = ExtractMatches(re, "L1;L2;", false, 1);
    EXPECT_EQ(first.Matches, std::vector<std::string>{"L1;"});
    EXPECT_FALSE(first.Capped);
}

TEST(ResultPage, MatchesBeyondTheCapEndThePageUnlessTheHostCameFirst) {
    ASSERT_EQ(kMaxMatchesPerPage, 10000u);
    struct Case {
        const char* name;
        std::string expr;
        std::string page;
        size_t rank;
        size_t matches; // taken from the page
        bool capped;
    };
    const Case cases[] = {
        {"exactly the cap", "L[a-z0-9.]+;", Page(10000), 0, 10000, false},
        {"one beyond", "L[a-z0-9.]+;", Page(10001), 0, 10000, true},
        {"host at the cap", "L[a-z0-9.]+;", Page(10001, 10000), 10000, 10000, false},
        {"host beyond the cap", "L[a-z0-9.]+;", Page(10001, 10001), 0, 10000, true},
        // Each next match of this one scans the rest of the page: the cap bounds the work.
        {"rescanning expression", "a[^x]*b|a", std::string(12000, 'a'), 0, 10000, true},
    };
    for (const Case& c : cases) {
        RegExpr re(c.expr);
        LinkList links;
        const PageMatches page = ExtractMatches(re, c.page, true, kMaxMatchesPerPage);
        EXPECT_EQ(page.Matches.size(), c.matches) << c.name;
        const size_t rank = RankAmong(links, page, "host.com");
        EXPECT_EQ(rank, c.rank) << c.name;
        // The page is left unread beyond the cap: that ends the query unless the host came first.
        EXPECT_EQ(page.Capped && rank == 0, c.capped) << c.name;
    }
}

// A worker configured here, then run as a collection run runs it.
struct Query {
    Query() : w(new TSEObj("E")) {
        w->SetPause([](int) {});
        w->SetStamp("2026-12-20_10:00:00");
    }
    ~Query() {
        if (w) {
            --RunningWorkers();
            delete w;
        }
    }
    const test::QueryEnd& Run(const std::filesystem::path& dataDir) {
        end = test::RunOneQuery(std::exchange(w, nullptr), TransferEngine::Instance(), dataDir);
        return end;
    }
    TSEObj* w;
    test::QueryEnd end;
};

TEST(ResultPageQuery, AFragmentInTheTemplateNeverReachesTheServerButAHashFromAValueDoes) {
    TestServer server;
    struct Case {
        const char* name;
        uint8_t kind;
        std::string tmpl;
        std::string site;
        std::string keyword;
        std::string charset;
        std::string target;
    };
    const Case cases[] = {
        {"count, fragment after the site", TSEObj::kCount, "/any/c?site={$SITE}#top", "www.a.com", "", "GB2312",
         "/any/c?site=www.a.com"},
        {"count, a hash in the site", TSEObj::kCount, "/any/c?site={$SITE}#top", "a.com#b", "", "GB2312",
         "/any/c?site=a.com%23b"},
        {"keyword, fragment after the page", TSEObj::kKeyword, "/any/k?wd={$KEYWORD}&pn={$COUNT}#results", "a.com",
         "seo", "BIG5", "/any/k?wd=seo&pn=0"},
        {"keyword left raw with a hash", TSEObj::kKeyword, "/any/k?wd={$KEYWORD}&pn={$COUNT}#results", "a.com", "c#",
         "BIG5", "/any/k?wd=c%23&pn=0"},
        {"keyword encoded", TSEObj::kKeyword, "/any/k?wd={$KEYWORD}&p={$INDEX}#r", "a.com", "c#", "GB2312",
         "/any/k?wd=%63%23&p=1"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        server.ClearLog();
        Query q;
        q.w->SetKind(c.kind);
        q.w->SetCharset(c.charset);
        q.w->SetExpr("served");
        q.w->SetURL(server.Url(c.tmpl));
        q.w->SetSite(c.site);
        q.w->SetKeyword(c.keyword);
        q.w->SetPages(1);
        q.w->SetFileName((dir / "H.dat").string());
        q.Run(dir.path());
        EXPECT_EQ(q.end.Reason, "") << c.name;
        ASSERT_EQ(server.RequestCount(), 1u) << c.name;
        EXPECT_EQ(server.LastRequest().target, c.target) << c.name;
    }
}

TEST(ResultPageQuery, APageWithMoreMatchesThanTheCapFailsTheQueryAndSaysSo) {
    TestServer server;
    auto links = [](size_t n, size_t at) {
        std::vector<std::string> out;
        for (size_t k = 1; k <= n; ++k)
            out.push_back(k == at ? "http://www.example.com/" : "http://www.site" + std::to_string(k) + ".com/");
        return out;
    };
    server.Serve("/capped", test::ResultsHtml(links(10001, 0), false));
    server.Serve("/found", test::ResultsHtml(links(10001, 10000), false));
    struct Case {
        std::string path;
        bool written;
        std::string value;
    };
    const Case cases[] = {{"/capped", false, "0|0"}, {"/found", true, "10000|1"}};
    TempDir dir;
    for (const Case& c : cases) {
        Query q;
        q.w->SetKind(TSEObj::kKeyword);
        q.w->SetCharset("GB2312");
        q.w->SetExpr("http://[a-z0-9.]+/");
        q.w->SetURL(server.Url(c.path + "?pn={$COUNT}"));
        q.w->SetSite("www.example.com");
        q.w->SetKeyword("k");
        q.w->SetPages(3);
        q.w->SetFileName((dir / ("K" + c.path.substr(1) + ".dat")).string());
        q.Run(dir.path());
        EXPECT_EQ(q.end.Written, c.written) << c.path;
        EXPECT_EQ(q.end.Value, c.value) << c.path;
        if (!c.written) {
            EXPECT_NE(q.end.Reason.find("10000"), std::string::npos) << q.end.Reason;
            EXPECT_NE(q.end.Reason.find(G("第1页")), std::string::npos) << q.end.Reason;
            EXPECT_FALSE(std::filesystem::exists(dir / "Kcapped.dat"));
        }
    }
}

} // namespace
} // namespace morvane
