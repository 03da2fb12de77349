// The table read straight from a history file, against the table of the two backward
// passes over its lines (stamps, then values) that the view has always built.
#include "data/history.h"
#include "data/historyview.h"
#include "errors.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>

namespace morvane {
namespace {

using test::G;
using test::TempDir;

using Rows = std::vector<std::vector<std::string>>;

// Changes A to Z alone and does not depend on the locale, so the reference matches names the same
// way on any machine.
std::string Fold(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The two passes, from the last line to the first, as the view has built its table.
void ReferenceTable(const std::vector<std::string>& lines, const std::vector<std::string>& engines,
                    HistoryTable& table) {
    // The index is part of the message, and ExpectSame compares messages, so the reference has to
    // fail with the same index as the code under test.
    auto fail = [](size_t i) { throw EListIndexError("List index out of bounds (" + std::to_string(i) + ")"); };
    std::vector<std::string> stamps;
    std::unordered_map<std::string, size_t> rowOf;
    // Counts down with an unsigned index: the test comes before the decrement, so the body sees
    // size - 1 down to 0.
    for (size_t i = lines.size(); i-- > 0;) {
        auto f = SplitHistoryFields(lines[i]);
        if (f.empty())
            fail(0);
        // emplace does nothing for a stamp already known, so a row takes its place and spelling
        // from the last line of its run. The size before the push is the index of the new row.
        if (rowOf.emplace(Fold(f[0]), stamps.size()).second)
            stamps.push_back(f[0]);
    }
    std::unordered_map<std::string, size_t> columnOf;
    // Going backwards lets the lower index overwrite the higher one: of two engines with the same
    // folded name, the first column gets the values.
    for (size_t e = engines.size(); e-- > 0;)
        columnOf[Fold(engines[e])] = e;
    // The table is first touched here, once all stamps are read. A failure above leaves it as it
    // was; one below leaves the new rows with the cells filled so far.
    table.Stamps = stamps;
    table.Values.assign(stamps.size(), std::vector<std::string>(engines.size()));
    for (size_t i = lines.size(); i-- > 0;) {
        auto f = SplitHistoryFields(lines[i]);
        // Lines without fields have already failed in the stamp pass, so a short line here has one
        // field and the error names index 1.
        if (f.size() < 2)
            fail(f.size());
        // The engine is looked up before the value is asked for, so a line of an unknown engine
        // may lack its value.
        auto col = columnOf.find(Fold(f[1]));
        if (col == columnOf.end())
            continue;
        if (f.size() < 3)
            fail(2);
        // A plain overwrite while going backwards, so the first line in the file for a stamp and
        // engine wins. The lookup cannot miss, as the stamp pass has entered every stamp.
        table.Values[rowOf.at(Fold(f[0]))][col->second] = f[2];
    }
}

// What a build leaves: the table and the error it raised.
struct Outcome {
    HistoryTable table;
    // Stays empty when the build raised nothing.
    std::string error;
};

// Runs a build on a table with known contents and keeps both the table and the message. Other
// exceptions than EListIndexError are not caught and fail the test.
template <class Build>
Outcome Run(Build&& build) {
    Outcome o;
    o.table.Stamps = {"before"}; // must stay when the stamp pass fails
    o.table.Values = {{"x"}};
    try {
        build(o.table);
    } catch (const EListIndexError& e) {
        o.error = e.what();
    }
    return o;
}

void ExpectSame(const Outcome& got, const Outcome& want, const std::string& what) {
    EXPECT_EQ(got.error, want.error) << what;
    EXPECT_EQ(got.table.Stamps, want.table.Stamps) << what;
    EXPECT_EQ(got.table.Values, want.table.Values) << what;
}

// The end follows the last line too, and no lines at all give an empty file.
std::string Join(const std::vector<std::string>& lines, const char* end) {
    std::string text;
    for (const std::string& l : lines)
        text += l + end;
    return text;
}

// Both ways of building, the lines written to a file with endEach after every line.
void ExpectAsBefore(const std::vector<std::string>& lines, const std::vector<std::string>& engines,
                    const std::string& what, const char* endEach = "\r\n") {
    const Outcome want = Run([&](HistoryTable& t) { ReferenceTable(lines, engines, t); });
    ExpectSame(Run([&](HistoryTable& t) { BuildHistoryTable(lines, engines, t); }), want, what + " (lines)");
    TempDir dir;
    const auto file = dir.Write("S_a.com.dat", Join(lines, endEach));
    // Starts as true because a load that throws never assigns it; such a file had lines, and its
    // error must still be compared below.
    bool any = true;
    const Outcome read = Run([&](HistoryTable& t) { any = LoadHistoryTable(file, engines, t); });
    EXPECT_EQ(any, !lines.empty()) << what;
    // Without lines the two differ by design: the load leaves "before" in the table, while the
    // reference empties it.
    if (any)
        ExpectSame(read, want, what + " (file)");
}

const std::string kStamp = "2008-06-01_10:00:00";

TEST(HistoryLoad, OddFilesGiveTheTableAsBefore) {
    const std::string baidu = G("百度");
    // Two cases show how far the value pass gets. In "the last failing line counts" it fills d
    // with 4 and a with 3, then fails at c, so b is never looked at. In "a failure before a cell's
    // first line" it goes through 3 and 2 for a and fails at b, so the cell keeps 2 and not 1.
    struct Case {
        const char* name;
        std::vector<std::string> lines;
    } cases[] = {
        {"runs in order", {"2008-06-01_10:00:00|Google|120", "2008-06-01_10:00:00|" + baidu + "|300",
                           "2008-06-02_10:00:00|Google|130"}},
        {"a run's lines not adjacent",
         {"2008-06-01_10:00:00|Google|1", "2008-06-02_10:00:00|Google|2", "2008-06-01_10:00:00|" + baidu + "|3",
          "2008-06-03_10:00:00|Google|4"}},
        {"a run coming back is shown by its last line",
         {"2008-06-02_10:00:00|Google|1", "2008-06-01_10:00:00|Google|2", "2008-06-02_10:00:00|" + baidu + "|3"}},
        {"stamps going back in time", {"2009|Google|1", "2008|Google|2", "2007|Google|3"}},
        {"the first line of a stamp and engine wins", {kStamp + "|Google|5", kStamp + "|Google|7"}},
        {"an empty value wins too", {kStamp + "|Google|", kStamp + "|Google|7"}},
        {"the winner across other runs",
         {kStamp + "|Google|5", "2008-06-02_10:00:00|Google|6", kStamp + "|Google|7"}},
        {"stamps differing in case, adjacent", {"a_b|Google|1", "A_B|Google|2"}},
        {"stamps differing in case, apart", {"A_B|Google|1", "c|Google|2", "a_b|Google|3", "d|Google|4"}},
        {"engines in any case, unknown engines", {kStamp + "|GOOGLE|1", kStamp + "|Removed|2", "x|Bing|3"}},
        {"an engine with a blank", {kStamp + "|Live Search|42"}},
        {"rank lines", {kStamp + "|Google|7|1", kStamp + "|" + baidu + "|0|0"}},
        {"quoted and padded fields", {"\"" + kStamp + "\" | Google |  5 ", " " + kStamp + "|\"Goo\"\"gle\"|6"}},
        {"an empty line fails the stamp pass", {kStamp + "|Google|1", "", "x|Google|2"}},
        {"a blank line too", {kStamp + "|Google|1", " \t"}},
        {"a stamp alone fails the value pass, later values kept",
         {kStamp + "|Google|1", "2008-06-02_10:00:00", "2008-06-03_10:00:00|Google|3", kStamp + "|Google|4"}},
        {"the last failing line counts",
         {"a|Google|1", "b", "a|Google|2", "c|Google", "a|Google|3", "d|Google|4"}},
        {"a known engine without a value fails", {kStamp + "|Google", kStamp + "|Google|9"}},
        {"an unknown engine without a value is passed over", {kStamp + "|Other", kStamp + "|Google|9"}},
        {"a failure before a cell's first line",
         {"a|Google|1", "b|Google", "a|Google|2", "a|Google|3"}},
        {"a GBK engine whose second byte is a bar", {kStamp + "|\x81|" + "|5", kStamp + "|Google|6"}},
    };
    // The odd names serve single cases: "Live" is what the blank leaves of "Live Search", Goo"gle
    // is the quoted field with its doubled quote undone, and the last one contains the separator
    // byte inside a character.
    const std::vector<std::string> engines = {"Google", baidu, "Live", "Goo\"gle", "\x81|"};
    for (const Case& c : cases) {
        ExpectAsBefore(c.lines, engines, c.name);
        ExpectAsBefore(c.lines, engines, std::string(c.name) + ", LF", "\n");
    }
    // With no engines each line is of an unknown one: the run gets its row, and the row has no
    // cells.
    ExpectAsBefore({kStamp + "|Google|1"}, {}, "no engines");
    // The names differ in case alone, so the first column gets the value, 1 from the first line,
    // and the second stays empty.
    ExpectAsBefore({kStamp + "|Google|1", kStamp + "|google|2"}, {"google", "Google"}, "two engines of one name");
}

// Lines drawn from a few stamps (some in other case), engines and odd shapes, long
// enough for the whole-block scan and short enough for the line by line one.
TEST(HistoryLoad, RandomFilesGiveTheTableAsBefore) {
    // Two of the stamps differ only in the case of one letter and must share a row, whether or not
    // their lines are adjacent.
    const std::vector<std::string> stamps = {"2008-06-01_10:00:00", "2008-06-02_10:00:00", "2008-06-0A_10:00:00",
                                             "2008-06-0a_10:00:00", "s"};
    const std::vector<std::string> engines = {"Google", G("百度"), "E", "\x81|x"};
    const std::vector<std::string> names = {"Google", "GOOGLE", G("百度"), "E", "Unknown", "\x81|x", "\x81\x81"};
    // The empty tail leaves a line without a value, which fails for a known engine. " 5" is split
    // off by its blank, and the bar inside quotes does not split.
    const std::vector<std::string> tails = {"|1", "|22", "|", "|0|0", "", " 5", "|\"a|b\"", "|" + G("字")};
    // The fixed seed makes the sequence repeat, so a file number reported in a failure comes back
    // on the next run.
    std::mt19937 rng(12);
    auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
    for (int file = 0; file < 400; ++file) {
        std::vector<std::string> lines;
        // From 0 to 11 lines, so the file without lines is drawn as well.
        const int n = static_cast<int>(rng() % 12);
        const bool odd = rng() % 3 == 0; // else only whole lines, so value-pass failures are rare
        for (int i = 0; i < n; ++i) {
            std::string line = pick(stamps) + "|" + pick(names);
            if (odd || rng() % 4 == 0)
                line += pick(tails);
            else
                line += "|" + std::to_string(rng() % 100000);
            // About one line in ten of an odd file becomes empty, which fails the stamp pass, or a
            // stamp alone, which fails the value pass.
            if (odd && rng() % 10 == 0)
                line = rng() % 2 ? "" : pick(stamps);
            lines.push_back(line);
        }
        ExpectAsBefore(lines, engines, "file " + std::to_string(file), file % 2 ? "\r\n" : "\n");
        // Stops at the first file that differs instead of reporting up to 400 of them.
        if (HasFailure())
            break;
    }
}

TEST(HistoryLoad, FileAsItStands) {
    TempDir dir;
    const std::vector<std::string> engines = {"Google"};
    HistoryTable t;
    // A row that no file here contains shows whether a call has touched the table.
    t.Stamps = {"shown"};
    t.Values = {{"1"}};
    // No lines: nothing to show, and the table is not touched.
    EXPECT_FALSE(LoadHistoryTable(dir.Write("S_empty.dat", ""), engines, t));
    EXPECT_EQ(t.Stamps, (std::vector<std::string>{"shown"}));
    // A missing file is an error, unlike an empty one, which returns false.
    EXPECT_THROW(LoadHistoryTable(dir / "S_missing.dat", engines, t), EInOutError);
    EXPECT_EQ(t.Stamps, (std::vector<std::string>{"shown"}));
    // A last line without its line end, and a lone CR ending a line.
    ASSERT_TRUE(LoadHistoryTable(dir.Write("S_a.dat", "a|Google|1\rb|Google|2\r\nc|Google|3"), engines, t));
    EXPECT_EQ(t.Stamps, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(t.Values, (Rows{{"3"}, {"2"}, {"1"}}));
}

TEST(HistoryLoad, LongFileOfRunsInOrder) {
    // Many runs of three engines: every cell filled, newest run first, the Chinese
    // engine's column as full as the others.
    const std::vector<std::string> engines = {"Google", G("百度"), G("雅虎")};
    std::string text;
    const int runs = 3000;
    for (int r = 0; r < runs; ++r) {
        char stamp[32];
        // 25 days of 24 hours make a month of 600 runs, so stamps are distinct and rise with r.
        // The last run, 2999, gives month 5, day 25 and hour 23, the stamp expected in front.
        std::snprintf(stamp, sizeof stamp, "2024-%02d-%02d_%02d:00:00", r / 600 + 1, r / 24 % 25 + 1, r % 24);
        // The engines change their order from run to run, so a column cannot be guessed from a
        // line's place. The value is ten times the run plus the engine's index: run 4 writes 41,
        // 42 and 40.
        for (size_t e = 0; e < engines.size(); ++e)
            text += std::string(stamp) + "|" + engines[(r + e) % 3] + "|" + std::to_string(r * 10 + (r + e) % 3) +
                    "\r\n";
    }
    TempDir dir;
    HistoryTable t;
    ASSERT_TRUE(LoadHistoryTable(dir.Write("S_long.dat", text), engines, t));
    ASSERT_EQ(t.Stamps.size(), static_cast<size_t>(runs));
    EXPECT_EQ(t.Stamps.front(), "2024-05-25_23:00:00");
    for (int k = 0; k < runs; ++k) {
        // Rows run from newest to oldest, so row 0 is run 2999 and the last row is run 0.
        const int r = runs - 1 - k;
        // The cell's last digit is its column, so a value under the wrong engine shows at once.
        // The first mismatch ends the test instead of listing up to 9000 cells.
        for (int e = 0; e < 3; ++e)
            ASSERT_EQ(t.Values[static_cast<size_t>(k)][static_cast<size_t>(e)], std::to_string(r * 10 + e))
                << "row " << k << " engine " << e;
    }
}

} // namespace
} // namespace morvane
