/*
 * Gathers finished measurements in a queue and writes them in batches on the engine's pool. Append
 * queues an item and starts a drain only when none is running; m_pending and m_draining are shared
 * between callers and the drain, both under m_mutex. Each pass of DrainBatches moves a batch out,
 * writes its history and list lines in one call, then its journal lines in a second, since a
 * journal line is made from the outcome of the first. File writes and callbacks run with m_mutex
 * released, so Append can go on queueing meanwhile.
 */
#include "query/appender.h"

#include "data/history.h"
#include "query/engine.h"
#include "query/journal.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace morvane {

HistoryAppender& HistoryAppender::For(const fs::path& dataDir, TransferEngine& engine) {
    return engine.AppenderFor(dataDir);
}

HistoryAppender::HistoryAppender(fs::path dataDir, TransferEngine& engine)
    : m_dataDir(std::move(dataDir)), m_engine(engine) {}

void HistoryAppender::Append(Item item) {
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back(std::move(item));
        // The flag is tested in the same hold as the push, so two concurrent Appends cannot both
        // start a drain.
        if (!m_draining)
            start = m_draining = true;
    }
    // One batch is written at a time; what arrives meanwhile waits for the next.
    if (start)
        m_engine.Work([this] { Drain(); });
}

// Whatever stops the batches (memory running out) leaves the appender ready to start
// again, and what waits goes to the pool once more rather than waiting for the next
// Append, which may never come.
void HistoryAppender::Drain() {
    try {
        DrainBatches();
        return;
    } catch (...) {
    }
    bool again = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        again = m_draining = !m_pending.empty();
    }
    if (again) {
        try {
            m_engine.Work([this] { Drain(); });
        } catch (...) {
            // The pool did not take the work: the items stay queued and the cleared flag lets the
            // next Append start a drain.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_draining = false;
        }
    }
}

void HistoryAppender::DrainBatches() {
    const fs::path journalFile = JournalFile(m_dataDir);
    for (;;) {
        std::vector<Item> batch;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pending.empty()) {
                // Cleared in the hold that found the queue empty. Were the lock released in
                // between, an Append could queue an item, still see m_draining true and leave it
                // with no drain to write it.
                m_draining = false;
                return;
            }
            // With 5,000 items waiting, this pass takes the oldest 4,096 and the next the other
            // 904.
            const auto end = m_pending.begin() + static_cast<std::ptrdiff_t>(std::min(m_pending.size(), kMaxBatch));
            batch.assign(std::make_move_iterator(m_pending.begin()), std::make_move_iterator(end));
            m_pending.erase(m_pending.begin(), end);
        }
        std::vector<PendingLine> history;
        history.reserve(batch.size());
        // SIZE_MAX means the item has no such line. If item 0 has both a history and a list line
        // and item 1 only a list line, historyIndex is {0, SIZE_MAX} and listIndex is {1, 2}.
        std::vector<size_t> historyIndex(batch.size(), SIZE_MAX);
        std::vector<size_t> listIndex(batch.size(), SIZE_MAX);
        for (size_t i = 0; i < batch.size(); ++i) {
            if (!batch[i].File.empty()) {
                historyIndex[i] = history.size();
                // The item's file and line are needed no more.
                history.push_back({std::move(batch[i].File), std::move(batch[i].Line), {}});
            }
            if (!batch[i].ListFile.empty() && !batch[i].ListLines.empty()) {
                listIndex[i] = history.size();
                history.push_back({std::move(batch[i].ListFile), std::move(batch[i].ListLines), {}});
            }
        }
        std::string ioError;
        try {
            AppendHistoryLines(m_dataDir, history);
        } catch (const std::exception& e) {
            // The lock itself could not be had: no line of the batch is written.
            ioError = e.what();
        }
        // An item without a history line keeps ok false with an empty error, which is how its
        // callbacks tell it from a failed write.
        std::vector<bool> ok(batch.size(), false);
        std::vector<std::string> errors(batch.size());
        std::vector<PendingLine> journal;
        std::vector<size_t> journalOf; // the item of each journal line
        for (size_t i = 0; i < batch.size(); ++i) {
            if (historyIndex[i] != SIZE_MAX) {
                errors[i] = !ioError.empty() ? ioError : history[historyIndex[i]].Error;
                ok[i] = errors[i].empty();
            }
            if (listIndex[i] != SIZE_MAX && batch[i].ListFailed) {
                const std::string& why = !ioError.empty() ? ioError : history[listIndex[i]].Error;
                if (!why.empty()) {
                    try {
                        batch[i].ListFailed(why);
                    } catch (...) {
                    }
                }
            }
            if (batch[i].JournalLine) {
                std::string line;
                try {
                    line = batch[i].JournalLine(ok[i], errors[i]);
                } catch (...) {
                }
                if (!line.empty()) {
                    journal.push_back({journalFile, std::move(line), {}, FileLinks::Refuse});
                    // If only items 0 and 2 give a journal line, journalOf is {0, 2}, and an error
                    // on journal[1] is reported to item 2.
                    journalOf.push_back(i);
                }
            }
        }
        // The journal follows its lines; a journal that cannot be written loses no measurement.
        if (!journal.empty()) {
            try {
                AppendHistoryLines(m_dataDir, journal);
            } catch (const std::exception& e) {
                for (PendingLine& l : journal)
                    l.Error = e.what();
            }
            for (size_t j = 0; j < journal.size(); ++j) {
                if (journal[j].Error.empty() || !batch[journalOf[j]].JournalFailed)
                    continue;
                try {
                    batch[journalOf[j]].JournalFailed(journal[j].Error);
                } catch (...) {
                }
            }
        }
        // Done comes last, after the journal attempt, yet its result speaks of the history line
        // alone.
        for (size_t i = 0; i < batch.size(); ++i) {
            if (!batch[i].Done)
                continue;
            try {
                batch[i].Done(ok[i], errors[i]);
            } catch (...) {
            }
        }
    }
}

} // namespace morvane
