// A keyword query's work on one result page, apart from fetching it (the page scan and
// the rank rule, as the query runs them): the distinct links of a page with 30,000 of
// them, and the match loop of an expression whose every next match scans the rest of a
// 400 KB page.
#include "query/resultpage.h"
#include "regex/regexpr.h"
#include "text/textutil.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace morvane;

// The link expression of the demo engines.
const char* kLinkExpr = "href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&]+\\starget=\"_blank\"";

std::string LinksPage(int n) {
    std::string page = "<html><body>";
    for (int k = 1; k <= n; ++k)
        page += "<a href=\"http://www.site" + std::to_string(k) + ".com/page\" target=\"_blank\">r</a>\n";
    return page + "</body></html>";
}

// Text with many "a" and never an "x" or a "b": "a[^x]*b" has to read to the end of the
// page before each "a" can be taken alone.
std::string RescanPage(size_t bytes) {
    const std::string piece = "<p>a data item and a caption, a long line of plain words on a page</p>\n";
    std::string page;
    while (page.size() < bytes)
        page += piece;
    page.resize(bytes);
    return page;
}

void BM_DistinctLinksOfOnePage(benchmark::State& state) {
    const std::string page = LinksPage(30000);
    RegExpr re(kLinkExpr);
    for (auto _ : state) {
        LinkList links;
        // Above the per-page cap, to measure the de-duplication of all 30,000.
        const size_t rank = RankAmong(links, ExtractMatches(re, page, true, 30000), "www.absent.org");
        if (links.size() != 30000 || rank != 0)
            state.SkipWithError("wrong link count");
        benchmark::DoNotOptimize(links.size());
    }
    state.counters["links"] = 30000;
}
BENCHMARK(BM_DistinctLinksOfOnePage)->Unit(benchmark::kMillisecond);

// The de-duplication alone, over the page's 30,000 matches taken once.
void BM_LinkListAdd30000(benchmark::State& state) {
    const std::string page = LinksPage(30000);
    RegExpr re(kLinkExpr);
    PageMatches m = ExtractMatches(re, page, true, 30000);
    for (auto _ : state) {
        LinkList links;
        for (const std::string& l : m.Matches)
            links.Add(l);
        benchmark::DoNotOptimize(links.size());
    }
}
BENCHMARK(BM_LinkListAdd30000)->Unit(benchmark::kMillisecond);

// What the list did before: every new link compared with every listed one.
void BM_LinearScanDedup30000(benchmark::State& state) {
    const std::string page = LinksPage(30000);
    RegExpr re(kLinkExpr);
    PageMatches m = ExtractMatches(re, page, true, 30000);
    for (auto _ : state) {
        std::vector<std::string> links;
        for (const std::string& l : m.Matches) {
            bool known = false;
            for (const std::string& k : links)
                if (SameTextAscii(k, l)) {
                    known = true;
                    break;
                }
            if (!known)
                links.push_back(l);
        }
        benchmark::DoNotOptimize(links.size());
    }
}
BENCHMARK(BM_LinearScanDedup30000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The match loop over a 400 KB page as a keyword query runs it: stopped at the cap.
void BM_RescanningExpressionCapped(benchmark::State& state) {
    const std::string page = RescanPage(400 * 1024);
    RegExpr re("a[^x]*b|a");
    for (auto _ : state) {
        LinkList links;
        const PageMatches m = ExtractMatches(re, page, true, kMaxMatchesPerPage);
        if (!m.Capped || RankAmong(links, m, "host.com") != 0)
            state.SkipWithError("expected the cap");
        benchmark::DoNotOptimize(m.Matches.size());
    }
    state.counters["matches"] = static_cast<double>(kMaxMatchesPerPage);
}
BENCHMARK(BM_RescanningExpressionCapped)->Unit(benchmark::kMillisecond)->Iterations(3);

// An ordinary result page of 400 KB under the link expression, for scale.
void BM_LinkExpressionOver400KB(benchmark::State& state) {
    std::string page = LinksPage(5000);
    page.resize(400 * 1024, ' ');
    RegExpr re(kLinkExpr);
    for (auto _ : state) {
        LinkList links;
        benchmark::DoNotOptimize(RankAmong(links, ExtractMatches(re, page, true, kMaxMatchesPerPage), "www.absent.org"));
    }
}
BENCHMARK(BM_LinkExpressionOver400KB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
