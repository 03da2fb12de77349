// A keyword's result list data/R_<keyword>.dat as its readers take it: the lines, the
// links' escapes, the runs and the rank read back from them, against the rank rule walked
// by hand; the list written back and read again; and the trim at the start of a run.
// Input: the file's bytes, NUL, the site, NUL, one byte: the runs the trim keeps.
#include "data/history.h"
#include "errors.h"
#include "fuzz_support.h"
#include "query/resultlist.h"
#include "text/textutil.h"

#include <set>
#include <string>

using namespace morvane;

namespace {

// The rule as a person applies it: the links in page order, a link already seen (ignoring
// the case of ASCII letters) not counted again, the first new one holding the host ranks.
std::string RankByHand(const ResultRun& run, const std::string& site) {
    const std::string host = site.starts_with("www.") ? site.substr(4) : site;
    std::set<std::string> seen;
    for (size_t p = 0; p < run.Pages.size(); ++p)
        for (const std::string& link : run.Pages[p].Matches) {
            if (!seen.insert(LowerAscii(link)).second)
                continue;
            if (link.find(host) != std::string::npos)
                return std::to_string(seen.size()) + "|" + std::to_string(p + 1);
        }
    return "0|0";
}

std::set<std::string> Stamps(const std::vector<ResultLine>& lines) {
    std::set<std::string> s;
    for (const ResultLine& l : lines)
        s.insert(l.Stamp);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string_view> parts = fuzz::SplitParts(fuzz::AsText(data, size), 3);
    const std::string site(parts[1]);
    const size_t keep = parts[2].empty() ? 0 : static_cast<unsigned char>(parts[2][0]) % 8;
    try {
        const auto file = fuzz::WriteScratch("R_k.dat", parts[0]);
        const std::vector<ResultLine> lines = ReadResultList(file);
        std::string written;
        for (const ResultLine& l : lines) {
            const std::string escaped = EscapeResultLink(l.Link);
            if (escaped.find_first_of("|\r\n") != std::string::npos)
                fuzz::Fail("an escaped link holds a separator");
            if (UnescapeResultLink(escaped) != l.Link)
                fuzz::Fail("a link does not come back from its escape");
        }
        const std::vector<ResultRun> runs = ResultRunsOf(lines);
        for (const ResultRun& run : runs) {
            const std::string rank = RankInRun(run, site);
            if (rank != RankByHand(run, site))
                fuzz::Fail("the rank read back breaks the rank rule");
            for (size_t p = 0; p < run.Pages.size(); ++p)
                if (!run.Pages[p].Matches.empty())
                    written += ResultPageLines(run.Stamp, run.Engine, static_cast<int32_t>(p + 1),
                                               run.Pages[p].Matches) + "\r\n";
        }
        // Written back as a run writes its pages, the list reads as the same runs.
        const std::vector<ResultRun> again = ResultRunsOf(ReadResultList(fuzz::WriteScratch("R_w.dat", written)));
        if (again.size() != runs.size())
            fuzz::Fail("the list written back holds other runs");
        for (size_t i = 0; i < runs.size(); ++i)
            if (again[i].Stamp != runs[i].Stamp || again[i].Engine != runs[i].Engine ||
                RankInRun(again[i], site) != RankInRun(runs[i], site))
                fuzz::Fail("the list written back ranks otherwise");
        // The trim keeps the newest runs and no others.
        const std::set<std::string> before = Stamps(lines);
        TrimResultList(file, keep);
        const std::set<std::string> after = Stamps(ReadResultList(file));
        std::set<std::string> expected;
        for (auto it = before.rbegin(); it != before.rend() && expected.size() < keep; ++it)
            expected.insert(*it);
        if (after != expected)
            fuzz::Fail("the trim kept other runs than the newest");
    } catch (const EMorvane&) {
    }
    return 0;
}
