#include "data/history.h"
#include "data/workspace.h"
#include "query/appender.h"
#include "query/engine.h"
#include "query/journal.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::G;
namespace fs = std::filesystem;

// Lines a file holds; none when it is not there (yet).
size_t LinesIn(const fs::path& file) { return fs::exists(file) ? ReadHistoryLines(file).size() : 0; }

// What a line that failed with the error err ends with.
std::string ErrorEnd(int err) { return std::string(": ") + std::strerror(err); }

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

// A large run's batch: 3,000 files, two or three lines each, in the arbitrary order
// queries end in. Some files are new, some hold lines already (ended or not), and a few
// have a directory standing in their place.
TEST(HistoryBatch, ThousandsOfFilesInterleavedEachGetTheirLinesWholeAndInOrder) {
    constexpr size_t kFiles = 3000;
    test::TempDir dir;
    const fs::path data = dir / "data";
    fs::create_directory(data);
    const std::string engines[] = {G("百度"), "Google", G("雅虎")};
    const std::string seeds[] = {"", "2026-12-20_08:00:00|Google|7\r\n", "2026-12-20_08:00:00|Google|7",
                                 "2026-12-20_08:00:00|Google|7\r"};
    std::vector<fs::path> files;
    std::vector<std::string> expected;
    std::vector<bool> blocked;
    for (size_t k = 0; k < kFiles; ++k) {
        files.push_back(k % 2 ? DataFilePath(data, KeywordHistoryName("site.com", G("关键词") + std::to_string(k)))
                              : DataFilePath(data, SiteHistoryName("www.site" + std::to_string(k) + ".com")));
        blocked.push_back(k % 300 == 17);
        const std::string& seed = seeds[k % 4];
        if (blocked.back())
            fs::create_directory(files.back());
        else if (k % 4 != 0)
            dir.Write(files.back().lexically_relative(dir.path()).string(), seed);
        expected.push_back(seed.empty() || seed.back() == '\n' ? seed : seed.back() == '\r' ? seed + "\n" : seed + "\r\n");
    }
    // Which file each line of the batch goes to, shuffled; a file's lines are numbered
    // in the order they come.
    std::vector<size_t> fileOfLine;
    for (size_t k = 0; k < kFiles; ++k)
        fileOfLine.insert(fileOfLine.end(), 2 + k % 2, k);
    std::shuffle(fileOfLine.begin(), fileOfLine.end(), std::mt19937(3));
    std::vector<int> seen(kFiles, 0);
    std::vector<PendingLine> lines;
    for (size_t k : fileOfLine) {
        const int n = seen[k]++;
        lines.push_back({files[k], "2026-12-21_08:00:00|" + engines[n] + "|" + std::to_string(k * 10 + n), {}});
        if (!blocked[k])
            expected[k] += lines.back().Line + "\r\n";
    }

    AppendHistoryLines(data, lines);

    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t k = fileOfLine[i];
        if (blocked[k])
            EXPECT_EQ(lines[i].Error, G("“" + files[k].string() + "”不是普通文件")) << "line " << i;
        else
            EXPECT_EQ(lines[i].Error, "") << "line " << i;
    }
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(data))
        ++entries;
    EXPECT_EQ(entries, kFiles + 1); // and the lock file
    for (size_t k = 0; k < kFiles; ++k) {
        if (blocked[k])
            EXPECT_TRUE(fs::is_directory(files[k]) && fs::is_empty(files[k])) << files[k];
        else
            ASSERT_EQ(test::ReadAll(files[k]), expected[k]) << files[k];
    }
}

