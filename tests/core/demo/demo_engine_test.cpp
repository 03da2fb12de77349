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
        QueryAsked q;
        q.Kind = QueryAsked::kKeyword;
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

namespace morvane {
namespace {

// What real engines give a tracker instead of results, on two paths of the demo engine
// that the demo catalogue does not name: /blocked/, a verification page, and /changed/,
// the pages of /gb/ after a redesign. The README's walk-through adds an engine on each.
class DemoEngineBlockedAndChangedTest : public DemoEngineTest {
protected:
    // The README's engines, added as its commands add them: the lines of its here-document
    // in GBK, in place of the catalogue's closing line, and the closing line after them.
    std::vector<TSEO> ReadmeEngines() {
        const std::string readme = test::ReadAll(std::filesystem::path(MORVANE_SOURCE_DIR) / "README.md");
        const std::string opening = "cat > more-engines.xml <<'EOF'\n";
        const size_t begin = readme.find(opening);
        if (begin == std::string::npos)
            throw std::logic_error("the README adds no engines to the demo workspace");
        const size_t from = begin + opening.size();
        const size_t end = readme.find("\nEOF\n", from);
        if (end == std::string::npos)
            throw std::logic_error("the README's here-document does not end");
        std::string se = test::ReadAll(std::filesystem::path(MORVANE_SOURCE_DIR) / "demo/workspace/se.xml");
        se.erase(se.rfind("</SearchEngines>"));
        se += G(readme.substr(from, end + 1 - from)) + "</SearchEngines>\n";
        XmlDocument doc;
        std::vector<TSEO> all;
        ReadCatalogue(doc, dir.Write("se.xml", se), all);
        const std::string port = std::to_string(engine.Port());
        for (auto& e : all) {
            for (auto* url : {&e.Target, &e.SiteURL, &e.LinkURL, &e.KeyURL})
                *url = ReplaceAll(*url, "127.0.0.1:18480", "127.0.0.1:" + port);
        }
        return {all.begin() + static_cast<std::ptrdiff_t>(engines.size()), all.end()};
    }

    // A page of the demo engine by its full URL or its path; a watchdog on the read.
    httplib::Result Get(const std::string& url) {
        httplib::Client client("127.0.0.1", engine.Port());
        client.set_connection_timeout(5, 0);
        client.set_read_timeout(10, 0);
        const std::string host = "http://127.0.0.1:" + std::to_string(engine.Port());
        return client.Get(url.rfind(host, 0) == 0 ? url.substr(host.size()) : url);
    }

    // A GB2312 page, as a Chinese engine serves it.
    static void ExpectGb2312Page(const httplib::Result& res) {
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=gb2312");
        EXPECT_EQ(Utf8ToGbk(GbkToUtf8(res->body)), res->body) << "not valid GBK";
    }

    // No count and no result link of the demo catalogue can be read off the page.
    void ExpectNoDemoExpressionMatches(const std::string& page) {
        for (const auto& e : engines) {
            for (const std::string& expr : {e.SiteExpr, e.LinkExpr, e.KeyExpr}) {
                RegExpr re(expr);
                EXPECT_FALSE(re.Exec(page)) << GbkToUtf8(e.Name) << ": " << GbkToUtf8(expr) << " found "
                                            << GbkToUtf8(re.Match(0));
            }
        }
    }

    // The texts by which a page gives a block away, as engines word them.
    static bool HoldsBlockMarker(const std::string& page) {
        std::string folded = page;
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        for (const std::string& marker : {G("验证码"), G("安全验证"), G("访问过于频繁"), G("异常流量"),
                                          std::string("unusual traffic"), std::string("captcha"),
                                          std::string("/sorry/")})
            if (folded.find(marker) != std::string::npos)
                return true;
        return false;
    }

