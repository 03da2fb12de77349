#include "data/export.h"

#include "data/historyview.h"
#include "errors.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::G;
using test::TempDir;

const std::string kBom = "\xEF\xBB\xBF";

TEST(HistoryCsv, RunsNewestFirstWithOneColumnPerEngineAndEmptyCellsKept) {
    // Stamps as a spreadsheet reads a date and time: a blank for the underscore.
    TempDir dir;
    // Run 2 has no line of 百度 (its query failed) and Google's match held no digit; the
    // line of an engine no longer in the catalogue adds its run only.
    auto file = dir.Write("data/S_中文网.com.dat",
                          "2008-06-01_10:00:00|Google|120\r\n2008-06-01_10:00:00|" + G("百度") +
                              "|300\r\n2008-06-02_10:00:00|Google|\r\n2008-06-03_10:00:00|Removed|9\r\n");
    EXPECT_EQ(HistoryFileCsv(file, {"Google", G("百度")}),
              kBom + "No.,日期,Google,百度\r\n"
                     "1,2008-06-03 10:00:00,,\r\n"
                     "2,2008-06-02 10:00:00,,\r\n"
                     "3,2008-06-01 10:00:00,120,300\r\n");
}

TEST(HistoryCsv, NoHistoryGivesTheHeaderAlone) {
    TempDir dir;
    const std::string header = kBom + "No.,日期,Google,百度\r\n";
    const std::vector<std::string> engines{"Google", G("百度")};
    EXPECT_EQ(HistoryFileCsv(dir / "missing.dat", engines), header);
    EXPECT_EQ(HistoryFileCsv(dir.Write("empty.dat", ""), engines), header);
    EXPECT_EQ(HistoryCsv(HistoryTable{}, engines), header);
    // Without engines the grid has its two columns only.
    EXPECT_EQ(HistoryCsv(HistoryTable{{"2008-06-01_10:00:00"}, {{}}}, {}), kBom + "No.,日期\r\n1,2008-06-01 10:00:00\r\n");
}

TEST(HistoryCsv, FieldsAreQuotedOnlyWhereNeeded) {
    struct Case {
        const char* what;
        std::string gbk;
        std::string csv;
    } cases[] = {
        {"plain digits", "120", "120"},
        {"Chinese text", G("未找到"), "未找到"},
        {"comma", "1,234", "\"1,234\""},
        {"double quote", "a\"b", "\"a\"\"b\""},
        {"only a quote", "\"", "\"\"\"\""},
        {"line feed", "a\nb", "\"a\nb\""},
        {"carriage return", "a\rb", "\"a\rb\""},
        {"blank and semicolon", "a b;c", "a b;c"},
        {"Chinese with comma", G("百度,谷歌"), "\"百度,谷歌\""},
        // A byte that is no GBK character becomes "?" by itself: the comma after it
        // stays and the field is quoted, so the columns do not shift.
        {"stray byte before a comma", "\xFF,x", "\"?,x\""},
    };
    for (const Case& c : cases) {
        HistoryTable t{{"2008-06-01_10:00:00"}, {{c.gbk, "7"}}};
        EXPECT_EQ(HistoryCsv(t, {"E", c.gbk}), kBom + "No.,日期,E," + c.csv + "\r\n1,2008-06-01 10:00:00," + c.csv + ",7\r\n")
            << c.what;
    }
}

TEST(HistoryCsv, CellsASpreadsheetWouldRunAreWrittenAsText) {
    struct Case {
        const char* what;
        std::string gbk;
        std::string csv;
    } cases[] = {
        {"formula", "=HYPERLINK(\"http://x\";\"y\")", "\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\""},
        {"sum", "=1+2", "'=1+2"},
        {"plus", "+1+cmd", "'+1+cmd"},
        {"minus formula", "-2+3", "'-2+3"},
        {"at", "@SUM(A1)", "'@SUM(A1)"},
        {"tab", "\t=1", "'\t=1"},
        {"carriage return", "\r=1", "\"'\r=1\""},
        {"Chinese after equals", "=" + G("百度"), "'=百度"},
        // Numbers as the program writes them are left for the spreadsheet to read as numbers.
        {"negative number", "-1", "-1"},
        {"negative decimal", "-0.5", "-0.5"},
        {"count", "470229", "470229"},
        {"minus alone", "-", "'-"},
        {"equals inside", "a=b", "a=b"},
    };
    for (const Case& c : cases) {
        HistoryTable t{{"2008-06-01_10:00:00"}, {{c.gbk}}};
        EXPECT_EQ(HistoryCsv(t, {c.gbk}), kBom + "No.,日期," + c.csv + "\r\n1,2008-06-01 10:00:00," + c.csv + "\r\n")
            << c.what;
    }
}

TEST(HistoryCsv, QuotedHistoryFieldsAndEngineNamesReadBackAsOneField) {
    TempDir dir;
    // A quoted history field keeps its comma and quote; in the CSV they are quoted again.
    auto file = dir.Write("K_a_b.dat", "2008-06-01_10:00:00|\"Yahoo, \"\"CN\"\"\"|\"1,2\"|1\r\n");
    EXPECT_EQ(HistoryFileCsv(file, {"Yahoo, \"CN\""}),
              kBom + "No.,日期,\"Yahoo, \"\"CN\"\"\"\r\n1,2008-06-01 10:00:00,\"1,2\"\r\n");
}

TEST(HistoryCsv, ABadLineFailsAsTheGridDoes) {
    TempDir dir;
    auto file = dir.Write("S_a.dat", "2008-06-01_10:00:00|Google|1\r\n\r\n");
    EXPECT_THROW(HistoryFileCsv(file, {"Google"}), EListIndexError);
    auto dirInstead = dir / "S_dir.dat";
    std::filesystem::create_directory(dirInstead);
    EXPECT_THROW(HistoryFileCsv(dirInstead, {"Google"}), EInOutError);
}

} // namespace
} // namespace morvane
