// morvane-cli collect against engines that answer with pages as real engines send them:
// tens of KB of markup around the count text and the result links, in the page's own
// encoding. What is checked is what the run writes to the history files.
#include "data/history.h"
#include "support/cli.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::G;
using test::TempDir;
using Clock = std::chrono::steady_clock;

// A run that does not end within two minutes is killed and fails its test.
test::CliResult RunCollect(const TempDir& ws, const std::string& args) {
    return test::RunCli("--workspace '" + ws.path().string() + "' collect " + args,
                        "MORVANE_ASSUME_ONLINE=1 timeout -k 5 120");
}

std::string XmlEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

// The expressions as users copy them from the pages, in the program's code page.
const std::string kLinkExpr = "href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&]+\\starget=\"_blank\"";
const std::string kGbkCountExpr = G("找到相关网页约+[\\d\\,\\.]+篇");
const std::string kUtf8CountExpr = G("约+[\\d\\,\\.]+个结果");
const std::string kBacklinkExpr = G("反向链接约+[\\d\\,\\.]+条");

struct EngineXml {
    std::string name;
    std::string charset;
    std::string siteUrl, siteExpr;
    std::string linkUrl, linkExpr;
    std::string keywordUrl;
    int pages = 2;
};

std::string CatalogueXml(const std::vector<EngineXml>& engines) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>";
    for (const EngineXml& e : engines) {
        xml += "<Serach Target=\"t-" + e.name + "\"><name>" + e.name + "</name><charset>" + e.charset +
               "</charset><site><url>" + XmlEscaped(e.siteUrl) + "</url><regexpr>" + XmlEscaped(e.siteExpr) +
               "</regexpr></site><link><url>" + XmlEscaped(e.linkUrl) + "</url><regexpr>" + XmlEscaped(e.linkExpr) +
               "</regexpr></link><keyword><url>" + XmlEscaped(e.keywordUrl) + "</url><regexpr>" +
               XmlEscaped(kLinkExpr) + "</regexpr><page>" + std::to_string(e.pages) + "</page></keyword></Serach>";
    }
    return xml + "</SearchEngines>";
}

std::string SiteXml(const std::string& site, const std::string& keyword) {
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"" + site + "\"><keyword>" +
           G(keyword) + "</keyword></Site></WebSites>";
}

// A result page in UTF-8 text: a long head with styles and scripts, navigation, related
// searches and a footer around `middle`, the part the expressions look for. Nothing in
// the surroundings is a link that opens in a new window, as on the engines' own pages.
std::string PageText(const std::string& middle) {
    std::string head = "<!DOCTYPE html><html><head><title>足球_搜索结果</title><style>";
    for (int i = 0; i < 120; ++i)
        head += ".c" + std::to_string(i) + "{margin:0 " + std::to_string(i % 7) + "px;color:#333;font:13px arial}\n";
    head += "</style><script>var conf={\"q\":\"足球\",\"tn\":\"web\",\"rsv\":[";
    for (int i = 0; i < 300; ++i)
        head += std::to_string(i * 7919 % 10007) + ",";
    head += "0]};</script></head><body><div id=\"nav\">";
    for (const char* n : {"网页", "新闻", "贴吧", "知道", "音乐", "图片", "视频", "地图", "文库", "更多"})
        head += "<a href=\"/nav?tab=" + std::to_string(head.size()) + "\" class=\"c1\">" + n + "</a> ";
    head += "</div><div id=\"content\">";
    std::string foot = "</div><div id=\"rs\"><h3>相关搜索</h3><table>";
    for (int i = 0; i < 150; ++i)
        foot += "<tr><td><a href=\"/s?rs=" + std::to_string(i) + "\">足球比赛直播第" + std::to_string(i) +
                "场</a></td><td>中超联赛积分榜与赛程安排，球队阵容，转会新闻</td></tr>\n";
    foot += "</table></div><div id=\"foot\">帮助 | 举报 | 用户反馈 &copy;2024 使用前必读 意见反馈</div></body></html>";
    return head + middle + foot;
}

