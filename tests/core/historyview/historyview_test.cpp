/*
 * Checks how history lines become a table, how a column of it becomes chart points, and how runs
 * are removed from a file. A line holds a stamp, an engine and a value, with a further field in
 * rank lines. Stamps and Values run in parallel, a row for a run and a cell for an engine in the
 * order asked for, empty where no line gave a value. Failures are part of the contract here: the
 * tests check which exception comes and also what the table, the points or the file hold
 * afterwards.
 */
#include "data/historyview.h"

#include "data/history.h"
#include "errors.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

using Rows = std::vector<std::vector<std::string>>;

// For inputs that succeed: an exception would take the local table with it, so the failure tests
// call BuildHistoryTable on a table of their own.
HistoryTable Build(const std::vector<std::string>& lines, const std::vector<std::string>& engines) {
    HistoryTable t;
    BuildHistoryTable(lines, engines, t);
    return t;
}

TEST(HistoryTable, NewestStampFirstAndValuesUnderTheirEngines) {
    auto t = Build({"2008-06-01_10:00:00|Google|120", "2008-06-01_10:00:00|" + G("百度") + "|300",
                    "2008-06-02_10:00:00|Google|130"},
                   {"Google", G("百度")});
    EXPECT_EQ(t.Stamps, (std::vector<std::string>{"2008-06-02_10:00:00", "2008-06-01_10:00:00"}));
    // Run 2 June has no line for the second engine, so its cell stays empty and the row keeps its
    // full width.
    EXPECT_EQ(t.Values, (Rows{{"130", ""}, {"120", "300"}}));

    std::vector<ChartPoint> points;
    BuildChartPoints(t, 0, points);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].Value, 130);
    // The underscore of the stored stamp turns into a blank, the form ParseStampDateTime accepts.
    EXPECT_EQ(points[0].Label, "2008-06-02 10:00:00");
    EXPECT_EQ(points[1].Value, 120);
    EXPECT_EQ(points[0].MSecsSinceEpoch - points[1].MSecsSinceEpoch, 24LL * 3600 * 1000);
}

TEST(HistoryTable, FieldRulesCaseAndUnknownEngines) {
    auto t = Build({"2008-06-01_10:00:00|Google|5", "2008-06-01_10:00:00|google|7", // first line wins
                    "2008-06-03_10:00:00|Removed|9",                               // stamp row, no value
                    "2008-06-04_10:00:00|Live Search|42",                          // "Live" is the engine
                    "2008-06-05_10:00:00|Google|7|1",                              // rank line
                    "2008-06-05_10:00:00|GOOGLE|8|2", "2008-06-01_10:00:00|Google|"},
                   {"Google", "Live"});
    // The last line's stamp comes first.
    EXPECT_EQ(t.Stamps, (std::vector<std::string>{"2008-06-01_10:00:00", "2008-06-05_10:00:00",
                                                  "2008-06-04_10:00:00", "2008-06-03_10:00:00"}));
    // The first row keeps "5" against the later "7" and the later empty value. In the "Live
    // Search" line the blank splits fields too, so the value is the third field, "Search", and 42
    // is left over. In a rank line the third field counts as well, hence "7".
    EXPECT_EQ(t.Values, (Rows{{"5", ""}, {"7", ""}, {"", "Search"}, {"", ""}}));
}

TEST(HistoryTable, StampsDifferingOnlyInCaseShareARow) {
    auto t = Build({"a_b|E|1", "A_B|E|2"}, {"E"});
    // The row shows the spelling of the last line, A_B, while its cell holds the value of the
    // first line, 1.
    EXPECT_EQ(t.Stamps, (std::vector<std::string>{"A_B"}));
    EXPECT_EQ(t.Values, (Rows{{"1"}}));
}