// Links to one file show the order in which the files of a batch are written: that of
// their first lines, whatever their names.
TEST(HistoryBatch, FilesAreWrittenInTheOrderOfTheirFirstLines) {
    test::TempDir dir;
    const fs::path data = dir.path();
    dir.Write("S_all.dat", "");
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back("S_" + std::to_string(i * 37 % 40) + ".dat");
    for (const std::string& n : names)
        fs::create_symlink("S_all.dat", data / n);
    std::vector<PendingLine> lines;
    std::string expected;
    for (size_t i = 0; i < names.size(); ++i) {
        // Each file's second line comes after the next file's first.
        lines.push_back({data / names[i], names[i] + "|1", {}});
        if (i > 0)
            lines.push_back({data / names[i - 1], names[i - 1] + "|2", {}});
        if (i > 0)
            expected += names[i - 1] + "|1\r\n" + names[i - 1] + "|2\r\n";
    }
    lines.push_back({data / names.back(), names.back() + "|2", {}});
    expected += names.back() + "|1\r\n" + names.back() + "|2\r\n";

    AppendHistoryLines(data, lines);
    for (const PendingLine& l : lines)
        EXPECT_EQ(l.Error, "") << l.File;
    EXPECT_EQ(test::ReadAll(data / "S_all.dat"), expected);
}

