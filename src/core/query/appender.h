#pragma once
// Where the measurements of running queries are written: their history lines and their
// journal lines, gathered while a batch is being written and then written together under
// one acquisition of the history lock, so thousands of queries ending at once do not
// queue for the lock one by one. Each line is still whole or absent. A batch takes at
// most kMaxBatch of the waiting measurements; the rest wait for the next.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;
class TransferEngine;

class HistoryAppender {
public:
    struct Item {
        fs::path File;      // the history file; empty: no history line (the query failed)
        std::string Line;   // without its line end
        // The result list's lines that go with it (query/resultlist.h: lines joined by
        // CR LF, the last without its end), written in the same hold of the lock, whole
        // or absent; an empty ListFile: none.
        fs::path ListFile;
        std::string ListLines;
        // Called after the batch, on the engine's pool, when the list lines could not be
        // written: why not.
        std::function<void(const std::string& error)> ListFailed;
        // The journal line, made once the history line's fate is known (ok, or why not);
        // empty: none.
        std::function<std::string(bool ok, const std::string& error)> JournalLine;
        // Called after the batch, on the engine's pool, when the journal line could not be
        // written: why not.
        std::function<void(const std::string& error)> JournalFailed;
        // Called after the batch, on the engine's pool: ok, or why the line is absent.
        // What either callback throws is dropped: the batch and the next go on.
        std::function<void(bool ok, const std::string& error)> Done;
    };

    // A batch appends to about as many files as it has lines, a few syscalls each under
    // the lock, creating a file the dearest (some 50 us): 4,096 hold the lock for a fifth
    // of a second at worst, which the window's rewrites and another process's run can
    // wait out, and share the lock's own cost out to nothing. Unbounded, a batch would
    // grow with every slow one before it.
    static constexpr size_t kMaxBatch = 4096;

    // The appender of a history directory on the engine whose pool writes its batches;
    // it lives as long as that engine.
    static HistoryAppender& For(const fs::path& dataDir, TransferEngine& engine);

    void Append(Item item);

private:
    friend class TransferEngine;
    HistoryAppender(fs::path dataDir, TransferEngine& engine);
    void Drain();
    void DrainBatches();

    fs::path m_dataDir;
    TransferEngine& m_engine;
    std::mutex m_mutex;
    std::deque<Item> m_pending;
    bool m_draining = false;
};

} // namespace morvane