TEST(HistoryTable, ShortLinesRaiseListIndexErrors) {
    // Old contents in the table make it visible whether a failed build has touched it.
    HistoryTable previous;
    previous.Stamps = {"old"};
    previous.Values = {{"1"}};
    // An empty line fails in the stamp pass: the table keeps what it had.
    HistoryTable t = previous;
    EXPECT_THROW(BuildHistoryTable({"2008-06-01_10:00:00|E|1", ""}, {"E"}, t), EListIndexError);
    EXPECT_EQ(t.Stamps, previous.Stamps);
    // A stamp alone fails in the value pass, after the rows and the later lines' values.
    t = previous;
    EXPECT_THROW(BuildHistoryTable({"2008-06-01_10:00:00", "2008-06-02_10:00:00|E|4"}, {"E"}, t), EListIndexError);
    // The old row is gone and both new ones stand. The later line had put in its 4 before the
    // short line failed, so that value stays and the other cell is empty.
    EXPECT_EQ(t.Stamps, (std::vector<std::string>{"2008-06-02_10:00:00", "2008-06-01_10:00:00"}));
    EXPECT_EQ(t.Values, (Rows{{"4"}, {""}}));
    // Known engine without a value field.
    t = previous;
    EXPECT_THROW(BuildHistoryTable({"2008-06-01_10:00:00|E"}, {"E"}, t), EListIndexError);
    // Unknown engine without a value field is simply passed over.
    EXPECT_NO_THROW(BuildHistoryTable({"2008-06-01_10:00:00|X"}, {"E"}, t));
}

TEST(ChartPoints, BadValueOrStampStopsWithTheEarlierPoints) {
    HistoryTable t;
    t.Stamps = {"2008-06-03_10:00:00", "2008-06-02_10:00:00", "2008-06-01_10:00:00"};
    t.Values = {{"3"}, {"abc"}, {"1"}};
    std::vector<ChartPoint> p;
    EXPECT_THROW(BuildChartPoints(t, 0, p), EConvertError);
    // Points are added row by row from the newest, so the 3 before the bad value is kept and the 1
    // after it is never reached.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].Value, 3);

    t.Stamps = {"2008-06-03_10:00:00", "2008-13-02_10:00:00"};
    t.Values = {{"3"}, {"2"}};
    EXPECT_THROW(BuildChartPoints(t, 0, p), EConvertError);
    // One point and not two: the vector still held a point from the call above, so it is emptied
    // before it is filled.
    EXPECT_EQ(p.size(), 1u);
}

TEST(ChartPoints, CountsBeyond32BitsArePlotted) {
    HistoryTable t;
    t.Stamps = {"2008-06-03_10:00:00"};
    t.Values = {{"5000000000"}};
    std::vector<ChartPoint> p;
    BuildChartPoints(t, 0, p);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].Value, 5000000000LL);
}

TEST(ChartPoints, StampParsing) {
    // 29 February passes in 2008, a leap year, and fails in 2007. Parts need their full width,
    // hour 24 is refused, and the underscore form does not parse.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"2008-06-01 10:00:00", true}, {"2008-02-29 23:59:59", true}, {"2007-02-29 10:00:00", false},
                 {"2008-06-01_10:00:00", false}, {"2008-6-01 10:00:00", false}, {"2008-06-01 24:00:00", false},
                 {"", false}};
    for (const Case& c : cases) {
        int64_t ms = 0;
        EXPECT_EQ(ParseStampDateTime(c.text, ms), c.ok) << c.text;
    }
}

// Blanks part fields just as commas do, unless quotes enclose them, so a title with a blank falls
// into pieces. A comma at the end adds an empty field, while an empty text gives no fields at all.
TEST(CommaText, TitleLines) {
    EXPECT_EQ(SplitCommaText("[a.com]" + G("的[百度]历史曲线")),
              (std::vector<std::string>{"[a.com]" + G("的[百度]历史曲线")}));
    EXPECT_EQ(SplitCommaText("[seo tools]x,y"), (std::vector<std::string>{"[seo", "tools]x", "y"}));
    EXPECT_EQ(SplitCommaText("\"a b\",c,"), (std::vector<std::string>{"a b", "c", ""}));
    EXPECT_TRUE(SplitCommaText("").empty());
}

TEST(Maintenance, DeleteStampLinesRemovesTheWholeRun) {
    TempDir dir;
    auto f = dir.Write("S_a.dat", "2008-06-01_10:00:00|A|1\r\n2008-06-02_10:00:00|A|2\r\n"
                                  "2008-06-01_10:00:00|B|3\r\n2008-06-01_10:00:00|C|4\r\n");
    // The lines of the run need not be adjacent: here one of another run stands between them and
    // is kept.
    DeleteStampLines(f, "2008-06-01_10:00:00");
    EXPECT_EQ(ReadAll(f), "2008-06-02_10:00:00|A|2\r\n");
    DeleteStampLines(f, "2009-01-01_00:00:00");
    EXPECT_EQ(ReadAll(f), "2008-06-02_10:00:00|A|2\r\n");
    EXPECT_THROW(DeleteStampLines(dir / "missing.dat", "x"), EInOutError);
    // The failed call must not leave a new, empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.dat"));
}

