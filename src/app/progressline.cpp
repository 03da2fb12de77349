/*
 * Makes the text of a collection's progress and the byte sequences that keep it on one terminal
 * line. ProgressLine remembers what is on the screen, so the caller must write every returned
 * string, in order.
 */
#include "app/progressline.h"

#include <cmath>
#include <cstdio>

namespace morvane::cli {
namespace {

// Back to the line's start, and everything after it erased.
const char* const kRewrite = "\r\x1b[K";

} // namespace

// Negative times count as zero. 3723 seconds gives 1:02:03, and 42 gives 0:42.
std::string DurationText(int64_t seconds) {
    if (seconds < 0)
        seconds = 0;
    char buf[32];
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return buf;
}

std::string ProgressText(int64_t done, int64_t total, int64_t failed, double elapsedSeconds) {
    // An empty run counts as complete, which also avoids dividing by zero.
    const int64_t percent = total > 0 ? done * 100 / total : 100;
    std::string text = "[" + std::to_string(done) + "/" + std::to_string(total) + "] " + std::to_string(percent) +
                       "%  失败 " + std::to_string(failed);
    if (done > 0 && done <= total && elapsedSeconds >= 0) {
        // With 10 of 40 ended after 30 seconds, 3 seconds each for the 30 left makes 90, shown as
        // 1:30.
        const double left = elapsedSeconds / static_cast<double>(done) * static_cast<double>(total - done);
        text += "  剩余约 " + DurationText(static_cast<int64_t>(std::llround(left)));
    }
    return text;
}

std::string ProgressLine::Show(const std::string& text) {
    if (m_shown && text == m_text)
        return "";
    m_text = text;
    m_shown = true;
    return kRewrite + text;
}

std::string ProgressLine::Above(const std::string& line) {
    if (!m_shown)
        return line + "\n";
    return kRewrite + line + "\n" + m_text;
}

std::string ProgressLine::Clear() {
    if (!m_shown)
        return "";
    // The text is kept, but with the flag down the next Show draws even the same text again.
    m_shown = false;
    return kRewrite;
}

} // namespace morvane::cli