std::string ResultsMiddle(const std::vector<std::string>& links) {
    std::string middle;
    int i = 0;
    for (const std::string& link : links) {
        ++i;
        middle += "<div class=\"result c" + std::to_string(i) + "\"><h3 class=\"t\"><a href=\"" + link +
                  "\" target=\"_blank\">第" + std::to_string(i) + "条结果的标题</a></h3><div class=\"abs\">" +
                  "这是一段摘要文字，介绍网页的主要内容，包含关键字足球。</div></div>\n";
    }
    return middle;
}

// The ten ordinary links of a result page: every one differs from every other.
std::vector<std::string> OrdinaryLinks(int page) {
    std::vector<std::string> links;
    for (int i = 1; i <= 10; ++i)
        links.push_back("http://www.site" + std::to_string((page - 1) * 10 + i) + ".com/page");
    return links;
}

// engine name -> value, from the lines of a history file.
std::map<std::string, std::string> ValuesByEngine(const std::filesystem::path& file) {
    std::map<std::string, std::string> values;
    for (const std::string& line : ReadHistoryLines(file)) {
        if (line.size() < 20)
            continue;
        const std::string rest = line.substr(20); // after the stamp and its bar
        const size_t bar = rest.find('|');
        if (bar != std::string::npos)
            values[rest.substr(0, bar)] = rest.substr(bar + 1);
    }
    return values;
}

std::string Field(const std::map<std::string, std::string>& values, const std::string& engine) {
    auto it = values.find(engine);
    return it == values.end() ? "<no line>" : it->second;
}

int PageParam(const httplib::Request& req) {
    return req.has_param("pn") ? std::stoi(req.get_param_value("pn")) / 10 + 1 : 1;
}

// ---- character sets ----

struct CharsetCase {
    std::string engine;
    std::string charset;  // as the catalogue holds it
    bool utf8Page;        // the engine's pages are UTF-8, else GBK
    bool malformed;       // a stray byte that no UTF-8 sequence can hold, far from the counts
    std::string keywordInUrl;
    std::string count, links, rank;
};