TEST(Maintenance, RemoveZeroValueLines) {
    TempDir dir;
    // What the count tells before is what the removal takes, and it changes nothing.
    auto s = dir.Write("S_a.dat", "s1|A|0\r\ns2|A|\r\ns3|A|10\r\ns4|A|0\r\ns5|A|00\r\n");
    // Just the exact text "0" counts: an empty value, "10" and "00" stay.
    EXPECT_EQ(CountZeroValueLines(s), 2u);
    EXPECT_EQ(ReadAll(s), "s1|A|0\r\ns2|A|\r\ns3|A|10\r\ns4|A|0\r\ns5|A|00\r\n");
    RemoveZeroValueLines(s);
    EXPECT_EQ(ReadAll(s), "s2|A|\r\ns3|A|10\r\ns5|A|00\r\n");
    EXPECT_EQ(CountZeroValueLines(s), 0u);
    auto k = dir.Write("K_a_b.dat", "s1|A|0|0\r\ns2|A|3|1\r\n");
    // In a rank line the third field decides too, not the one after it.
    EXPECT_EQ(CountZeroValueLines(k), 1u);
    RemoveZeroValueLines(k);
    EXPECT_EQ(ReadAll(k), "s2|A|3|1\r\n");
    // The first line would be removed, but the empty one raises the error. The file must come out
    // unchanged, so nothing may be written before the lines are all checked.
    const std::string withEmpty = "s1|A|0\r\n\r\ns2|A|1\r\n";
    auto bad = dir.Write("L_a.dat", withEmpty);
    EXPECT_THROW(CountZeroValueLines(bad), EListIndexError);
    EXPECT_THROW(RemoveZeroValueLines(bad), EListIndexError);
    EXPECT_EQ(ReadAll(bad), withEmpty);
    EXPECT_THROW(CountZeroValueLines(dir / "missing.dat"), EInOutError);
}

// Text that is not a whole number comes back as it is, "1,000" included. Not found means a whole
// number below 1, so an empty or unreadable value is not one.
TEST(HistoryCellsText, CountsGroupedAndRanksNotFound) {
    struct Case {
        std::string value, grouped;
        bool notFound;
    } cases[] = {
        {"0", "0", true},           {"-1", "-1", true},          {"1", "1", false},
        {"999", "999", false},      {"1000", "1,000", false},    {"1234567", "1,234,567", false},
        {"-12345", "-12,345", true}, {"9223372036854775807", "9,223,372,036,854,775,807", false},
        {"", "", false},            {"12a", "12a", false},       {"1,000", "1,000", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GroupThousands(c.value), c.grouped) << c.value;
        EXPECT_EQ(IsNotFoundRank(c.value), c.notFound) << c.value;
    }
}

TEST(HistoryTable, RunsOfTheJournalAloneGetRowsInStampOrder) {
    HistoryTable table;
    BuildHistoryTable({"2008-06-01_10:00:00|A|1", "2008-06-03_10:00:00|A|3"}, {"A", "B"}, table);
    // Newer than all, between two, older than all, and one the file has already.
    AddJournalRuns(table, {"2008-06-02_10:00:00", "2008-06-04_10:00:00", "2008-05-01_10:00:00", "2008-06-03_10:00:00"},
                   2);
    EXPECT_EQ(table.Stamps, (std::vector<std::string>{"2008-06-04_10:00:00", "2008-06-03_10:00:00",
                                                      "2008-06-02_10:00:00", "2008-06-01_10:00:00",
                                                      "2008-05-01_10:00:00"}));
    EXPECT_EQ(table.Values, (Rows{{"", ""}, {"3", ""}, {"", ""}, {"1", ""}, {"", ""}}));
    // With no rows to start from, the run still gets a row, and the last argument gives its width:
    // two empty cells.
    HistoryTable empty;
    AddJournalRuns(empty, {"2008-06-02_10:00:00"}, 2);
    EXPECT_EQ(empty.Stamps, std::vector<std::string>{"2008-06-02_10:00:00"});
    EXPECT_EQ(empty.Values, (Rows{{"", ""}}));
}

} // namespace
} // namespace morvane
