// data/engines.state: read leniently, written whole, the cool-down's length.
#include "data/cooldown.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::G;

// Expected times are built in the local zone because the stamps in the file are read as local
// time. The results therefore match whatever zone the tests run in. Month and day are given as
// people write them, and the month is shifted here to the zero-based tm_mon.
std::time_t Local(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value lets mktime work out whether daylight saving applies. Zero would claim
    // standard time and could move a summer date by an hour.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST(CoolDownState, OddLinesAreSkippedWithAWarningAndTheRestRead) {
    const std::time_t noon = Local(2026, 5, 1, 12, 30, 0);
    struct Case {
        const char* what;
        std::string text;
        std::vector<EngineCoolDown> want;
        size_t warnings;
    } cases[] = {
        {"plain", "t1|2026-05-01_12:30:00|2\r\n", {{"t1", noon, 2}}, 0},
        {"LF only, no last line end, blank lines", "\n\nt1|2026-05-01_12:30:00|1", {{"t1", noon, 1}}, 0},
        // A GBK Target whose second byte is "|", and one with bars of its own.
        {"bars inside the Target", G("百度") + "\x81|x|2026-05-01_12:30:00|1\r\nhttp://a|b/|2026-05-01_12:30:00|4\r\n",
         {{G("百度") + "\x81|x", noon, 1}, {"http://a|b/", noon, 4}},
         0},
        {"too few fields", "t1|2026-05-01_12:30:00\r\njunk\r\n|\r\n||\r\n", {}, 4},
        {"no Target", "|2026-05-01_12:30:00|1\r\n", {}, 1},
        {"odd stamps", "a|2026-13-01_12:30:00|1\r\nb|2026-05-01 12:30:00|1\r\nc|26-05-01_12:30:00|1\r\nd||1\r\n",
         {}, 4},
        {"odd counts", "a|2026-05-01_12:30:00|0\r\nb|2026-05-01_12:30:00|-1\r\nc|2026-05-01_12:30:00|x\r\n"
                       "d|2026-05-01_12:30:00|\r\ne|2026-05-01_12:30:00|99999999999\r\n",
         {}, 5},
        {"a huge count is held", "t1|2026-05-01_12:30:00|123456789\r\n", {{"t1", noon, 1000}}, 0},
        {"a Target twice keeps its last line", "t1|2026-05-01_12:30:00|1\r\nt1|2026-05-01_12:30:00|3\r\n",
         {{"t1", noon, 3}}, 0},
        {"a line too long among good ones",
         "t1|2026-05-01_12:30:00|1\r\n" + std::string(70000, 'x') + "\r\nt2|2026-05-01_12:30:00|2\r\n",
         {{"t1", noon, 1}, {"t2", noon, 2}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> warnings;
        const std::vector<EngineCoolDown> got = ParseCoolDowns(c.text, &warnings);
        // The loop below indexes both lists, so a difference in size has to end the test here.
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Target, c.want[i].Target);
            EXPECT_EQ(got[i].Until, c.want[i].Until);
            EXPECT_EQ(got[i].Count, c.want[i].Count);
        }
        EXPECT_EQ(warnings.size(), c.warnings);
        for (const std::string& w : warnings)
            EXPECT_NE(w.find(G("engines.state")), std::string::npos) << w;
        // What is read is written back as it reads.
        const std::vector<EngineCoolDown> again = ParseCoolDowns(FormatCoolDowns(got));
        ASSERT_EQ(again.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(again[i].Target == got[i].Target && again[i].Until == got[i].Until &&
                        again[i].Count == got[i].Count);
    }
}

// The length is base times two to the power of count minus one, held at 1440 minutes. With base
// 30, count 6 gives 30 * 32 = 960, and count 7 would give 1920 and is cut to 1440. Count 1000 is
// far beyond what an int can double to, so the limit must take effect before the number overflows.
// A base of 0 stays 0 however high the count.
TEST(CoolDownState, EachBlockedRunInARowDoublesTheLengthUpToADay) {
    struct Case {
        int base, count, minutes;
    } cases[] = {
        {30, 1, 30}, {30, 2, 60}, {30, 3, 120}, {30, 6, 960}, {30, 7, 1440}, {30, 1000, 1440},
        {1, 12, 1440}, {1440, 1, 1440}, {5000, 1, 1440}, {0, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CoolDownMinutes(c.base, c.count), c.minutes) << c.base << " " << c.count;

    const std::time_t now = Local(2026, 5, 1, 12, 0, 0);
    // A null previous entry means the engine was not cooling down, so counting starts at 1.
    EngineCoolDown first = BlockedAgain(nullptr, "t", now, 30);
    EXPECT_EQ(first.Count, 1);
    EXPECT_EQ(first.Until, now + 30 * 60);
    EngineCoolDown second = BlockedAgain(&first, "t", now, 30);
    EXPECT_EQ(second.Count, 2);
    // The second length runs from the time of the new block, not from the end of the first: 12:00
    // plus 60 minutes is 13:00, the time the reason text shows below.
    EXPECT_EQ(second.Until, now + 60 * 60);
    EXPECT_EQ(CoolDownReason(second.Until), G("引擎冷却中（至05-01 13:00）"));
}

// The steps build on one another: two entries are written, then removed one at a time, so each
// check depends on the file the change before it left.
TEST(CoolDownState, ChangedUnderTheLockAndRemovedWhenNothingIsLeft) {
    test::TempDir ws;
    const auto data = ws.path();
    EXPECT_TRUE(LoadCoolDowns(data).empty()); // no file yet
    const std::time_t now = Local(2026, 5, 1, 12, 0, 0);
    ChangeCoolDowns(data, [&](std::vector<EngineCoolDown>& e) {
        e.push_back(BlockedAgain(nullptr, "a", now, 30));
        e.push_back(BlockedAgain(nullptr, "b", now, 30));
        return true;
    });
    // Both stamps are 12:00 plus the base of 30 minutes, and the lines keep the order in which the
    // entries were added.
    EXPECT_EQ(test::ReadAll(CoolDownFile(data)), "a|2026-05-01_12:30:00|1\r\nb|2026-05-01_12:30:00|1\r\n");
    // A reset drops the engine's line, count and all; the last one the file.
    ChangeCoolDowns(data, [](std::vector<EngineCoolDown>& e) { return RemoveCoolDown(e, "a"); });
    EXPECT_EQ(test::ReadAll(CoolDownFile(data)), "b|2026-05-01_12:30:00|1\r\n");
    ChangeCoolDowns(data, [](std::vector<EngineCoolDown>& e) { return RemoveCoolDown(e, "b"); });
    EXPECT_FALSE(std::filesystem::exists(CoolDownFile(data)));
    // A directory in the file's place is an error, not an empty state.
    std::filesystem::create_directory(CoolDownFile(data));
    // If this returned an empty list, a state that can't be read would look the same as no engine
    // cooling down.
    EXPECT_ANY_THROW(LoadCoolDowns(data));
}

} // namespace
} // namespace morvane
