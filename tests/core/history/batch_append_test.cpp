#include "data/history.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::G;

TEST(HistoryBatch, EachFileGetsItsLinesInOrderAndABadFileFailsAlone) {
    test::TempDir dir;
    const auto data = dir.path();
    // A file whose last line lacks its end, and a directory where a file should be.
    dir.Write("S_a.dat", "2026-12-20_10:00:00|E|1");
    std::filesystem::create_directory(data / "L_a.dat");
    std::vector<PendingLine> lines = {
        {data / "S_a.dat", "2026-12-21_10:00:00|E|2", {}},
        {data / G("K_a_足球.dat"), G("2026-12-21_10:00:00|百度|3|1"), {}},
        {data / "L_a.dat", "2026-12-21_10:00:00|E|9", {}},
        {data / "S_a.dat", "2026-12-21_10:00:00|F|3", {}},
        {dir.path().parent_path() / "S_elsewhere.dat", "x", {}},
    };
    AppendHistoryLines(data, lines);
    EXPECT_TRUE(lines[0].Error.empty()) << lines[0].Error;
    EXPECT_TRUE(lines[1].Error.empty()) << lines[1].Error;
    EXPECT_FALSE(lines[2].Error.empty());
    EXPECT_TRUE(lines[3].Error.empty());
    EXPECT_FALSE(lines[4].Error.empty()); // outside the directory the lock covers
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "S_elsewhere.dat"));
    EXPECT_EQ(test::ReadAll(data / "S_a.dat"),
              "2026-12-20_10:00:00|E|1\r\n2026-12-21_10:00:00|E|2\r\n2026-12-21_10:00:00|F|3\r\n");
    EXPECT_EQ(test::ReadAll(data / G("K_a_足球.dat")), G("2026-12-21_10:00:00|百度|3|1\r\n"));
}

} // namespace
} // namespace morvane
