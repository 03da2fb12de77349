#pragma once
// The progress of a collection in a terminal: one line on standard error that rewrites
// itself as queries end, with the lines said during the run (failures, warnings) printed
// above it. The text and the bytes that rewrite it are made here; the caller writes them.
#include <cstdint>
#include <string>

namespace morvane::cli {

// A time left as "0:42", "12:05" or "1:02:03" (minutes and seconds, hours when there are).
std::string DurationText(int64_t seconds);

// "[1234/3000] 41%  失败 3  剩余约 0:42" (UTF-8): the queries ended of those started, the
// share ended (rounded down), the failed ones, and the time left at the pace so far (the
// time elapsed over the queries ended), which is left out until a query has ended.
std::string ProgressText(int64_t done, int64_t total, int64_t failed, double elapsedSeconds);

// The line on the terminal. Each call returns the bytes to write: a carriage return and
// an erase to the end of the line put the new text where the old one was.
class ProgressLine {
public:
    // The line showing text; "" when it shows it already.
    std::string Show(const std::string& text);
    // line (without its end) printed above the progress line, which is drawn again under it.
    std::string Above(const std::string& line);
    // The line erased, for what follows it (the summary); "" when nothing is shown.
    std::string Clear();

private:
    std::string m_text;
    bool m_shown = false;
};

} // namespace morvane::cli
