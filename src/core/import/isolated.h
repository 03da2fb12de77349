#pragma once
// Access databases read in a child process. libmdb trusts what it reads: a damaged or
// crafted file can crash it, make it spin or drive its memory to many gigabytes. The
// reader program (morvane-mdb-reader) opens the file under a memory and a time limit
// and passes the rows back over a pipe; whatever happens to it, this process carries on
// and the caller gets an EDatabaseError.
#include "import/accessdb.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct ReaderLimits {
    // Wall-clock time for one run of the reader; then it is killed.
    long TimeLimitMs = 60000;
    // The reader's address space (RLIMIT_AS); 0 for none. Never applied in sanitizer
    // builds, whose shadow memory alone needs far more.
    unsigned long long MemoryBytes = 1ull << 30;
};

// The reader program: the one set with SetAccessReaderPath, else $MORVANE_MDB_READER,
// else "morvane-mdb-reader" beside the running executable, else
// ../libexec/morvane/morvane-mdb-reader from it (an installed copy).
std::filesystem::path AccessReaderPath();
// An empty path goes back to looking for it.
void SetAccessReaderPath(const std::filesystem::path& program);

// Whether the reader's address space is limited in this build.
bool ReaderMemoryLimitApplies();

#ifdef MORVANE_FUZZ_BUILD
// Builds for fuzzing only: the reader's work (opening the file, reading a table, the
// answer) runs in the forked child itself, without starting the reader program, so that
// it is the fuzzer's own code, whose coverage the child can hand back, while a file that
// crashes the database library still takes only the child down. InChild runs first in
// the child, AtEnd once the answer is written. nullptr: the reader program again.
struct ReaderForkHooks {
    void (*InChild)();
    void (*AtEnd)();
};
void SetAccessReaderFork(const ReaderForkHooks* hooks);
#endif

class IsolatedDatabase : public TableSource {
public:
    // Checks in the reader that the file opens as AccessDatabase would (the same errors).
    // A reader that crashes, is killed by a limit or answers nonsense: EDatabaseDamaged
    // "文件已损坏或无法读取：..."; a reader that cannot be started: EDatabaseError.
    explicit IsolatedDatabase(const std::filesystem::path& file, const ReaderLimits& limits = {});

    const std::filesystem::path& File() const override { return m_file; }

    // As AccessDatabase::ReadTable, each call a run of the reader of its own.
    std::vector<DbRow> ReadTable(std::string_view table, const std::vector<DbColumn>& columns) override;

private:
    std::filesystem::path m_file;
    ReaderLimits m_limits;
};

// The reader program's whole work: "FILE" opens the file; "FILE TABLE TYPE:NAME..."
// (TYPE one of T, I, D) reads the table's columns. The answer goes to descriptor 3;
// returns the exit status.
int AccessReaderMain(int argc, char** argv);

} // namespace morvane