// A file belongs to the batch's directory when its parent is that directory as a path,
// however it is spelt; anything else is refused before the lock, and creates nothing.
TEST(HistoryBatch, WhichPathsLieInTheDirectory) {
    struct Case {
        const char* name;
        fs::path (*path)(const fs::path& data);
        int err;               // 0: written
        const char* sxHolds;   // S_x.dat afterwards
    } cases[] = {
        {"doubled separator: S_x.dat itself", [](const fs::path& d) { return fs::path(d.native() + "//S_x.dat"); }, 0,
         "a\r\nb\r\nc\r\n"},
        {"another file", [](const fs::path& d) { return d / "S_y.dat"; }, 0, "a\r\nc\r\n"},
        {"in a folder below", [](const fs::path& d) { return d / "sub" / "S_x.dat"; }, EXDEV, "a\r\nc\r\n"},
        {"back in through ..", [](const fs::path& d) { return d / "sub" / ".." / "S_x.dat"; }, EXDEV, "a\r\nc\r\n"},
        {"through .", [](const fs::path& d) { return d / "." / "S_x.dat"; }, EXDEV, "a\r\nc\r\n"},
        {"beside the directory", [](const fs::path& d) { return d.parent_path() / "S_x.dat"; }, EXDEV, "a\r\nc\r\n"},
        {"a bare name", [](const fs::path&) { return fs::path("S_x.dat"); }, EXDEV, "a\r\nc\r\n"},
        {"the directory itself", [](const fs::path& d) { return d / ""; }, EISDIR, "a\r\nc\r\n"},
        {"dot", [](const fs::path& d) { return d / "."; }, EISDIR, "a\r\nc\r\n"},
        {"dot dot", [](const fs::path& d) { return d / ".."; }, EISDIR, "a\r\nc\r\n"},
        {"empty", [](const fs::path&) { return fs::path(); }, ENOENT, "a\r\nc\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path data = dir / "data";
        fs::create_directories(data / "sub");
        const fs::path odd = c.path(data);
        std::vector<PendingLine> lines = {{data / "S_x.dat", "a", {}}, {odd, "b", {}}, {data / "S_x.dat", "c", {}}};
        AppendHistoryLines(data, lines);
        EXPECT_EQ(lines[0].Error, "");
        EXPECT_EQ(lines[2].Error, "");
        if (c.err == 0)
            EXPECT_EQ(lines[1].Error, "");
        else
            EXPECT_TRUE(lines[1].Error.ends_with(ErrorEnd(c.err))) << lines[1].Error;
        EXPECT_EQ(test::ReadAll(data / "S_x.dat"), c.sxHolds);
        if (c.err != 0) {
            EXPECT_TRUE(fs::is_empty(data / "sub"));
            EXPECT_FALSE(fs::exists(dir / "S_x.dat"));
            EXPECT_FALSE(fs::exists("S_x.dat"));
        }
    }
}

// Queries ending faster than their lines are written: a queue longer than one batch is
// written in rounds, each round's journal lines after its history lines and before its
// queries hear of the end; a journal that cannot be written costs no measurement.
TEST(HistoryAppenderBatches, ALongQueueIsWrittenInRoundsWithTheJournalAfterItsLines) {
    constexpr size_t kItems = 2 * HistoryAppender::kMaxBatch + 1;
    constexpr size_t kFiles = 50;
    for (const bool journalBlocked : {false, true}) {
        SCOPED_TRACE(journalBlocked ? "journal blocked" : "journal writable");
        test::TempDir dir;
        const fs::path data = dir.path();
        const fs::path journal = JournalFile(data);
        if (journalBlocked)
            fs::create_directory(journal);
        auto fileOf = [&](size_t i) { return data / ("S_site" + std::to_string(i % kFiles) + ".com.dat"); };
        auto lineOf = [](size_t i) { return "2026-12-21_08:00:00|Google|" + std::to_string(i); };
        // Every seventh query failed and has no history line.
        auto failed = [](size_t i) { return i % 7 == 3; };

        std::mutex mutex;
        std::condition_variable cv;
        size_t done = 0;
        std::vector<int> calls(kItems, 0), oks(kItems, 0);
        size_t journalAtFirstDone = 0, historyAtFirstDone = 0;

        // Gone before what its callbacks use.
        TransferEngine engine(8, 1);
        // The pool's one thread is held until everything is queued.
        std::promise<void> queued;
        engine.Work([all = queued.get_future().share()] { all.wait(); });
        HistoryAppender& appender = HistoryAppender::For(data, engine);
        for (size_t i = 0; i < kItems; ++i) {
            HistoryAppender::Item item;
            if (!failed(i)) {
                item.File = fileOf(i);
                item.Line = lineOf(i);
            }
            item.JournalLine = [i](bool ok, const std::string&) {
                return "j|" + std::to_string(i) + (ok ? "|ok" : "|fail");
            };
            item.Done = [&, i](bool ok, const std::string&) {
                if (i == 0) {
                    if (!journalBlocked)
                        journalAtFirstDone = LinesIn(journal);
                    for (size_t k = 0; k < kFiles; ++k)
                        historyAtFirstDone += LinesIn(fileOf(k));
                }
                std::lock_guard<std::mutex> lock(mutex);
                ++calls[i];
                oks[i] = ok;
                ++done;
                cv.notify_all();
            };
            appender.Append(std::move(item));
        }
        queued.set_value();
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(2), [&] { return done == kItems; }));
        }

        size_t firstRoundLines = 0;
        for (size_t i = 0; i < HistoryAppender::kMaxBatch; ++i)
            firstRoundLines += !failed(i);
        EXPECT_EQ(historyAtFirstDone, firstRoundLines);
        std::vector<std::string> wantJournal;
        for (size_t i = 0; i < kItems; ++i) {
            EXPECT_EQ(calls[i], 1) << i;
            EXPECT_EQ(oks[i], !failed(i)) << i;
            wantJournal.push_back("j|" + std::to_string(i) + (failed(i) ? "|fail" : "|ok"));
        }
        for (size_t k = 0; k < kFiles; ++k) {
            std::vector<std::string> want;
            for (size_t i = k; i < kItems; i += kFiles)
                if (!failed(i))
                    want.push_back(lineOf(i));
            EXPECT_EQ(ReadHistoryLines(fileOf(k)), want) << k;
        }
        if (journalBlocked) {
            EXPECT_TRUE(fs::is_directory(journal) && fs::is_empty(journal));
        } else {
            EXPECT_EQ(journalAtFirstDone, HistoryAppender::kMaxBatch);
            EXPECT_EQ(ReadHistoryLines(journal), wantJournal);
        }
    }
}

} // namespace
} // namespace morvane
