#include "data/history.h"
#include "data/workspace.h"
#include "errors.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace morvane {
namespace {

using test::G;
using Lines = std::vector<std::string>;

TEST(HistoryNames, PrefixesAndTheSiteKeywordCollision) {
    EXPECT_EQ(SiteHistoryName("example.com"), "S_example.com.dat");
    EXPECT_EQ(LinkHistoryName("example.com"), "L_example.com.dat");
    EXPECT_EQ(KeywordHistoryName("example.com", G("足球")), "K_example.com_" + G("足球") + ".dat");
    // Names are not escaped, so these two tree nodes share one rank file.
    EXPECT_EQ(KeywordHistoryName("a_b", "c"), KeywordHistoryName("a", "b_c"));
    EXPECT_EQ(KeywordHistoryName("a_b", "c"), "K_a_b_c.dat");
}

TEST(HistoryNames, GbkNameLandsOnDiskAsUtf8) {
    test::TempDir dir;
    fs::path file = DataFilePath(dir.path(), SiteHistoryName(G("站点")));
    AppendHistoryLine(file, "x");
    EXPECT_TRUE(fs::exists(dir.path() / fs::u8path("S_站点.dat")));
}

struct LinesCase {
    const char* name;
    std::string text;
    Lines lines;
};

TEST(HistoryLines, LineEnds) {
    const LinesCase cases[] = {
        {"empty text", "", {}},
        {"no final break", "a", {"a"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR", "a\rb\r", {"a", "b"}},
        {"last line without break", "a\r\nb", {"a", "b"}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
        {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
        {"lone break", "\r\n", {""}},
        {"empty lines kept", "\r\n\n\r", {"", "", ""}},
        {"mixed", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"blanks are not breaks", " a \t\r\n", {" a \t"}},
        {"break after a long line", std::string(20, 'x') + "\n" + std::string(9, 'y'),
         {std::string(20, 'x'), std::string(9, 'y')}},
    };
    for (const LinesCase& c : cases) {
        EXPECT_EQ(SplitLines(c.text), c.lines) << c.name;
        std::vector<std::string_view> views = SplitLineViews(c.text);
        EXPECT_EQ(Lines(views.begin(), views.end()), c.lines) << c.name << " (views)";
    }
}

TEST(HistoryLines, ReadsAFileAsItStands) {
    test::TempDir dir;
    std::string stamp = "2026-12-20_10:00:00|";
    fs::path file = dir.Write("S_x.dat", stamp + G("百度") + "|5\r\n" + stamp + "Google|7\n" + stamp + "Bing|");
    EXPECT_EQ(ReadHistoryLines(file), (Lines{stamp + G("百度") + "|5", stamp + "Google|7", stamp + "Bing|"}));
    EXPECT_TRUE(ReadHistoryLines(dir.Write("empty.dat", "")).empty());
    EXPECT_THROW(ReadHistoryLines(dir / "missing.dat"), EInOutError);
}

struct FieldsCase {
    const char* name;
    std::string line;
    Lines fields;
};

TEST(HistoryFields, SplittingRule) {
    const std::string stamp = "2026-12-20_10:00:00";
    const FieldsCase cases[] = {
        {"count line", stamp + "|Google|1230000", {stamp, "Google", "1230000"}},
        {"rank line", stamp + "|Google|12|2", {stamp, "Google", "12", "2"}},
        {"not found", stamp + "|Google|0|0", {stamp, "Google", "0", "0"}},
        {"match without digits ends in an empty field", stamp + "|Google|", {stamp, "Google", ""}},
        {"GBK engine", G("2026-12-20_10:00:00|百度|300"), {stamp, G("百度"), "300"}},
        {"blanks around bars belong to no field", "a | b\t|  c", {"a", "b", "c"}},
        {"a space splits an engine name", stamp + "|My Engine|5", {stamp, "My", "Engine", "5"}},
        {"runs of blanks and control chars separate", "a \t\x1f b", {"a", "b"}},
        {"leading blanks skipped", "  \t a|b", {"a", "b"}},
        {"empty line", "", {}},
        {"blank line", " \t ", {}},
        {"two bars enclose an empty field", "a||b", {"a", "", "b"}},
        {"leading bar", "|a", {"", "a"}},
        {"bar at the very end", "a|", {"a", ""}},
        {"blank after a final bar adds nothing", "a| ", {"a"}},
        {"blank before a final bar", "a |", {"a", ""}},
        {"quoted field keeps bars and blanks", "\"a | b\"|c", {"a | b", "c"}},
        {"doubled quotes", "\"say \"\"hi\"\"\"|x", {"say \"hi\"", "x"}},
        {"empty quoted field", "\"\"|x", {"", "x"}},
        {"scan continues after the closing quote", "\"ab\"cd|x", {"ab", "cd", "x"}},
        {"quote inside a field is ordinary", "ab\"cd|x", {"ab\"cd", "x"}},
        {"unclosed quote runs to the end", "\"ab|cd", {"ab|cd"}},
        {"NUL ends the line", std::string("a|b\0|c", 6), {"a", "b"}},
        {"NUL ends a long line", std::string("abcdefghijk\0|c", 14), {"abcdefghijk"}},
        {"NUL ends a quoted field", std::string("\"ab\0c\"|d", 8), {"ab"}},
        {"a bar before a NUL ends the line", std::string("a|\0b", 4), {"a", ""}},
        {"GBK trail byte 0x7C is no separator", stamp + "|\x81\x7C|5", {stamp, "\x81\x7C", "5"}},
        {"GBK char with trail 0x7C inside a field", "a\x81\x7C" "b|c", {"a\x81\x7C" "b", "c"}},
        {"lone lead byte before a blank", "\x81 x", {"\x81", "x"}},
        {"lone lead byte at the end", "a\x81", {"a\x81"}},
        {"lone lead byte ending a long line", "abcdefghij\x81", {"abcdefghij\x81"}},
        {"GBK char ending a long line", "abcdefghij\x81\x7C", {"abcdefghij\x81\x7C"}},
        {"high bytes that lead nothing", "\x80|\xFF", {"\x80", "\xFF"}},
        {"DEL is ordinary", "a\x7f" "b", {"a\x7f" "b"}},
        {"bar deep in a long field", "abcdefghijklmnopq|r", {"abcdefghijklmnopq", "r"}},
        {"trail byte 0x7C deep in a long field", "abcdefghij\x81\x7C" "klmnop|q", {"abcdefghij\x81\x7C" "klmnop", "q"}},
        {"several quoted fields with doubled quotes", "\"a\"\"\"|\"\"\"b\"|\"c\"\"d\"",
         {"a\"", "\"b", "c\"d"}},
    };
    // One splitter for the whole table: nothing of an earlier line may show through.
    HistoryFieldSplitter splitter;
    for (const FieldsCase& c : cases) {
        EXPECT_EQ(SplitHistoryFields(c.line), c.fields) << c.name;
        const std::vector<std::string_view>& views = splitter.Split(c.line);
        EXPECT_EQ(Lines(views.begin(), views.end()), c.fields) << c.name << " (splitter)";
    }
}

} // namespace
} // namespace morvane
