// The demo engine binary answers the demo workspace's catalogue: its count and link
// expressions find what it serves, and the demo sites sit at the ranks the demo promises.
#include "data/catalogue.h"
#include "data/proxy.h"
#include "query/engine.h"
#include "query/fetch.h"
#include "query/query.h"
#include "query/worker.h"
#include "regex/regexpr.h"
#include "support/demoengine.h"
#include "support/onequery.h"
#include "support/tempdir.h"
#include "support/testserver.h"
#include "text/codepage.h"
#include "text/textutil.h"
#include "wizard/builders.h"
#include "xml/xmldocument.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <sys/wait.h>

namespace morvane {
namespace {

using test::DemoEngineProcess;
using test::G;

class DemoEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        XmlDocument doc;
        ReadCatalogue(doc, std::filesystem::path(MORVANE_SOURCE_DIR) / "demo/workspace/se.xml", engines);
        ASSERT_EQ(engines.size(), 2u);
        const std::string port = std::to_string(engine.Port());
        for (auto& e : engines) {
            for (auto* url : {&e.Target, &e.SiteURL, &e.LinkURL, &e.KeyURL})
                *url = ReplaceAll(*url, "127.0.0.1:18480", "127.0.0.1:" + port);
        }
    }
    void TearDown() override { EXPECT_EQ(engine.Stop(), 0) << "the engine should end cleanly on SIGTERM"; }

    // The page as the query worker searches it: UTF-8 pages in the program's code page.
    std::string Page(const TSEO& e, const std::string& url) {
        std::string body = fetcher.FetchPage(url, direct);
        return e.Charset == "UTF-8" ? ConvertUtf8Page(body) : body;
    }

    const TSEO& ByName(const std::string& name) {
        for (const auto& e : engines)
            if (e.Name == name)
                return e;
        throw std::logic_error("no engine " + name);
    }

    DemoEngineProcess engine;
    std::vector<TSEO> engines;
    PageFetcher fetcher;
    ProxySettings direct;
};

TEST_F(DemoEngineTest, CountsMatchTheCatalogueExpressionsAndStayStable) {
    const std::string gbEngine = G("演示搜索");
    std::map<std::string, std::string> phraseEnds = {
        {gbEngine, G("篇")},
        {"Demo-UTF8", G("个结果")},
    };
    std::set<std::string> counts;
    int queries = 0;
    for (const auto& e : engines) {
        for (const auto& [url, expr] : {std::pair{e.SiteURL, e.SiteExpr}, std::pair{e.LinkURL, e.LinkExpr}}) {
            for (const char* site : {"www.example.com", "example.org"}) {
                const std::string pageUrl = ReplaceAll(url, "{$SITE}", site);
                SCOPED_TRACE(pageUrl);
                const std::string page = Page(e, pageUrl);
                RegExpr re(expr);
                ASSERT_TRUE(re.Exec(page));
                const std::string digits = DigitsOnly(re.Match(0));
                ASSERT_FALSE(digits.empty());
                // Printed with thousands separators, as the engines' own pages do.
                const std::string shown = re.Match(0);
                EXPECT_NE(shown.find(test::WithThousands(digits) + phraseEnds[e.Name]), std::string::npos) << shown;

                RegExpr again(expr);
                ASSERT_TRUE(again.Exec(Page(e, pageUrl)));
                EXPECT_EQ(again.Match(0), shown) << "the count should not change between queries";
                counts.insert(digits);
                ++queries;
            }
        }
    }
    // Each engine, kind of count and site has a number of its own.
    EXPECT_EQ(static_cast<int>(counts.size()), queries);
}

