/*
 * Checks the reader of Access databases at two levels: day counts turned into calendar stamps, and
 * tables read from database files by named, typed columns. The fixtures' cell values are written
 * out here, so a changed fixture needs changed numbers. Errors are checked by their text as well
 * as their type, since the command line shows that text to the user.
 */
#include "import/accessdb.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::DataFile;
using test::G;
using test::ReadAll;
using test::TempDir;

// The position here is the index into a DbRow: [1] is the date, [2] to [4] the three counts.
// Reordering the list shifts what the row checks look at.
const std::vector<DbColumn> kDataColumns = {{"site", DbType::Text},
                                            {"riqi", DbType::DateTime},
                                            {"google", DbType::Integer},
                                            {"baidu", DbType::Integer},
                                            {"yahoo", DbType::Integer}};

std::string Stamp(double days) {
    DbDateTime t;
    return DbDateFromDays(days, t) ? HistoryStamp(t) : "invalid";
}

// The whole part picks the day, counted from 1899-12-30, and the size of the fraction picks the
// time. For -1.25 the day is -1, 1899-12-29, and 0.25 gives 06:00, not 18:00 of the day before.
// Rounding to the second can carry into the next day, so the upper limit has to hold after that
// carry.
TEST(DbDate, StoredDaysBecomeFourDigitStamps) {
    struct Case {
        double days;
        const char* stamp;
    } cases[] = {
        {0.0, "1899-12-30_00:00:00"},
        {2.5, "1900-01-01_12:00:00"},
        {36526.0, "2000-01-01_00:00:00"},        // two-digit years would read it as 1900
        {39507.75, "2008-02-29_18:00:00"},       // leap day
        {39569.3958333333, "2008-05-01_09:30:00"},
        {39602.3333912037, "2008-06-03_08:00:05"}, // seconds survive rounding
        {0.999999999, "1899-12-31_00:00:00"},    // the last fraction of a second rounds into the next day
        {-1.25, "1899-12-29_06:00:00"},           // before 1899-12-30 the fraction still counts forwards
        {-657434.0, "0100-01-01_00:00:00"},
        {2958465.5, "9999-12-31_12:00:00"},
        {2958465.9999999999, "invalid"},         // would round into the year 10000
        {-657435.0, "invalid"},
        {std::nan(""), "invalid"},
        {std::numeric_limits<double>::infinity(), "invalid"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Stamp(c.days), c.stamp) << c.days;
}

// Below zero the raw numbers run backwards within a day: -1.75 is less than -1.25 yet twelve hours
// later. Comparing must use the converted date.
TEST(DbDate, OrderFollowsTheCalendar) {
    DbDateTime a, b, c;
    ASSERT_TRUE(DbDateFromDays(-1.75, a)); // 1899-12-29 18:00
    ASSERT_TRUE(DbDateFromDays(-1.25, b)); // 1899-12-29 06:00
    ASSERT_TRUE(DbDateFromDays(0.1, c));
    EXPECT_LT(b, a);
    EXPECT_LT(a, c);
}

TEST(AccessDatabase, ReadsTheRowsInStoredOrderWithNullsAndFullYears) {
    AccessDatabase db(DataFile("vantor-basic.mdb"));
    std::vector<DbRow> rows = db.ReadTable("data", kDataColumns);
    // ASSERT, not EXPECT: the checks below index up to rows[3] and would read past the end of a
    // shorter result.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][0].Text, "example.com");
    // June stands before May, so the reader does not sort; the history import puts the records in
    // date order.
    EXPECT_EQ(HistoryStamp(rows[0][1].Date), "2008-06-01_10:00:00");
    EXPECT_EQ(rows[0][2].Integer, 1200);
    EXPECT_FALSE(rows[0][3].Null);
    EXPECT_EQ(rows[0][3].Integer, 0);
    EXPECT_EQ(HistoryStamp(rows[1][1].Date), "2008-05-01_09:30:00");
    EXPECT_EQ(rows[3][0].Text, "example.org");
    EXPECT_EQ(rows[3][2].Integer, 50);
    // NULL and a stored 0 both read as Integer 0; the Null flag tells them apart, as rows[0][3]
    // shows.
    EXPECT_TRUE(rows[3][3].Null);
    EXPECT_EQ(rows[3][3].Integer, 0);
    EXPECT_EQ(rows[3][4].Integer, 7);
}

TEST(AccessDatabase, ColumnsInTheOrderAskedAndTextsInGbk) {
    AccessDatabase db(DataFile("vantor-basic.mdb"));
    // Names are matched without regard to letter case, as the database itself does.
    std::vector<DbRow> rows = db.ReadTable("Promote", {{"TYPE", DbType::Text}, {"name", DbType::Text}});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0].Text, G("搜索引擎"));
    EXPECT_EQ(rows[0][1].Text, G("示例引擎"));
    EXPECT_EQ(rows[2][0].Text, G("英文目录"));
    EXPECT_EQ(rows[2][1].Text, "Example Dir");
}

