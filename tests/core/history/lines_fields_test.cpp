/*
 * Pins down how history files are named, how their text is cut into lines, and how a line is cut
 * into fields. One table, FieldCases, is run through SplitHistoryFields, a reused
 * HistoryFieldSplitter and HistoryLineReader, so the three have to agree on every case. The
 * reader's lines are held against SplitLines in the same way. Tests on real files cover the name
 * on disk, unchanged bytes, empty and missing files, and reading while the lock is held.
 */
#include "data/history.h"
#include "data/workspace.h"
#include "errors.h"
#include "io/file.h"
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
    // The append creates the file, which puts the converted name on disk for the check below.
    AppendHistoryLine(file, "x");
    EXPECT_TRUE(fs::exists(dir.path() / fs::u8path("S_站点.dat")));
}

struct LinesCase {
    const char* name;
    std::string text;
    Lines lines;
};

// CR LF is one break, while any other pairing is two: in "a\r\r\nb" the first CR ends "a" and the
// CR LF after it ends an empty line. A break at the very end starts no further line, so
// "a\r\nb\r\n" has two lines, not three.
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
        // The views are copied into strings only to compare them with the same expected lines.
        EXPECT_EQ(Lines(views.begin(), views.end()), c.lines) << c.name << " (views)";
    }
}

TEST(HistoryLines, ReadsAFileAsItStands) {
    test::TempDir dir;
    std::string stamp = "2026-12-20_10:00:00|";
    // Three lines with three different ends: CR LF, a lone LF, and none. The engine name must come
    // back in its GBK bytes.
    fs::path file = dir.Write("S_x.dat", stamp + G("百度") + "|5\r\n" + stamp + "Google|7\n" + stamp + "Bing|");
    EXPECT_EQ(ReadHistoryLines(file), (Lines{stamp + G("百度") + "|5", stamp + "Google|7", stamp + "Bing|"}));
    // An existing file without content is an empty history, while a missing one is an error.
    EXPECT_TRUE(ReadHistoryLines(dir.Write("empty.dat", "")).empty());
    EXPECT_THROW(ReadHistoryLines(dir / "missing.dat"), EInOutError);
}

struct FieldsCase {
    const char* name;
    std::string line;
    Lines fields;
};

