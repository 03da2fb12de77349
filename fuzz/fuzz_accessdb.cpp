// An .mdb file as the import reads it, through the reader child. The child is a fork of
// this process that does the reader's work itself rather than start the reader program,
// and hands its coverage back before it exits, so that the fuzzer's coverage follows what
// the file makes the reader do, while what the database library does with a damaged file
// (crash, spin, exhaust memory) still ends in an EDatabaseError here. For a share of the
// inputs (the same ones every time) the reader program, the child the import starts,
// reads the file too and must answer the same. Only a crash, leak or hang of this
// process, or a reader program that answers otherwise, is a finding.
#include "fuzz_counters.h"
#include "fuzz_support.h"
#include "import/isolated.h"

#include <sanitizer/common_interface_defs.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace morvane;

namespace {

size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// 1 in kChildShare inputs, chosen by their bytes, is read by the reader program as well.
constexpr uint32_t kChildShare = 32;

uint32_t Hash(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

// Memory the reader children share with this process: the highest count each counter
// reached in any child of the current input.
uint8_t* g_childCounters = nullptr;
fuzz::CounterRange g_counters;

void HandBackCoverage() {
    for (size_t i = 0; i < g_counters.size; ++i)
        if (g_counters.begin[i] > g_childCounters[i])
            g_childCounters[i] = g_counters.begin[i];
}

// A child that crashes hands back what it covered up to there, and ends quietly: the
// fuzzer's own handlers would take the child's crash for a finding of this process.
[[noreturn]] void ChildCrashed() {
    HandBackCoverage();
    _exit(134);
}

void OnChildSignal(int) { ChildCrashed(); }

void InChild() {
    __sanitizer_set_death_callback(ChildCrashed);
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE})
        std::signal(sig, OnChildSignal);
}

const ReaderForkHooks kForkHooks{InChild, HandBackCoverage};

void TakeChildCoverage() {
    for (size_t i = 0; i < g_counters.size; ++i) {
        if (g_childCounters[i] > g_counters.begin[i])
            g_counters.begin[i] = g_childCounters[i];
        g_childCounters[i] = 0;
    }
}

std::string Describe(const DbValue& v) {
    if (v.Null)
        return "null";
    return v.Text + "|" + std::to_string(v.Integer) + "|" + HistoryStamp(v.Date);
}

// What the import gets from the file: every row of its two tables, or the error, as text.
std::string ReadAsImport(const std::filesystem::path& file) {
    ReaderLimits limits;
    // A spinning file ends in seconds, not in the minute the import allows.
    limits.TimeLimitMs = 5000;
    std::string out;
    try {
        IsolatedDatabase db(file, limits);
        out += "open\n";
        const std::vector<std::pair<std::string, std::vector<DbColumn>>> tables = {
            {"data",
             {{"site", DbType::Text},
              {"riqi", DbType::DateTime},
              {"google", DbType::Integer},
              {"baidu", DbType::Integer},
              {"yahoo", DbType::Integer}}},
            {"promote", {{"entry", DbType::Text}, {"name", DbType::Text}, {"type", DbType::Text}}},
        };
        for (const auto& [table, columns] : tables) {
            try {
                for (const DbRow& row : db.ReadTable(table, columns)) {
                    for (const DbValue& v : row)
                        out += Describe(v) + "\t";
                    out += "\n";
                }
            } catch (const EDatabaseDamaged& e) {
                out += std::string("damaged: ") + e.what() + "\n";
            } catch (const EDatabaseError& e) {
                out += std::string("refused: ") + e.what() + "\n";
            }
        }
    } catch (const EDatabaseDamaged& e) {
        out += std::string("damaged: ") + e.what() + "\n";
    } catch (const EDatabaseError& e) {
        out += std::string("refused: ") + e.what() + "\n";
    }
    return out;
}

} // namespace

namespace {

// The children of this process, running or not yet waited for, but the symbolizer the
// sanitizers and the fuzzer start for their reports and keep.
std::vector<std::string> Children() {
    std::vector<std::string> out;
    const std::string self = std::to_string(getpid());
    std::ifstream list("/proc/" + self + "/task/" + self + "/children");
    for (std::string pid; list >> pid;) {
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("llvm-symbolizer", 0) != 0)
            out.push_back(pid + " " + name);
    }
    return out;
}

// However the reader ended, it was waited for and its pipe closed.
void CheckReaderGone(size_t descriptors) {
    if (!Children().empty())
        fuzz::Fail("a reader process is left behind");
    if (OpenDescriptors() != descriptors)
        fuzz::Fail("a descriptor of the reader is left open");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader program of this build, unless MORVANE_MDB_READER names a copy of it.
    if (const char* reader = std::getenv("MORVANE_MDB_READER"); !reader || !*reader)
        SetAccessReaderPath(MORVANE_MDB_READER_PATH);
    g_counters = fuzz::CoverageCounters();
    if (g_counters.size == 0) {
        std::fprintf(stderr, "no coverage counters in this build\n");
        std::abort();
    }
    void* shared = mmap(nullptr, g_counters.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("mmap");
        std::abort();
    }
    g_childCounters = static_cast<uint8_t*>(shared);
    SetAccessReaderFork(&kForkHooks);
    // The reader program is instrumented like everything else in this build, so the
    // address-space limit is off; hold its memory down another way, or one crafted file
    // takes the machine's memory. Its own leaks and crashes are the library's, and
    // expected there.
    setenv("ASAN_OPTIONS",
           "detect_leaks=0:hard_rss_limit_mb=1024:max_allocation_size_mb=1024:allocator_may_return_null=1:"
           "handle_abort=1:symbolize=0",
           1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz::WriteScratch("fuzz.mdb", fuzz::AsText(data, size));
    size_t descriptors = OpenDescriptors();
    const std::string forked = ReadAsImport(file);
    TakeChildCoverage();
    CheckReaderGone(descriptors);
    if (Hash(data, size) % kChildShare != 0)
        return 0;

    descriptors = OpenDescriptors();
    SetAccessReaderFork(nullptr);
    const std::string child = ReadAsImport(file);
    SetAccessReaderFork(&kForkHooks);
    // The child may be stopped by a limit or crash where this process carries on: then
    // it said the file was damaged, and nothing else can be compared.
    if (child != forked && child.find("damaged") == std::string::npos && forked.find("damaged") == std::string::npos) {
        std::fprintf(stderr, "in the fork:\n%s\nin the reader program:\n%s\n", forked.c_str(), child.c_str());
        fuzz::Fail("the reader program answers otherwise than the reader's work done in a fork");
    }
    CheckReaderGone(descriptors);
    return 0;
}