TEST(AccessDatabase, FilesThatAreNoDatabaseAreRefusedAndCutOnesAreDamaged) {
    TempDir dir;
    const std::string real = ReadAll(DataFile("vantor-basic.mdb"));
    // With pages of 4096 bytes, 2048 is half the first page and 70000 is 17 pages (69632 bytes)
    // plus 368 bytes. The empty file has no header and so counts as no database.
    struct Case {
        const char* name;
        std::string bytes;
        bool damaged; // the header is a database's: the rest is missing
    } cases[] = {
        {"text.mdb", "site,riqi,google\r\nexample.com,2008-06-01,1200\r\n", false},
        {"empty.mdb", "", false},
        {"header-only.mdb", real.substr(0, 2048), true},
        {"cut-mid-page.mdb", real.substr(0, 70000), true},
        {"first-page.mdb", real.substr(0, 4096), true},
    };
    for (const Case& c : cases) {
        std::filesystem::path file = dir.Write(c.name, c.bytes);
        try {
            AccessDatabase db(file);
            ADD_FAILURE() << c.name << " opened";
        } catch (const EDatabaseDamaged& e) {
            EXPECT_TRUE(c.damaged) << c.name;
            EXPECT_EQ(e.what(), G("文件已损坏或无法读取：\"") + file.string() + "\"") << c.name;
        } catch (const EDatabaseError& e) {
            EXPECT_FALSE(c.damaged) << c.name;
            EXPECT_EQ(e.what(), G("文件\"") + file.string() + "\"" + G("不是Access数据库")) << c.name;
        }
    }
}

// A directory needs its own case: on Linux opening one for reading can succeed, and the failure
// comes with the first read.
TEST(AccessDatabase, UnreadablePathsSayWhy) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.mdb");
    struct Case {
        std::filesystem::path path;
        const char* reason;
    } cases[] = {
        {dir / "missing.mdb", "No such file or directory"},
        {dir / "folder.mdb", "Is a directory"},
        {dir / "missing" / "x.mdb", "No such file or directory"},
    };
    for (const Case& c : cases) {
        try {
            AccessDatabase db(c.path);
            ADD_FAILURE() << c.path << " opened";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.what(), G("无法读取数据库文件\"") + c.path.string() + G("\"：") + c.reason);
        }
    }
}

// One open handle serves the five cases and the read after them. The types are refused in several
// directions, text asked for as a number or a date as text, rather than converted.
TEST(AccessDatabase, MissingTablesColumnsAndWrongTypesAreNamed) {
    const std::filesystem::path file = DataFile("vantor-no-promote.mdb");
    const std::string db = G("数据库\"") + file.string() + "\"";
    AccessDatabase d(file);
    struct Case {
        const char* table;
        std::vector<DbColumn> columns;
        std::string message;
    } cases[] = {
        {"promote", {{"entry", DbType::Text}}, db + G("中没有表\"promote\"")},
        {"data", {{"site", DbType::Text}, {"bing", DbType::Integer}}, db + G("的表\"data\"中没有列\"bing\"")},
        {"data", {{"site", DbType::Integer}}, db + G("的表\"data\"的列\"site\"不是整数类型")},
        {"data", {{"google", DbType::DateTime}}, db + G("的表\"data\"的列\"google\"不是日期时间类型")},
        {"data", {{"riqi", DbType::Text}}, db + G("的表\"data\"的列\"riqi\"不是文本类型")},
    };
    for (const Case& c : cases) {
        try {
            d.ReadTable(c.table, c.columns);
            ADD_FAILURE() << c.message;
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // The handle is still good after a refused read.
    EXPECT_EQ(d.ReadTable("data", kDataColumns).size(), 4u);
}

} // namespace
} // namespace morvane
