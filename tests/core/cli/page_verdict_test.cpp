// morvane-cli collect against pages on which the engine's expression finds nothing: a
// verification page or a redirect to another host fails the query as blocked, a page
// that repeats the query is a real empty result (0, or no rank), anything else fails as
// unrecognised. What is checked is what the run leaves: the history bytes, the journal's
// reason and the exit status.
#include "query/journal.h"
#include "support/cli.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::G;
using test::TempDir;

// A run that does not end within two minutes is killed and fails its test.
test::CliResult RunCollect(const std::filesystem::path& ws, const std::string& args) {
    return test::RunCli("--workspace '" + ws.string() + "' collect " + args, "MORVANE_ASSUME_ONLINE=1 timeout -k 5 120");
}

// The keyword expression as se.xml holds it.
const std::string kLinkExprXml = "href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\"";
const std::string kCountExpr = G("找到相关网页约+[\\d\\,\\.]+篇");

// Ten result links of their own for page p, none of them the site's.
std::string ResultLinks(int p) {
    std::string html;
    for (int i = 1; i <= 10; ++i)
        html += "<h3><a href=\"http://www.r" + std::to_string((p - 1) * 10 + i) +
                ".com/page\" target=\"_blank\">result</a></h3>\n";
    return html;
}

// A page (UTF-8 text) around body, with a title that repeats nothing of the query.
std::string Html(const std::string& body) {
    return "<!DOCTYPE html><html><head><title>Search</title></head><body>" + body + "</body></html>";
}

const char* const kVerification = "<title>安全验证</title><div>网络异常，请输入验证码后继续访问</div>";
const std::string kGbkType = "text/html; charset=gb2312";
const std::string kUtf8Type = "text/html; charset=utf-8";

struct Answer {
    std::string body; // bytes as sent
    std::string type = kGbkType;
    std::string redirect; // when set: a 302 to this path on "localhost", the other host
};

struct VerdictCase {
    std::string name;
    std::string charset;
    bool keyword;                        // a keyword query (3 pages), else the site's two counts
    std::string enginesIni;              // the engine's own settings (UTF-8 text), "" for none
    std::function<Answer(int page)> page; // what the engine answers for each page
    std::string value;                   // the history line's value, "" for no line
    std::string reason;                  // the journal's reason (UTF-8), "" for none
    int status;
    size_t pagesAsked;                   // requests of the query (of each count query)
};

