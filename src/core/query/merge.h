#pragma once
// Bringing the history of other workspaces into this one: the collection of one site list
// spread over several machines (each collects its shard into its own workspace) comes
// together on one. Copies of those workspaces (their directories, with "data" in each)
// are merged in: the history files' lines and the journal's runs this workspace lacks
// are added, nothing else of them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

// One file of the other workspace that had something to bring, or could not be merged.
struct MergedFile {
    fs::path Source;
    size_t Added = 0;   // lines this workspace did not have
    size_t Present = 0; // lines it had already
    // Why nothing of it was written (GBK); empty after success.
    std::string Error;
};

struct MergeOutcome {
    std::vector<MergedFile> Files; // the history files, then the journal
    int64_t RunsAdded = 0;         // runs of the other journal numbered anew here
    // Trouble with the run counter that did not stop the merge (GBK).
    std::vector<std::string> Warnings;

    bool AllMerged() const;
};

// Merges the history directory from (another workspace's "data") into dataDir (this
// workspace's, made when missing):
// - each history file of from (S_, L_, K_ and R_ files) into the file of the same name:
//   lines already there are skipped, the others added, and the file's lines are kept in
//   the order of their stamps (lines of one stamp as they stood, this workspace's first);
// - the journal's runs: a line already here, its run number aside, is skipped; a run
//   whose lines are here under another number gets its missing lines under that number;
//   the other runs are numbered after this workspace's runs (and its counter), in the
//   order of their stamps, and the counter follows.
// Each file is rewritten whole and atomically under the history lock, or not at all: a
// file of from that cannot be read, or one here that cannot be written, is told in its
// MergedFile with nothing written for it, and the others are merged all the same.
MergeOutcome MergeHistoryDir(const fs::path& dataDir, const fs::path& from);

} // namespace morvane