TEST_F(DemoEngineTest, DemoSitesRankWhereTheDemoPlacesThem) {
    struct Case {
        std::string engine;
        std::string keyword;
        std::string site;
        std::string value; // rank|page, or 0|0 when not within the engine's pages
    };
    const Case cases[] = {
        {G("演示搜索"), G("足球"), "www.example.com", "3|1"},
        {G("演示搜索"), "seo tools", "www.example.com", "17|2"},
        {G("演示搜索"), G("新闻"), "example.org", "0|0"},
        {"Demo-UTF8", G("足球"), "www.example.com", "13|2"},
        {"Demo-UTF8", "seo tools", "www.example.com", "1|1"},
        {"Demo-UTF8", G("新闻"), "example.org", "28|3"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        const TSEO& e = ByName(c.engine);
        SCOPED_TRACE(GbkToUtf8(c.engine + " " + c.keyword));
        ASSERT_EQ(e.Pages, 3);
        // The rank as the program takes it: the keyword query itself, as a run makes it.
        auto* w = new TSEObj(e.Name);
        w->SetKind(TSEObj::kKeyword);
        w->SetCharset(e.Charset);
        w->SetURL(e.KeyURL);
        w->SetExpr(e.KeyExpr);
        w->SetSite(c.site);
        w->SetKeyword(c.keyword);
        w->SetPages(e.Pages);
        w->SetStamp("2026-12-20_10:00:00");
        w->SetFileName((dir / "K.dat").string());
        w->SetPause([](int) {});
        const test::QueryEnd end = test::RunOneQuery(w, TransferEngine::Instance(), dir.path());
        EXPECT_TRUE(end.Written) << end.Reason;
        EXPECT_EQ(end.Value, c.value);

        // Every page of the query brings ten results of its own.
        QuerySpec q;
        q.Kind = QuerySpec::kKeyword;
        q.Url = e.KeyURL;
        q.Keyword = c.keyword;
        q.Pages = e.Pages;
        q.Charset = e.Charset;
        LinkList links;
        int p = 0;
        for (const std::string& url : PageUrls(q)) {
            const PageMatches page =
                ReadPage({e.Charset, e.KeyExpr, true}, url, {fetcher.FetchPage(url, direct), url, 200});
            const size_t before = links.size();
            for (const std::string& link : page.Matches)
                links.Add(link);
            ++p;
            EXPECT_EQ(links.size() - before, 10u) << "page " << p << " should add ten results of its own";
        }
    }
}

TEST_F(DemoEngineTest, PagesDeclareTheirCharacterSet) {
    httplib::Client client("127.0.0.1", engine.Port());
    struct Case {
        std::string path;
        std::string charset;
    };
    for (const auto& c : {Case{"/gb/", "gb2312"}, Case{"/gb/s?wd=%D7%E3%C7%F2&pn=0", "gb2312"},
                          Case{"/utf8/", "utf-8"}, Case{"/utf8/search?q=site%3Aexample.org", "utf-8"}}) {
        SCOPED_TRACE(c.path);
        auto res = client.Get(c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=" + c.charset);
        EXPECT_NE(res->body.find("content=\"text/html; charset=" + c.charset + "\""), std::string::npos);
        if (c.charset == "utf-8")
            EXPECT_TRUE(IsValidUtf8(res->body));
        else
            EXPECT_EQ(Utf8ToGbk(GbkToUtf8(res->body)), res->body) << "not valid GBK";
    }
}

// The engine on /gbk/ is for the wizard: the same pages as /gb/, labelled gbk. Built from
// what a browser shows there, it must find counts and ranks like the catalogue's engines.
TEST_F(DemoEngineTest, TheGbkLabelledEngineBuildsAWorkingEngine) {
    httplib::Client client("127.0.0.1", engine.Port());
    const std::string host = "http://127.0.0.1:" + std::to_string(engine.Port());
    const std::string football = "%D7%E3%C7%F2";
    for (const std::string& path : {std::string("/gbk/"), std::string("/gbk/s?wd=site%3Aexample.org"),
                                     "/gbk/s?wd=" + football + "&pn=10"}) {
        SCOPED_TRACE(path);
        auto res = client.Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=gbk");
        EXPECT_NE(res->body.find("<meta charset=\"gbk\">"), std::string::npos);
        EXPECT_EQ(Utf8ToGbk(GbkToUtf8(res->body)), res->body) << "not valid GBK";
    }

    TSEO e;
    e.Charset = EngineCharset("gbk");
    ASSERT_EQ(e.Charset, "GB2312");
    e.SiteURL = MakeSiteTemplate(host + "/gbk/s?wd=site%3Awww.sample.org", "www.sample.org");
    e.SiteExpr = MakeCountExpr(G("找到相关网页约1,230篇"));
    const std::string keyword = EncodeForCharset(G("足球"), e.Charset);
    const std::string page2 = host + "/gbk/s?wd=" + keyword + "&pn=10";
    const std::string page3 = host + "/gbk/s?wd=" + keyword + "&pn=20";
    e.KeyURL = MakeKeywordTemplate(page3, keyword, FindFactors(page2, page3, e.Charset));
    EXPECT_EQ(e.KeyURL, host + "/gbk/s?wd={$KEYWORD}&pn={$COUNT}");
    e.KeyExpr = kDefaultLinkExpr;

    RegExpr count(e.SiteExpr);
    ASSERT_TRUE(count.Exec(Page(e, ReplaceAll(e.SiteURL, "{$SITE}", "www.example.com"))));
    EXPECT_FALSE(DigitsOnly(count.Match(0)).empty());
    const std::string first = Page(e, ResultPageUrl(e.KeyURL, keyword, 1));
    std::vector<std::string> links;
    RegExpr re(e.KeyExpr);
    for (bool found = re.Exec(first); found; found = re.ExecNext())
        links.push_back(re.Match(0));
    ASSERT_EQ(links.size(), 10u);
    EXPECT_NE(links[6].find("www.example.com"), std::string::npos) << links[6];
    EXPECT_NE(Page(e, ResultPageUrl(e.KeyURL, keyword, 2)), first);
}

} // namespace
} // namespace morvane

namespace morvane {
namespace {

// The exit status of the demo engine's probe of a port.
int ProbeStatus(int port) {
    const std::string cmd = std::string("'") + MORVANE_DEMO_ENGINE + "' --probe --port " + std::to_string(port) +
                            " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The start script asks the probe whether the port the demo catalogue names is free, held
// by a demo engine, or held by another program, before it opens the window.
TEST_F(DemoEngineTest, ProbeTellsTheDemoEngineFromAnotherProgramAndFromNothing) {
    EXPECT_EQ(ProbeStatus(engine.Port()), 0);
    test::TestServer other;
    other.Serve("/morvane-demo-engine", "something else\n", "text/plain");
    EXPECT_EQ(ProbeStatus(other.Port()), 3) << "another HTTP server on the port";
    int freePort;
    {
        test::TestServer closed;
        freePort = closed.Port();
    }
    EXPECT_EQ(ProbeStatus(freePort), 1) << "nothing listens";
}

// The wizard walk-through of the README builds an engine on /gbk/: the demo catalogue must
// not hold it already, or the wizard refuses it as a known engine.
TEST_F(DemoEngineTest, TheWizardsEngineIsNotInTheDemoCatalogue) {
    for (const auto& e : engines)
        EXPECT_EQ(e.Target.find("/gbk/"), std::string::npos) << e.Target;
}

} // namespace
} // namespace morvane
