// The progress line of collect in a terminal: its text, and the bytes that rewrite it.
#include "app/progressline.h"

#include <gtest/gtest.h>

namespace morvane::cli {
namespace {

TEST(ProgressLine, TextCountsTheQueriesAndEstimatesTheTimeLeftFromThePaceSoFar) {
    struct Case {
        int64_t done, total, failed;
        double elapsed;
        std::string text;
    } cases[] = {
        // No query ended yet: no pace to estimate from.
        {0, 3000, 0, 5.0, "[0/3000] 0%  失败 0"},
        // 1234 in 17.3 s: 1766 more at that pace take 24.8 s.
        {1234, 3000, 3, 17.3, "[1234/3000] 41%  失败 3  剩余约 0:25"},
        // The share is rounded down: 100% only at the end.
        {2999, 3000, 0, 60.0, "[2999/3000] 99%  失败 0  剩余约 0:00"},
        {3000, 3000, 12, 600.0, "[3000/3000] 100%  失败 12  剩余约 0:00"},
        {1, 4, 0, 100.0, "[1/4] 25%  失败 0  剩余约 5:00"},
        {1, 100, 1, 3600.0, "[1/100] 1%  失败 1  剩余约 99:00:00"},
        {0, 0, 0, 0.0, "[0/0] 100%  失败 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgressText(c.done, c.total, c.failed, c.elapsed), c.text) << c.done << "/" << c.total;
    EXPECT_EQ(DurationText(0), "0:00");
    EXPECT_EQ(DurationText(59), "0:59");
    EXPECT_EQ(DurationText(3599), "59:59");
    EXPECT_EQ(DurationText(3600), "1:00:00");
    EXPECT_EQ(DurationText(-5), "0:00");
}

TEST(ProgressLine, RewritesItselfAndPrintsLinesAboveIt) {
    const std::string rewrite = "\r\x1b[K";
    ProgressLine line;
    // Nothing drawn yet: a line goes out as it is, and there is nothing to erase.
    EXPECT_EQ(line.Above("morvane-cli: warning: x"), "morvane-cli: warning: x\n");
    EXPECT_EQ(line.Clear(), "");
    EXPECT_EQ(line.Show("[0/3] 0%"), rewrite + "[0/3] 0%");
    // The same text again writes nothing.
    EXPECT_EQ(line.Show("[0/3] 0%"), "");
    EXPECT_EQ(line.Show("[1/3] 33%"), rewrite + "[1/3] 33%");
    // A failure takes the line's place and the line is drawn under it.
    EXPECT_EQ(line.Above("failed: E | a.com | HTTP 500"), rewrite + "failed: E | a.com | HTTP 500\n[1/3] 33%");
    EXPECT_EQ(line.Clear(), rewrite);
    EXPECT_EQ(line.Clear(), "");
    // Once erased, the same text is drawn again.
    EXPECT_EQ(line.Show("[1/3] 33%"), rewrite + "[1/3] 33%");
}

} // namespace
} // namespace morvane::cli