// A field ends at a bar or at a run of blanks, and a bar after such blanks belongs to the same
// separator. So "a |" ends in an empty field, because the bar comes last, but "a| " does not,
// because the blank after the bar is skipped and nothing is left. A quote opens a quoted field
// only where a field starts. A GBK lead byte takes the next byte with it, even one equal to a bar.
std::vector<FieldsCase> FieldCases() {
    const std::string stamp = "2026-12-20_10:00:00";
    // Texts with a NUL are given their length, since a plain literal would stop there. Some
    // literals are split in two because a hex escape takes every hex digit that follows: "\x7C"
    // followed directly by b would be read as one escape.
    return {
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
}

TEST(HistoryFields, SplittingRule) {
    // One splitter for the whole table: nothing of an earlier line may show through.
    HistoryFieldSplitter splitter;
    for (const FieldsCase& c : FieldCases()) {
        EXPECT_EQ(SplitHistoryFields(c.line), c.fields) << c.name;
        // A field with doubled quotes does not stand in the line as it is returned, so its view
        // cannot simply point into the line. The last case of the table needs three such fields to
        // be valid at once.
        const std::vector<std::string_view>& views = splitter.Split(c.line);
        EXPECT_EQ(Lines(views.begin(), views.end()), c.fields) << c.name << " (splitter)";
    }
}

// Lines of a text with their fields, one by one.
std::vector<std::pair<std::string, Lines>> ReadAll(std::string_view text) {
    std::vector<std::pair<std::string, Lines>> out;
    HistoryLineReader reader(text);
    while (reader.Next()) {
        // Line and Fields describe the line that the last Next reached, so both are copied before
        // the loop moves on.
        const auto& f = reader.Fields();
        out.emplace_back(std::string(reader.Line()), Lines(f.begin(), f.end()));
    }
    return out;
}

// A line is read by whole blocks when enough text follows it, else byte by byte: each
// case stands alone, first in a long text and last in it.
TEST(HistoryLineReader, FieldsAsTheSplitterGivesThem) {
    const std::string after(40, 'z');
    for (const FieldsCase& c : FieldCases()) {
        for (const char* end : {"\r\n", "\n", "\r"}) {
            const auto first = ReadAll(c.line + end + after);
            // An empty case still gives two lines here, as its break ends an empty line. An
            // assertion, because the checks below index both entries.
            ASSERT_EQ(first.size(), 2u) << c.name;
            EXPECT_EQ(first[0].first, c.line) << c.name;
            // The line break outranks an open state: an unclosed quote stops at it, and a lone
            // lead byte at the end of a line does not take the CR or LF as its second byte.
            EXPECT_EQ(first[0].second, c.fields) << c.name << " (first)";
            EXPECT_EQ(first[1].second, Lines{after}) << c.name;
        }
        const auto last = ReadAll(after + "\r\n" + c.line);
        // After the final break an empty case adds no text, and so no second line.
        ASSERT_EQ(last.size(), c.line.empty() ? 1u : 2u) << c.name;
        if (!c.line.empty()) {
            EXPECT_EQ(last[1].second, c.fields) << c.name << " (last)";
        }
    }
}

// Whether a bar after a run of bytes 0x81..0xFE is a character's second byte depends on
// the run's length, wherever the run and the bar fall in a block of the scan.
TEST(HistoryLineReader, BarsAfterGbkBytesAtEveryOffset) {
    struct Case {
        const char* name;
        std::string field; // followed by "|5"
        Lines fields;
    } cases[] = {
        {"Chinese name", G("百度"), {G("百度"), "5"}},
        {"lead byte and bar are one character", "\x81", {"\x81|" "5"}},
        {"two lead bytes are one character", "\x81\x81", {"\x81\x81", "5"}},
        {"three: the bar ends the third", "\x81\x81\x81", {"\x81\x81\x81|" "5"}},
        {"0x80 leads nothing", "\x80", {"\x80", "5"}},
        {"0xFF leads nothing", "\xFF", {"\xFF", "5"}},
        {"an ASCII second byte ends the run", "\x81" "A\x81", {"\x81" "A\x81|" "5"}},
        {"after a character ending in a bar", "\x81|\x81", {"\x81|\x81|" "5"}},
        {"after a character ending in a bar, then a pair", "\x81|\x81\x81", {"\x81|\x81\x81", "5"}},
    };
    // Padding of 0 to 19 bytes shifts the run and its bar through the scan one byte at a time.
    for (const Case& c : cases)
        for (size_t pad = 0; pad < 20; ++pad) {
            const std::string head(pad, 'a');
            // With two bytes of padding and the field "\x81" the line is "aa|\x81|5". The lead
            // byte takes the second bar, which leaves the two fields "aa" and "\x81|5". With
            // "\x81\x81" the pair is complete, the bar separates, and there are three.
            const std::string line = head + "|" + c.field + "|5";
            Lines want = c.fields;
            // The padding is a field of its own, and an empty one when pad is 0, since the line
            // then starts with a bar.
            want.insert(want.begin(), head);
            // The long line of z keeps enough text after the tested one for it to be read by
            // blocks.
            const auto read = ReadAll(line + "\r\n" + std::string(40, 'z'));
            ASSERT_FALSE(read.empty());
            EXPECT_EQ(read[0].second, want) << c.name << ", after " << pad << " bytes";
            EXPECT_EQ(read[0].second, SplitHistoryFields(line)) << c.name << ", after " << pad << " bytes";
        }
}

TEST(HistoryLineReader, LinesAsSplitLineViewsGivesThem) {
    const std::string longLine(20, 'x');
    const std::string texts[] = {"", "a", "\r\n", "\r\n\n\r", "a\n\rb", "a\r\r\nb",
                                 longLine + "\r" + longLine + "\n" + longLine + "\r\n\r\n" + longLine,
                                 longLine + "\r\n" + longLine + "\r\n" + longLine + "\r\n"};
    for (const std::string& text : texts) {
        Lines got;
        for (const auto& [line, fields] : ReadAll(text))
            got.push_back(line);
        // SplitLines serves as the reference here, its own results being fixed by the LineEnds
        // table.
        EXPECT_EQ(got, SplitLines(text)) << text;
    }
}

TEST(HistoryFileText, ReadsTheFileAsItStands) {
    test::TempDir dir;
    const std::string bytes = G("2026-12-20_10:00:00|百度|5\r\n") + std::string(10000, 'x') + "\n";
    const fs::path file = dir.Write("S_x.dat", bytes);
    {
        HistoryFileText text(file);
        // The text is the raw bytes of the file, with the GBK name and both kinds of line break
        // unchanged.
        EXPECT_EQ(text.Text(), bytes);
        // Lines appended meanwhile are not part of what was read.
        AppendHistoryLine(file, "2026-12-21_10:00:00|Google|7");
        EXPECT_EQ(text.Text(), bytes);
    }
    EXPECT_EQ(HistoryFileText(dir.Write("S_empty.dat", "")).Text(), "");
    EXPECT_THROW(HistoryFileText(dir / "S_missing.dat"), EInOutError);
    // While a writer holds the lock (here this thread) the file is read, not waited for.
    std::string seen;
    // The text is copied out at once, because the temporary HistoryFileText is gone at the end of
    // the statement.
    WithHistoryLock(dir.path(), [&] { seen = std::string(HistoryFileText(file).Text()); });
    // Compared with a fresh read, not with bytes, since the file has gained the line appended
    // above.
    EXPECT_EQ(seen, ReadFileBytes(file));
}

} // namespace
} // namespace morvane