    test::TempDir dir;
};

// The README's lines are the demo's own GB2312 engine moved to the two paths: the same
// expressions, the same templates, so that what fails there is the page and nothing else.
TEST_F(DemoEngineBlockedAndChangedTest, TheReadmesEnginesAreTheGbEngineOnTheBlockedAndChangedPaths) {
    const std::vector<TSEO> added = ReadmeEngines();
    ASSERT_EQ(added.size(), 2u);
    const TSEO& gb = ByName(G("演示搜索"));
    for (const auto& [e, path] : {std::pair{added[0], "/blocked/"}, std::pair{added[1], "/changed/"}}) {
        SCOPED_TRACE(GbkToUtf8(e.Name));
        EXPECT_EQ(e.Target, ReplaceAll(gb.Target, "/gb/", path));
        EXPECT_EQ(e.SiteURL, ReplaceAll(gb.SiteURL, "/gb/", path));
        EXPECT_EQ(e.LinkURL, ReplaceAll(gb.LinkURL, "/gb/", path));
        EXPECT_EQ(e.KeyURL, ReplaceAll(gb.KeyURL, "/gb/", path));
        EXPECT_EQ(e.Charset, gb.Charset);
        EXPECT_EQ(e.SiteExpr, gb.SiteExpr);
        EXPECT_EQ(e.LinkExpr, gb.LinkExpr);
        EXPECT_EQ(e.KeyExpr, gb.KeyExpr);
        EXPECT_EQ(e.Pages, gb.Pages);
        for (const auto& known : engines)
            EXPECT_NE(e.Name, known.Name) << "the engine list would show two engines of one name";
    }
}

TEST_F(DemoEngineBlockedAndChangedTest, TheBlockedPathAnswersAVerificationPageWhateverIsAsked) {
    std::vector<std::string> urls = {"/blocked/", "/blocked", "/blocked/verify?code=1234",
                                     "/blocked/search?q=seo+tools&page=2", "/blocked/s?wd=%FF%FE&pn=abc"};
    // And every page the README's engine asks for.
    const TSEO blocked = ReadmeEngines().at(0);
    for (const std::string& url : {blocked.SiteURL, blocked.LinkURL}) {
        QueryAsked q;
        q.Url = url;
        q.Site = "www.example.com";
        for (const std::string& page : PageUrls(q))
            urls.push_back(page);
    }
    QueryAsked q;
    q.Kind = QueryAsked::kKeyword;
    q.Url = blocked.KeyURL;
    q.Keyword = G("足球");
    q.Pages = blocked.Pages;
    q.Charset = blocked.Charset;
    for (const std::string& page : PageUrls(q))
        urls.push_back(page);
    ASSERT_EQ(urls.size(), 10u);

    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        const httplib::Result res = Get(url);
        ExpectGb2312Page(res);
        if (!res)
            continue;
        EXPECT_NE(res->body.find(G("<title>安全验证</title>")), std::string::npos);
        EXPECT_NE(res->body.find(G("网络异常，请输入验证码后继续访问")), std::string::npos);
        EXPECT_NE(res->body.find("content=\"text/html; charset=gb2312\""), std::string::npos);
        ExpectNoDemoExpressionMatches(res->body);
    }
}

// A redesigned result page still shows what was asked (the site, or the keyword in the
// engine's charset), so that to a reader of the old expressions it looks like an engine that
// found nothing; it holds nothing that reads as a block, and its pages still differ.
TEST_F(DemoEngineBlockedAndChangedTest, TheChangedPathRepeatsTheQueryButTheDemoExpressionsFindNothing) {
    const TSEO changed = ReadmeEngines().at(1);
    for (const std::string& url : {changed.SiteURL, changed.LinkURL}) {
        for (const char* site : {"www.example.com", "example.org"}) {
            QueryAsked q;
            q.Url = url;
            q.Site = site;
            const std::vector<std::string> pages = PageUrls(q);
            ASSERT_EQ(pages.size(), 1u);
            SCOPED_TRACE(pages[0]);
            const httplib::Result res = Get(pages[0]);
            ExpectGb2312Page(res);
            ASSERT_TRUE(res);
            EXPECT_NE(res->body.find(site), std::string::npos) << "the site asked for is not on the page";
            ExpectNoDemoExpressionMatches(res->body);
            EXPECT_FALSE(HoldsBlockMarker(res->body));
        }
    }
    for (const std::string& keyword : {G("足球"), std::string("seo tools")}) {
        QueryAsked q;
        q.Kind = QueryAsked::kKeyword;
        q.Url = changed.KeyURL;
        q.Keyword = keyword;
        q.Pages = changed.Pages;
        q.Charset = changed.Charset;
        std::set<std::string> bodies;
        for (const std::string& url : PageUrls(q)) {
            SCOPED_TRACE(url);
            const httplib::Result res = Get(url);
            ExpectGb2312Page(res);
            ASSERT_TRUE(res);
            EXPECT_NE(res->body.find(keyword), std::string::npos) << "the keyword asked for is not on the page";
            // The page as a run reads it: no result link of the engine's expression.
            EXPECT_TRUE(ReadPage({changed.Charset, changed.KeyExpr, true}, url, {res->body, url, 200}).Matches.empty());
            ExpectNoDemoExpressionMatches(res->body);
            EXPECT_FALSE(HoldsBlockMarker(res->body));
            bodies.insert(res->body);
        }
        EXPECT_EQ(static_cast<int>(bodies.size()), changed.Pages) << "the result pages should differ";
    }
}

// A new user who loads the demo gets working engines only.
TEST_F(DemoEngineBlockedAndChangedTest, TheBlockedAndChangedPathsAreNotInTheDemoCatalogue) {
    for (const auto& e : engines) {
        SCOPED_TRACE(GbkToUtf8(e.Name));
        for (const std::string* url : {&e.Target, &e.SiteURL, &e.LinkURL, &e.KeyURL}) {
            EXPECT_EQ(url->find("/blocked"), std::string::npos) << *url;
            EXPECT_EQ(url->find("/changed"), std::string::npos) << *url;
        }
    }
}

} // namespace
} // namespace morvane
