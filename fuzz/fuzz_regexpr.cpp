// An engine expression (from se.xml or the wizard) over a result page, the way a query
// reads a count or ranks a site: the query itself, its pages fetched from a server on
// 127.0.0.1, next to the page scan and a plain reading of the match loop; and the
// tree's name rules.
#include "errors.h"
#include "fuzz_support.h"
#include "data/proxy.h"
#include "query/pagecheck.h"
#include "query/query.h"
#include "query/resultpage.h"
#include "regex/namerules.h"
#include "regex/regexpr.h"
#include "text/codepage.h"
#include "text/textutil.h"

#include <cstdio>
#include <memory>
#include <optional>

using namespace morvane;

namespace {

// The match loop as the dialect describes it, checked match by match.
void CheckMatchLoop(RegExpr& re, std::string_view page) {
    size_t lastPos = 0, lastEnd = 0;
    bool first = true;
    for (bool ok = re.Exec(page); ok; ok = re.ExecNext()) {
        const size_t pos = re.MatchPos();
        if (pos > page.size() || re.MatchLen() > page.size() - pos)
            fuzz::Fail("a match lies outside the page");
        // Each next match starts behind the last one, a character further after an empty one.
        if (!first && (pos < lastEnd || (lastPos == lastEnd && pos == lastPos)))
            fuzz::Fail("the match loop does not move on");
        if (re.Match(0) != page.substr(pos, re.MatchLen()))
            fuzz::Fail("the match text is not the page's text at the match");
        first = false;
        lastPos = pos;
        lastEnd = pos + re.MatchLen();
    }
}

// The page scan and the rank rule over one page next to the plain reading of it: a list
// compared link by link, ignoring ASCII case. Returns the rank; capped: the page was left
// unread beyond maxMatches and the host was not among them.
size_t CheckScan(RegExpr& re, std::string_view page, std::string_view host, size_t maxMatches, LinkList& links,
                 std::vector<std::string>& plain, bool& capped) {
    const PageMatches m = ExtractMatches(re, page, true, maxMatches);
    const size_t rank = RankAmong(links, m, host);
    capped = m.Capped && rank == 0;
    size_t matches = 0, expectedRank = 0;
    bool expectedCapped = false;
    for (bool ok = re.Exec(page); ok; ok = re.ExecNext()) {
        if (matches == maxMatches) {
            expectedCapped = true;
            break;
        }
        ++matches;
        const std::string link = re.Match(0);
        bool known = false;
        for (const std::string& l : plain)
            known = known || SameTextAscii(l, link);
        if (known)
            continue;
        plain.push_back(link);
        if (link.find(host) != std::string::npos) {
            expectedRank = plain.size();
            break;
        }
    }
    if (rank != expectedRank || capped != expectedCapped ||
        (expectedRank == 0 && m.Matches.size() != matches))
        fuzz::Fail("the page scan ranks otherwise than a plain reading of the page");
    if (links.size() != plain.size())
        fuzz::Fail("the page scan keeps other links than a plain reading of the page");
    for (size_t i = 0; i < plain.size(); ++i)
        if (links[i] != plain[i])
            fuzz::Fail("the page scan keeps other links than a plain reading of the page");
    return rank;
}

fuzz::PageServer& Server() {
    static fuzz::PageServer server;
    return server;
}

// The query's fetches from the server, one after the other on this thread, without pauses.
class ServerIo : public QueryIo {
public:
    ServerIo() {
        m_fetcher.ConnectTimeoutMs = 5000;
        m_fetcher.ReadTimeoutMs = 5000;
        m_fetcher.TotalTimeoutMs = 10000;
    }
    void StartPage(const std::string& url, const PageReading& how, PageDone done) override {
        Matches m;
        try {
            m = std::make_shared<const PageMatches>(
                ReadPage(how, url, {m_fetcher.FetchPage(url, ProxySettings()), url, 200}));
        } catch (const EHttpError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            fuzz::Fail("a page of the server on 127.0.0.1 did not arrive");
        } catch (...) {
            done(nullptr, std::current_exception());
            return;
        }
        done(std::move(m), nullptr);
    }
    void StartPause(int, std::function<void()> done) override { done(); }
    bool Stopped() const override { return false; }

private:
    PageFetcher m_fetcher;
};

// The query's coroutine run to its end here.
QueryOutcome RunHere(const QueryAsked& q) {
    ServerIo io;
    std::optional<QueryOutcome> outcome;
    QueryTask task = RunQuery(q, io);
    task.Start([&](QueryOutcome o) { outcome = std::move(o); });
    if (!outcome)
        fuzz::Fail("the query did not end on pages that all arrived");
    return *outcome;
}

// What the query makes of a page on which its expression found nothing (page judged as
// the query judges it: the address it asked for, the page as fetched and as read).
EmptyPage Judged(const QueryAsked& q, size_t page, const std::string& raw, const std::string& read) {
    const std::string url = PageUrls(q).at(page);
    const bool malformed = IsUtf8Charset(q.Charset) && read.empty() && !raw.empty();
    return CheckEmptyPage(RulesFor(q), url, url, read, raw, malformed);
}

void RunQueries(std::string_view expr, std::string_view site, std::string_view charset,
                const std::vector<std::string>& pages, const std::vector<std::string>& read) {
    QueryAsked q;
    q.Expr = std::string(expr);
    q.Charset = std::string(charset);
    q.Site = std::string(site);
    q.Keyword = Gbk("关键字");
    {
        q.Kind = QueryAsked::kCount;
        // The site only goes into the address, which is not what this target looks at.
        q.Url = Server().Base() + "/count?site={$SITE}#top";
        const QueryOutcome count = RunHere(q);
        RegExpr re{std::string(expr)};
        const bool matched = re.Exec(read[0]);
        const std::string expected = matched ? DigitsOnly(re.Match(0)) : "0";
        const EmptyPage empty = matched ? EmptyPage() : Judged(q, 0, pages[0], read[0]);
        if (empty.What != EmptyPage::Kind::NoResults) {
            if (count.Ok || count.Reason != empty.Reason)
                fuzz::Fail("the count query does not fail with the verdict on a page without a match");
        } else {
            if (!count.Ok)
                fuzz::Fail("the count query fails on a page that arrived");
            if (count.Value != expected)
                fuzz::Fail("the count query reads another count than the expression's first match");
        }
    }

    q.Kind = QueryAsked::kKeyword;
    q.Url = Server().Base() + "/page{$INDEX}?q={$KEYWORD}&start={$COUNT}";
    q.Pages = static_cast<int32_t>(pages.size());
    const std::string host = StripWww(site);
    std::string expected = "0|0";
    bool tooMany = false;
    // The failure a page without a match ends the query with: a block on any page, an
    // unrecognised page unless it follows a first page that matched.
    std::string judged;
    {
        RegExpr re{std::string(expr)};
        LinkList links;
        std::vector<std::string> plain;
        bool firstMatched = false;
        for (size_t p = 0; p < read.size(); ++p) {
            const bool matched = re.Exec(read[p]);
            if (p == 0)
                firstMatched = matched;
            if (!matched) {
                const EmptyPage empty = Judged(q, p, pages[p], read[p]);
                if (empty.What == EmptyPage::Kind::Blocked ||
                    (empty.What == EmptyPage::Kind::Unrecognised && !firstMatched)) {
                    judged = empty.Reason;
                    break;
                }
            }
            bool capped = false;
            if (const size_t rank = CheckScan(re, read[p], host, kMaxMatchesPerPage, links, plain, capped)) {
                expected = std::to_string(rank) + "|" + std::to_string(p + 1);
                break;
            }
            if (capped) {
                tooMany = true;
                break;
            }
        }
    }
    const QueryOutcome rank = RunHere(q);
    if (!judged.empty()) {
        if (rank.Ok || rank.Reason != judged)
            fuzz::Fail("the keyword query does not fail with the verdict on a page without a match");
        return;
    }
    if (!rank.Ok) {
        if (!tooMany)
            fuzz::Fail("the keyword query fails on pages the page scan ranks");
        return;
    }
    if (tooMany)
        fuzz::Fail("the keyword query ranks where the page scan stops at too many matches");
    if (rank.Value != expected)
        fuzz::Fail("the keyword query ranks otherwise than the page scan");
}

// The count and the rank as the query takes them from the fetched pages, next to the
// page scan of the same pages.
void CheckQueries(std::string_view expr, std::string_view site, std::string_view charset,
                  const std::vector<std::string>& pages) {
    std::vector<std::pair<std::string, std::string>> bodies{{"/count", pages[0]}};
    for (size_t p = 0; p < pages.size(); ++p)
        bodies.emplace_back("/page" + std::to_string(p + 1), pages[p]);
    Server().Serve(std::move(bodies));

    // What the query reads is the page after its conversion, as the engine's charset asks.
    std::vector<std::string> read;
    for (const std::string& body : pages)
        read.push_back(IsUtf8Charset(charset) ? ConvertUtf8Page(body) : body);

    RunQueries(expr, site, charset, pages, read);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // expression NUL page NUL host [NUL second page [NUL the engine's charset]]
    const auto parts = fuzz::SplitParts(fuzz::AsText(data, size), 5);
    const std::string_view expr = parts[0], page = parts[1];
    const std::string_view host = parts[2].empty() ? std::string_view("example.com") : parts[2];
    (void)IsSiteName(page);
    (void)IsValidFileName(page);
    try {
        RegExpr re(expr);
        CheckMatchLoop(re, page);
        // Two pages of one query share the list; a small cap shows the capped path too.
        LinkList links;
        std::vector<std::string> plain;
        bool capped = false;
        CheckScan(re, page, host, kMaxMatchesPerPage, links, plain, capped);
        CheckScan(re, page.substr(page.size() / 2), host, 3, links, plain, capped);
    } catch (const ERegExprError&) {
        return 0;
    }
    std::vector<std::string> pages{std::string(page)};
    if (!parts[3].empty())
        pages.emplace_back(parts[3]);
    CheckQueries(expr, host, parts[4].empty() ? std::string_view("GB2312") : parts[4], pages);
    return 0;
}
