#pragma once
// Where the measurements of running queries are written: their history lines and their
// journal lines, gathered while a batch is being written and then written together under
// one acquisition of the history lock, so thousands of queries ending at once do not
// queue for the lock one by one. Each line is still whole or absent.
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
        // The journal line, made once the history line's fate is known (ok, or why not);
        // empty: none.
        std::function<std::string(bool ok, const std::string& error)> JournalLine;
        // Called after the batch, on the engine's pool: ok, or why the line is absent.
        std::function<void(bool ok, const std::string& error)> Done;
    };

    // The appender of a history directory, for the whole process.
    static HistoryAppender& For(const fs::path& dataDir, TransferEngine& engine);

    void Append(Item item);

private:
    HistoryAppender(fs::path dataDir, TransferEngine& engine);
    void Drain();

    fs::path m_dataDir;
    TransferEngine& m_engine;
    std::mutex m_mutex;
    std::vector<Item> m_pending;
    bool m_draining = false;
};

} // namespace morvane