TEST(ProductPathTest, EachCharsetGivesTheCountsAndTheRankThePageStates) {
    const std::string gbkKeyword = G("足球");
    const std::vector<CharsetCase> cases = {
        {"Gb", "GB2312", false, false, "q=%D7%E3%C7%F2", "1230000", "5678", "13|2"},
        {"GbkUpper", "GBK", false, false, "q=" + gbkKeyword, "1230000", "5678", "13|2"},
        {"GbkLower", "gbk", false, false, "q=" + gbkKeyword, "1230000", "5678", "13|2"},
        {"Utf8", "UTF-8", true, false, "q=%E8%B6%B3%E7%90%83", "470229", "5678", "13|2"},
        {"Utf8Lower", "utf-8", true, false, "q=%E8%B6%B3%E7%90%83", "470229", "5678", "13|2"},
        // A page holding one malformed sequence converts to nothing: no count and no rank
        // is taken from it, and its queries fail rather than write 0.
        {"Utf8Broken", "UTF-8", true, true, "q=%E8%B6%B3%E7%90%83", "<no line>", "<no line>", "<no line>"},
    };

    // As large as real pages, so that the conversion and the expressions read them whole.
    ASSERT_GT(PageText(ResultsMiddle(OrdinaryLinks(1))).size(), 20000u);

    test::TestServer server;
    std::vector<EngineXml> engines;
    for (const CharsetCase& c : cases) {
        const auto encode = [c](const std::string& utf8Text) {
            std::string page = c.utf8Page ? utf8Text : G(utf8Text);
            if (c.malformed)
                page.insert(page.size() / 3, "<!-- ad \xC3\x28 -->");
            return page;
        };
        const std::string contentType =
            std::string("text/html; charset=") + (c.utf8Page ? "utf-8" : c.charset == "GB2312" ? "gb2312" : "gbk");
        const std::string countText = c.utf8Page ? "<div class=\"nums\">百度为您找到相关结果约470,229个结果</div>"
                                                 : "<div class=\"nums\">找到相关网页约1,230,000篇，用时0.21秒</div>";
        server.Serve("/" + c.engine + "/site", encode(PageText(countText)), contentType);
        server.Serve("/" + c.engine + "/link", encode(PageText("<div class=\"nums\">反向链接约5,678条</div>")),
                     contentType);
        server.Get("/" + c.engine + "/kw", [encode, contentType](const httplib::Request& req, httplib::Response& res) {
            const int page = PageParam(req);
            std::vector<std::string> links = OrdinaryLinks(page);
            if (page == 2)
                links[2] = "http://www.b.com/index.html";
            res.set_content(encode(PageText(ResultsMiddle(links))), contentType);
        });
        engines.push_back({c.engine, c.charset, server.Url("/" + c.engine + "/site?q=site:{$SITE}"), c.utf8Page ? kUtf8CountExpr : kGbkCountExpr,
                           server.Url("/" + c.engine + "/link?q=link:{$SITE}"), kBacklinkExpr,
                           server.Url("/" + c.engine + "/kw?pn={$COUNT}&q={$KEYWORD}"), 2});
    }
    TempDir ws;
    ws.Write("se.xml", CatalogueXml(engines));
    ws.Write("site.xml", SiteXml("b.com", "足球"));

    const test::CliResult r = RunCollect(ws, "--all-engines --site b.com --keyword b.com 足球");
    ASSERT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("queries started: 18, lines written: 15, queries failed: 3"), std::string::npos) << r.out;

    const std::vector<test::ReceivedRequest> requests = server.Requests();
    const auto counts = ValuesByEngine(ws / "data" / "S_b.com.dat");
    const auto backlinks = ValuesByEngine(ws / "data" / "L_b.com.dat");
    const auto ranks = ValuesByEngine(ws / "data" / "K_b.com_足球.dat");
    for (const CharsetCase& c : cases) {
        SCOPED_TRACE(c.engine + " (" + c.charset + ")");
        EXPECT_EQ(Field(counts, c.engine), c.count);
        EXPECT_EQ(Field(backlinks, c.engine), c.links);
        EXPECT_EQ(Field(ranks, c.engine), c.rank);
        size_t keywordPages = 0;
        for (const test::ReceivedRequest& q : requests) {
            if (q.path == "/" + c.engine + "/kw") {
                ++keywordPages;
                EXPECT_NE(q.target.find(c.keywordInUrl), std::string::npos) << q.target;
            }
        }
        // Not found on the first page, found on the second: two pages, but the broken
        // one fails on its first.
        EXPECT_EQ(keywordPages, c.malformed ? 1u : 2u);
    }
}

// ---- the rank scan ----

struct Replace {
    int page, position; // both 1-based
    std::string link;
};

struct RankCase {
    std::string engine;
    std::string why;
    std::vector<Replace> links; // in place of the ordinary links
    std::string rank;
    size_t pagesFetched;
};

