// History files holding lines too long to read (a crash, a hand edit, another program's
// output): every reader skips them without holding them whole, and the rewrites of the
// history grid's menu copy them through byte for byte.
#include "data/history.h"
#include "data/historyview.h"
#include "data/lines.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using Lines = std::vector<std::string>;

// A file whose readable lines come between long ones: one within a single read, one
// longer than several reads, and one of exactly the longest length a reader takes.
struct LongLineFile {
    std::string l1 = "2026-12-20_10:00:00|Google|5";
    std::string l2 = "2026-12-20_10:00:00|Baidu|0";
    std::string inOneRead = "2026-12-20_10:00:00|Google|" + std::string(100 * 1024, 'z');
    std::string l3 = "2026-12-20_11:00:00|Google|0";
    std::string overReads = "2026-12-20_11:00:00|Baidu|" + std::string(3 * kLineReadPiece + 5, 'q');
    std::string atLimit;
    std::string l4 = "2026-12-20_12:00:00|Baidu|9";

    LongLineFile() {
        atLimit = "2026-12-20_12:00:00|Google|";
        atLimit += std::string(kMaxLineBytes - atLimit.size(), '7');
    }
    // The file's bytes; the line after the longest one ends in a lone CR.
    std::string Text() const {
        return l1 + "\r\n" + l2 + "\r\n" + inOneRead + "\r\n" + l3 + "\r\n" + overReads + "\r" + atLimit + "\r\n" +
               l4 + "\r\n";
    }
    Lines Readable() const { return {l1, l2, l3, atLimit, l4}; }
};

// Byte for byte, without printing megabytes when they differ.
void ExpectSameBytes(const std::string& got, const std::string& want) {
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "first difference at " << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
}

TEST(HistoryLongLines, EveryReaderSkipsThemAlike) {
    test::TempDir dir;
    const LongLineFile f;
    const fs::path file = dir.Write("S_a.com.dat", f.Text());
    EXPECT_EQ(ReadHistoryLines(file), f.Readable());
    EXPECT_EQ(SplitLines(f.Text()), f.Readable());
    const std::string text = f.Text(); // the views point into it
    std::vector<std::string_view> views = SplitLineViews(text);
    EXPECT_EQ(Lines(views.begin(), views.end()), f.Readable());

    // The window's table: the long lines add no row and no value.
    const std::vector<std::string> engines = {"Google", "Baidu"};
    HistoryTable loaded;
    ASSERT_TRUE(LoadHistoryTable(file, engines, loaded));
    EXPECT_EQ(loaded.Stamps, Lines({"2026-12-20_12:00:00", "2026-12-20_11:00:00", "2026-12-20_10:00:00"}));
    ASSERT_EQ(loaded.Values.size(), 3u);
    EXPECT_EQ(loaded.Values[0], Lines({std::string(kMaxLineBytes - 27, '7'), "9"}));
    EXPECT_EQ(loaded.Values[1], Lines({"0", ""}));
    EXPECT_EQ(loaded.Values[2], Lines({"5", "0"}));
    HistoryTable built;
    BuildHistoryTable(ReadHistoryLines(file), engines, built);
    EXPECT_EQ(built.Stamps, loaded.Stamps);
    EXPECT_EQ(built.Values, loaded.Values);

    // A file of nothing but a long line has no lines.
    const fs::path only = dir.Write("S_b.com.dat", f.overReads);
    EXPECT_TRUE(ReadHistoryLines(only).empty());
    HistoryTable untouched;
    EXPECT_FALSE(LoadHistoryTable(only, engines, untouched));
}

TEST(HistoryLongLines, RewritesCopyThemThroughByteForByte) {
    const LongLineFile f;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> rewrite;
        std::string after;
    };
    const std::vector<Case> cases = {
        // The long line of 11:00 has no row to delete: it stays with the others.
        {"删除当前行", [](const fs::path& p) { DeleteStampLines(p, "2026-12-20_11:00:00"); },
         f.l1 + "\r\n" + f.l2 + "\r\n" + f.inOneRead + "\r\n" + f.overReads + "\r\n" + f.atLimit + "\r\n" + f.l4 +
             "\r\n"},
        {"清除垃圾数据", [](const fs::path& p) { RemoveZeroValueLines(p); },
         f.l1 + "\r\n" + f.inOneRead + "\r\n" + f.overReads + "\r\n" + f.atLimit + "\r\n" + f.l4 + "\r\n"},
        // A change that keeps every line, and one that adds lines after them (the import's).
        {"kept whole", [](const fs::path& p) { RewriteHistory(p, [](Lines lines) { return lines; }); },
         f.l1 + "\r\n" + f.l2 + "\r\n" + f.inOneRead + "\r\n" + f.l3 + "\r\n" + f.overReads + "\r\n" + f.atLimit +
             "\r\n" + f.l4 + "\r\n"},
        {"lines added",
         [](const fs::path& p) {
             RewriteHistory(p, [](Lines lines) {
                 lines.push_back("2026-12-20_13:00:00|Google|1");
                 return lines;
             });
         },
         f.l1 + "\r\n" + f.l2 + "\r\n" + f.inOneRead + "\r\n" + f.l3 + "\r\n" + f.overReads + "\r\n" + f.atLimit +
             "\r\n" + f.l4 + "\r\n2026-12-20_13:00:00|Google|1\r\n"},
        // What a change leaves out goes, long or not.
        {"long lines left out",
         [](const fs::path& p) {
             RewriteHistory(p, [](Lines lines) {
                 std::erase_if(lines, [](const std::string& l) { return IsLongLinePlaceholder(l); });
                 return lines;
             });
         },
         f.l1 + "\r\n" + f.l2 + "\r\n" + f.l3 + "\r\n" + f.atLimit + "\r\n" + f.l4 + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path file = dir.Write("S_a.com.dat", f.Text());
        c.rewrite(file);
        ExpectSameBytes(ReadAll(file), c.after);
    }
}

TEST(HistoryLongLines, AChangeSeesAPlaceholderWhereALongLineStands) {
    test::TempDir dir;
    const LongLineFile f;
    const fs::path file = dir.Write("S_a.com.dat", f.Text());
    Lines seen;
    RewriteHistory(file, [&](Lines lines) {
        seen = lines;
        return lines;
    });
    ASSERT_EQ(seen.size(), 7u);
    for (size_t i : {size_t(2), size_t(4)}) {
        EXPECT_TRUE(IsLongLinePlaceholder(seen[i])) << i;
        EXPECT_LT(seen[i].size(), 100u);
    }
    for (size_t i : {size_t(0), size_t(1), size_t(3), size_t(5), size_t(6)})
        EXPECT_FALSE(IsLongLinePlaceholder(seen[i])) << i;
    // A line of the file can never pass for one.
    EXPECT_FALSE(IsLongLinePlaceholder(std::string("\0long line ", 11)));
    EXPECT_FALSE(IsLongLinePlaceholder(""));
}

} // namespace
} // namespace morvane
