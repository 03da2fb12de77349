#pragma once
// The result lists a run keeps: every keyword result page a run read (once, however many
// queries shared it) is appended to data/R_<keyword>.dat (ResultListName), one line per
// match of the engine's expression on the page, in the order found, GBK, CR LF:
// stamp|engine|page|position|link, position the match's 1-based place on its page, "%",
// "|", CR and LF in the link written as %25, %7C, %0D and %0A. A line is split at its
// first four "|" only: a link may hold blanks and quotes. The ranks read back from a list
// follow the query's own rule (RankAmong, RankHost).
#include "query/resultpage.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

struct ResultLine {
    std::string Stamp;
    std::string Engine;
    int32_t Page = 0;     // 1-based
    int32_t Position = 0; // 1-based place on the page
    std::string Link;     // as extracted, unescaped
};

std::string EscapeResultLink(std::string_view link);
// The link an escaped one stands for; a "%" not followed by one of the four escapes stays.
std::string UnescapeResultLink(std::string_view text);

// The lines of one page, each ended by CR LF except the last: what one append writes.
std::string ResultPageLines(std::string_view stamp, std::string_view engine, int32_t page,
                            const std::vector<std::string>& matches);

// false for a line that is no list line (fewer than five fields, a page that is not a
// number from 1 to 1000 or a position not one from 1 up, an empty stamp or engine).
bool ParseResultLine(std::string_view line, ResultLine& out);

// The list lines of a file in file order, the lines that do not read left out; a missing
// file has none. EInOutError when it cannot be read.
std::vector<ResultLine> ReadResultList(const fs::path& file);

// The pages one engine's query of one run read, from its list lines: the matches of each
// page in page order (a page missing from the list has none), positions in order.
struct ResultRun {
    std::string Stamp;
    std::string Engine;
    std::vector<PageMatches> Pages; // Pages[i] is page i + 1
};
// The runs of a list, one per stamp and engine, in the order their first line comes.
std::vector<ResultRun> ResultRunsOf(const std::vector<ResultLine>& lines);

// The site's rank in a run as the query finds it: "rank|page", "0|0" when not found.
std::string RankInRun(const ResultRun& run, std::string_view site);

// The runs a list may hold over the kept ones before it is rewritten, so that a list at
// its limit is not rewritten at every run: a tenth of keep, at least 1.
size_t ResultListSlack(size_t keep);

// Keeps the list lines of the last keep runs (the greatest stamps) and drops the older
// ones; a line that is no list line stays. Left as it is, byte for byte, when it holds no
// more than keep + slack runs, or is missing. EInOutError when it cannot be read or
// rewritten.
void TrimResultList(const fs::path& file, size_t keep, size_t slack = 0);

// The trim of a run's start over its keywords' lists (all in one directory): each list
// holding more than keep + slack runs is trimmed to keep. What a list
// held when it was last counted stays in the directory's .results.count (its file, its
// length then, its runs and a hash of its last bytes), so a list that has only grown
// since is read from there on, and one that cannot be over is never read whole. warn
// gets what could not be trimmed (GBK); the others are trimmed all the same.
void TrimResultLists(const std::vector<fs::path>& lists, size_t keep, size_t slack,
                     const std::function<void(const std::string&)>& warn);

} // namespace morvane
