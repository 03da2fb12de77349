// What a query's callbacks throw stays with them: the batch goes on to the next item and
// the appender takes the next batch, so no later query waits for ever on its line.
#include "data/history.h"
#include "query/appender.h"
#include "query/engine.h"
#include "query/journal.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;

TEST(HistoryAppenderCallbacks, AThrowingCallbackStopsNeitherItsBatchNorTheNext) {
    test::TempDir dir;
    const fs::path file = dir.path() / "S_a.com.dat";
    auto lineOf = [](int i) { return "2026-12-21_08:00:00|E|" + std::to_string(i); };
    // Where an item's callbacks throw. Numbered across both rounds, items 0 and 4 throw in Done
    // and item 1 in JournalLine.
    enum Throws { None, InDone, InJournalLine };
    // Two rounds: the second is appended only after the first has ended.
    const std::vector<std::vector<Throws>> rounds = {{InDone, InJournalLine, None}, {None, InDone, None}};

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> done;
    // Declared after the mutex, the condition variable and the list, so it is destroyed before
    // them and its threads cannot touch them afterwards.
    TransferEngine engine(4, 1);
    HistoryAppender& appender = HistoryAppender::For(dir.path(), engine);
    int next = 0;
    std::vector<std::string> wantHistory, wantJournal;
    for (const std::vector<Throws>& round : rounds) {
        // Read without the lock: the wait at the end of the previous round saw all of its
        // callbacks add their number, and nothing new is queued yet.
        const size_t before = done.size();
        for (const Throws t : round) {
            const int i = next++;
            HistoryAppender::Item item;
            item.File = file;
            item.Line = lineOf(i);
            item.JournalLine = [i, t](bool ok, const std::string&) -> std::string {
                if (t == InJournalLine)
                    throw std::runtime_error("journal line " + std::to_string(i));
                return "j|" + std::to_string(i) + (ok ? "|ok" : "|fail");
            };
            item.Done = [&, i, t](bool, const std::string&) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    done.push_back(i);
                }
                cv.notify_all();
                // Thrown only after the item has been counted, so the wait below still sees it
                // end.
                if (t == InDone)
                    throw std::runtime_error("done " + std::to_string(i));
            };
            wantHistory.push_back(lineOf(i));
            // The item whose journal line throws is missing from the journal alone: its history
            // line is written and its Done is still called. The journal thus holds 0, 2, 3, 4 and
            // 5, the history all six.
            if (t != InJournalLine)
                wantJournal.push_back("j|" + std::to_string(i) + "|ok");
            appender.Append(std::move(item));
        }
        std::unique_lock<std::mutex> lock(mutex);
        // A batch that stopped at the throwing item would leave the count short, and the deadline
        // reports that as a failure.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done.size() == before + round.size(); }))
            << "ended " << done.size() - before << " of " << round.size();
    }
    EXPECT_EQ(ReadHistoryLines(file), wantHistory);
    EXPECT_EQ(ReadHistoryLines(JournalFile(dir.path())), wantJournal);
}

} // namespace
} // namespace morvane