TEST(ProductPathTest, TheRankScanStripsWwwAndComparesLinksIgnoringCase) {
    // The site is www.b.com: the host looked for in the links is b.com, case-sensitively,
    // among the distinct links, which are told apart ignoring letter case.
    const std::vector<RankCase> cases = {
        {"SubDomain", "a link on another sub-domain of the site without www. ranks",
         {{1, 4, "http://news.b.com/a"}}, "4|1", 1},
        {"Capitals", "the host in capitals is not the site",
         {{1, 3, "http://WWW.B.COM/a"}, {2, 5, "http://b.com/a"}}, "15|2", 2},
        {"CaseVariants", "links that differ only in letter case count once, across pages too",
         {{1, 6, "HTTP://WWW.SITE2.COM/PAGE"}, {1, 9, "http://www.Site5.com/page"}, {2, 1, "http://WWW.site10.com/page"},
          {2, 4, "http://www.b.com/x"}},
         "11|2", 2},
        {"FirstSpelling", "a link first seen in capitals keeps that spelling, so its lower-case repeat does not rank",
         {{1, 2, "http://B.com/x"}, {2, 1, "http://b.com/x"}, {2, 4, "http://b.com/y"}}, "13|2", 2},
        {"Repeats", "links an engine repeats from the page before count once",
         {{2, 1, "http://www.site8.com/page"}, {2, 2, "http://www.site9.com/page"}, {2, 3, "http://www.site10.com/page"},
          {2, 5, "http://www.b.com/"}},
         "12|2", 2},
        {"Absent", "not on any of the pages", {}, "0|0", 3},
    };

    test::TestServer server;
    std::vector<EngineXml> engines;
    for (const RankCase& c : cases) {
        server.Get("/" + c.engine + "/kw", [c](const httplib::Request& req, httplib::Response& res) {
            const int page = PageParam(req);
            std::vector<std::string> links = OrdinaryLinks(page);
            for (const Replace& r : c.links)
                if (r.page == page)
                    links[r.position - 1] = r.link;
            res.set_content(G(PageText(ResultsMiddle(links))), "text/html; charset=gb2312");
        });
        engines.push_back({c.engine, "GB2312", server.Url("/status/500"), kGbkCountExpr, server.Url("/status/500"),
                           kBacklinkExpr, server.Url("/" + c.engine + "/kw?pn={$COUNT}&q={$KEYWORD}"), 3});
    }
    TempDir ws;
    ws.Write("se.xml", CatalogueXml(engines));
    ws.Write("site.xml", SiteXml("www.b.com", "足球"));

    const test::CliResult r = RunCollect(ws, "--all-engines --keyword www.b.com 足球");
    ASSERT_EQ(r.status, 0) << r.out;

    const auto ranks = ValuesByEngine(ws / "data" / "K_www.b.com_足球.dat");
    const std::vector<test::ReceivedRequest> requests = server.Requests();
    for (const RankCase& c : cases) {
        SCOPED_TRACE(c.engine + ": " + c.why);
        EXPECT_EQ(Field(ranks, c.engine), c.rank);
        size_t fetched = 0;
        for (const test::ReceivedRequest& q : requests)
            fetched += q.path == "/" + c.engine + "/kw";
        EXPECT_EQ(fetched, c.pagesFetched);
    }
}

// ---- politeness of one query ----

TEST(ProductPathTest, AKeywordQueryAsksForTheNextPageASecondAfterThePageBefore) {
    test::TestServer server;
    std::mutex mutex;
    std::vector<Clock::time_point> asked, answered;
    server.Get("/paced/kw", [&](const httplib::Request& req, httplib::Response& res) {
        const Clock::time_point arrived = Clock::now();
        res.set_content(G(PageText(ResultsMiddle(OrdinaryLinks(PageParam(req))))), "text/html; charset=gb2312");
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back(arrived);
        answered.push_back(Clock::now());
    });
    TempDir ws;
    ws.Write("se.xml", CatalogueXml({{"Paced", "GB2312", server.Url("/status/500"), kGbkCountExpr,
                                      server.Url("/status/500"), kBacklinkExpr,
                                      server.Url("/paced/kw?pn={$COUNT}&q={$KEYWORD}"), 4}}));
    ws.Write("site.xml", SiteXml("b.com", "足球"));

    const test::CliResult r = RunCollect(ws, "--all-engines --keyword b.com 足球");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Field(ValuesByEngine(ws / "data" / "K_b.com_足球.dat"), "Paced"), "0|0");

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(asked.size(), 4u);
    for (size_t i = 1; i < asked.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(asked[i] - answered[i - 1]);
        EXPECT_GE(gap.count(), 900) << "page " << i + 1 << " asked for " << gap.count()
                                    << " ms after page " << i << " was answered";
    }
}

} // namespace
} // namespace morvane