TEST(PageVerdictTest, APageWithoutAMatchIsBlockedEmptyOrUnrecognised) {
    const std::string blocked = "被搜索引擎拦截：";
    const std::string unrecognised = "结果页无法识别：表达式没有匹配，页面也不含查询词";
    const auto gbk = [](const std::string& utf8) { return Answer{G(utf8), kGbkType, ""}; };
    const auto utf8 = [](const std::string& text) { return Answer{text, kUtf8Type, ""}; };
    const std::vector<VerdictCase> cases = {
        {"GbkVerification", "GB2312", true, "", [&](int) { return gbk(Html(kVerification)); }, "",
         blocked + "验证码", 3, 1},
        // A UTF-8 verification page answering a GBK engine: the marker is seen in the raw bytes.
        {"Utf8VerificationOnGbkEngine", "GB2312", false, "",
         [&](int) { return utf8(Html("<h1>安全验证</h1>")); }, "", blocked + "安全验证", 3, 1},
        {"Utf8EngineVerification", "UTF-8", true, "",
         [&](int) { return utf8(Html("Our systems noticed Unusual Traffic from your network")); }, "",
         blocked + "unusual traffic", 3, 1},
        {"OffHostRedirect", "GB2312", true, "",
         [&](int) { return Answer{"", kGbkType, "/verify"}; }, "", blocked + "跳转到 localhost", 3, 1},
        {"EngineOwnMarker", "GB2312", true, "[t-E]\r\nMarkers=人机识别|请稍后再试\r\n",
         [&](int) { return gbk(Html("<title>足球</title>请稍后再试")); }, "", blocked + "请稍后再试", 3, 1},
        {"EmptyCount", "GB2312", false, "",
         [&](int) { return gbk(Html("抱歉，没有找到与“site:b.com”相关的网页")); }, "0", "", 0, 1},
        {"EmptyKeyword", "GB2312", true, "",
         [&](int) { return gbk(Html("<title>足球_搜索</title>抱歉，没有找到相关网页")); }, "0|0", "", 0, 3},
        // The engine names its own "no results" text: repeating the query is not enough.
        {"NoResultTextMissing", "GB2312", true, "[t-e]\r\nNoResult=抱歉，没有找到\r\n",
         [&](int) { return gbk(Html("<title>足球_搜索</title><div class=\"new-layout\"></div>")); }, "",
         unrecognised, 3, 1},
        {"NoResultTextPresent", "UTF-8", true, "[T-E]\r\nNoResult=抱歉，没有找到\r\n",
         [&](int) { return utf8(Html("<title>&#36275;&#29699;</title>抱歉，没有找到")); }, "0|0", "", 0, 3},
        {"Neither", "GB2312", false, "", [&](int) { return gbk(Html("<div>welcome</div>")); }, "",
         unrecognised, 3, 1},
        {"MalformedUtf8", "UTF-8", true, "",
         [&](int) { return Answer{Html("足球 \xC3\x28 " + ResultLinks(1)), kUtf8Type, ""}; }, "",
         "结果页无法识别：UTF-8编码有误", 3, 1},
        // After matching pages the results may run out: a page without matches is no failure...
        {"LaterPageEmpty", "GB2312", true, "",
         [&](int p) { return gbk(Html(p < 3 ? ResultLinks(p) : "<div>welcome</div>")); }, "0|0", "", 0, 3},
        // ...unless it is a block.
        {"LaterPageBlocked", "GB2312", true, "",
         [&](int p) { return gbk(Html(p < 3 ? ResultLinks(p) : kVerification)); }, "", blocked + "验证码", 3, 3},
    };

    test::TestServer server;
    server.Serve("/verify", G(Html(kVerification)), kGbkType);
    const std::string otherHost = "http://localhost:" + std::to_string(server.Port());
    for (const VerdictCase& c : cases) {
        server.Get("/" + c.name + "/(site|link|kw)", [&c, otherHost](const httplib::Request& req, httplib::Response& res) {
            const int page = req.has_param("pn") ? std::stoi(req.get_param_value("pn")) / 10 + 1 : 1;
            const Answer a = c.page(page);
            if (!a.redirect.empty())
                res.set_redirect(otherHost + a.redirect, 302);
            else
                res.set_content(a.body, a.type);
        });
    }

    std::vector<TempDir> spaces(cases.size());
    std::vector<std::future<test::CliResult>> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        const VerdictCase& c = cases[i];
        const std::string base = server.Url("/" + c.name);
        spaces[i].Write("se.xml",
                        "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines><Serach Target=\"t-E\"><name>E</name>"
                        "<charset>" + c.charset + "</charset><site><url>" + base + "/site?q=site:{$SITE}</url><regexpr>" +
                        kCountExpr + "</regexpr></site><link><url>" + base + "/link?q=link:{$SITE}</url><regexpr>" +
                        kCountExpr + "</regexpr></link><keyword><url>" + base +
                        "/kw?pn={$COUNT}&amp;q={$KEYWORD}</url><regexpr>" + kLinkExprXml +
                        "</regexpr><page>3</page></keyword></Serach></SearchEngines>");
        spaces[i].Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"b.com\"><keyword>" +
                                        G("足球") + "</keyword></Site></WebSites>");
        if (!c.enginesIni.empty())
            spaces[i].Write("engines.ini", G(c.enginesIni));
        const std::filesystem::path ws = spaces[i].path();
        const std::string args = c.keyword ? "--all-engines --keyword b.com 足球" : "--all-engines --site b.com";
        runs.push_back(std::async(std::launch::async, [ws, args] { return RunCollect(ws, args); }));
    }

    const std::vector<test::ReceivedRequest> requests = [&] {
        for (auto& r : runs)
            r.wait();
        return server.Requests();
    }();
    for (size_t i = 0; i < cases.size(); ++i) {
        const VerdictCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const test::CliResult r = runs[i].get();
        EXPECT_EQ(r.status, c.status) << r.out;

        const std::vector<JournalRun> journal = ReadJournalRuns(spaces[i] / "data" / "runs.log");
        ASSERT_EQ(journal.size(), 1u);
        const size_t queries = c.keyword ? 1 : 2;
        if (c.reason.empty()) {
            EXPECT_EQ(journal[0].Ok, static_cast<int64_t>(queries));
            EXPECT_TRUE(journal[0].Failures.empty());
        } else {
            EXPECT_EQ(journal[0].Ok, 0);
            ASSERT_EQ(journal[0].Failures.size(), queries);
            for (const JournalEntry& f : journal[0].Failures)
                EXPECT_EQ(f.Value, G(c.reason));
        }

        const std::vector<std::string> files =
            c.keyword ? std::vector<std::string>{"K_b.com_足球.dat"} : std::vector<std::string>{"S_b.com.dat", "L_b.com.dat"};
        for (const std::string& f : files) {
            const std::string expected = c.value.empty() ? "" : journal[0].Stamp + "|E|" + c.value + "\r\n";
            EXPECT_EQ(test::ReadAll(spaces[i] / "data" / f), expected) << f;
        }

        size_t asked = 0;
        for (const test::ReceivedRequest& q : requests)
            asked += q.path == "/" + c.name + (c.keyword ? "/kw" : "/site");
        EXPECT_EQ(asked, c.pagesAsked);
    }
}

} // namespace
} // namespace morvane
