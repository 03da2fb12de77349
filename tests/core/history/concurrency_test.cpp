/*
 * Sets many appenders against whole-file rewrites of one history file, first as threads, then as
 * forked processes, and proves that no line got lost, doubled, damaged or moved within its
 * writer's sequence. MakeLine builds a line from writer and sequence number alone, so Check can
 * rebuild each line it reads and compare. Check must run only after the last writer has ended,
 * since it counts a line not yet written as missing.
 */
#include "data/history.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace morvane {
namespace {

using Lines = std::vector<std::string>;

constexpr int kLinesPerWriter = 2000;

// Lines of varying length, so that a torn or interleaved write cannot pass as a
// well-formed line.
std::string MakeLine(int writer, int seq) {
    // MakeLine(1, 3) ends in "|1|3|bbb". A seq divisible by 40 leaves the last field empty, but
    // the final bar still makes it a fifth field, which Check requires.
    return test::G("2026-12-20_10:00:00|百度|") + std::to_string(writer) + "|" + std::to_string(seq) + "|" +
           std::string(static_cast<size_t>(seq % 40), static_cast<char>('a' + writer % 26));
}

struct Tally {
    int torn = 0;
    int duplicated = 0;
    int missing = 0;
    int outOfOrder = 0;
};

int ToInt(const std::string& s) {
    int v = -1;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole string must be a number: "12x" stops short of the end and gives -1, which Check
    // rejects.
    return r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : -1;
}

// Checks that every writer's lines are there exactly once, intact and in the order
// that writer appended them.
Tally Check(const Lines& lines, int writers) {
    Tally t;
    std::vector<std::vector<int>> seen(static_cast<size_t>(writers), std::vector<int>(kLinesPerWriter, 0));
    std::vector<int> last(static_cast<size_t>(writers), -1);
    for (const std::string& line : lines) {
        Lines f = SplitHistoryFields(line);
        int w = f.size() == 5 ? ToInt(f[2]) : -1;
        int seq = f.size() == 5 ? ToInt(f[3]) : -1;
        // The range checks come first because w and seq index the tables below. Comparing the
        // whole line also catches damage that leaves both numbers readable.
        if (w < 0 || w >= writers || seq < 0 || seq >= kLinesPerWriter || line != MakeLine(w, seq)) {
            ++t.torn;
            continue;
        }
        if (++seen[static_cast<size_t>(w)][static_cast<size_t>(seq)] > 1)
            ++t.duplicated;
        // For 5, 7, 6 only the 6 counts. A gap is left to the missing count, and a repeated number
        // is a duplicate, not a disorder.
        if (seq < last[static_cast<size_t>(w)])
            ++t.outOfOrder;
        last[static_cast<size_t>(w)] = seq;
    }
    // A torn line leaves its slot at zero, so it shows up here as well.
    for (const auto& s : seen)
        t.missing += static_cast<int>(std::count(s.begin(), s.end(), 0));
    return t;
}

void ExpectClean(const Tally& t) {
    EXPECT_EQ(t.torn, 0);
    EXPECT_EQ(t.duplicated, 0);
    EXPECT_EQ(t.missing, 0);
    EXPECT_EQ(t.outOfOrder, 0);
}

// A rewrite that keeps every line, as the maintenance commands do when nothing matches.
Lines KeepAll(Lines lines) { return lines; }

TEST(HistoryConcurrency, ThreadsAppendWhileTheFileIsRewritten) {
    test::TempDir dir;
    const fs::path file = dir / "S_busy.dat";
    constexpr int kWriters = 64;
    // A rewrite of the whole file after every so many appended lines keeps the run
    // short while every rewrite still meets appends waiting on the lock.
    constexpr int kRewriteEvery = 2000;
    std::atomic<int> appended{0};
    std::atomic<bool> writersDone{false};
    int rewrites = 0;

    RewriteHistory(file, KeepAll);
    std::thread rewriter([&] {
        int at = 0;
        while (!writersDone.load()) {
            if (appended.load() - at < kRewriteEvery) {
                std::this_thread::yield();
                continue;
            }
            // Taken before the rewrite, so that lines appended during it count towards the next
            // one. With 128000 lines in all there are at most 64 rewrites.
            at = appended.load();
            RewriteHistory(file, KeepAll);
            ++rewrites;
        }
    });

    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kLinesPerWriter; ++i) {
                AppendHistoryLine(file, MakeLine(w, i));
                ++appended;
            }
        });
    for (std::thread& t : writers)
        t.join();
    // Set only after the joins, so the rewriter stays active while any writer is still appending.
    writersDone.store(true);
    rewriter.join();

    EXPECT_GT(rewrites, 1);
    Lines lines = ReadHistoryLines(file);
    EXPECT_EQ(lines.size(), static_cast<size_t>(kWriters * kLinesPerWriter));
    ExpectClean(Check(lines, kWriters));
}

TEST(HistoryConcurrency, ProcessesAppendWhileTheFileIsRewritten) {
    test::TempDir dir;
    const fs::path file = dir / "S_busy.dat";
    constexpr int kWriters = 4;
    RewriteHistory(file, KeepAll);

    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child must never return into the test runner: exceptions become exit code 1, and
            // _exit skips the destructors inherited from the parent, the TempDir's among them.
            int rc = 0;
            try {
                for (int i = 0; i < kLinesPerWriter; ++i)
                    AppendHistoryLine(file, MakeLine(w, i));
            } catch (...) {
                rc = 1;
            }
            ::_exit(rc);
        }
        children.push_back(pid);
    }
    int failed = 0;
    while (!children.empty()) {
        RewriteHistory(file, KeepAll);
        for (auto it = children.begin(); it != children.end();) {
            int status = 0;
            // WNOHANG returns 0 for a child still running, so the parent goes on rewriting instead
            // of blocking.
            if (::waitpid(*it, &status, WNOHANG) == *it) {
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    ++failed;
                it = children.erase(it);
            } else {
                ++it;
            }
        }
    }
    EXPECT_EQ(failed, 0);
    ExpectClean(Check(ReadHistoryLines(file), kWriters));
}

} // namespace
} // namespace morvane
