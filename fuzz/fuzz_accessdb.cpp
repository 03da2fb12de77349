// An .mdb file as the import reads it: through the reader child process, so that what
// the Access library does with a damaged file (crash, spin, exhaust memory) ends in an
// EDatabaseError here. Only a crash, leak or hang of this process is a finding.
#include "fuzz_support.h"
#include "import/isolated.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

namespace {

size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

} // namespace

using namespace morvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetAccessReaderPath(MORVANE_MDB_READER_PATH);
    // The reader is instrumented like everything else in this build, so the address-space
    // limit is off; hold its memory down another way, or one crafted file takes the
    // machine's memory. Its own leaks and crashes are the library's, and expected.
    setenv("ASAN_OPTIONS",
           "detect_leaks=0:hard_rss_limit_mb=1024:max_allocation_size_mb=1024:allocator_may_return_null=1:"
           "handle_abort=1:symbolize=0",
           1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz::WriteScratch("fuzz.mdb", fuzz::AsText(data, size));
    const size_t descriptors = OpenDescriptors();
    ReaderLimits limits;
    // A spinning file ends in seconds, not in the minute the import allows.
    limits.TimeLimitMs = 5000;
    try {
        IsolatedDatabase db(file, limits);
        (void)db.ReadTable("data", {{"site", DbType::Text},
                                    {"riqi", DbType::DateTime},
                                    {"google", DbType::Integer},
                                    {"baidu", DbType::Integer},
                                    {"yahoo", DbType::Integer}});
        (void)db.ReadTable("promote", {{"entry", DbType::Text}, {"name", DbType::Text}, {"type", DbType::Text}});
    } catch (const EDatabaseError&) {
    }
    // However the reader ended, it was waited for and its pipe closed.
    int status = 0;
    if (waitpid(-1, &status, WNOHANG) != -1 || errno != ECHILD)
        fuzz::Fail("a reader process is left behind");
    if (OpenDescriptors() != descriptors)
        fuzz::Fail("a descriptor of the reader is left open");
    return 0;
}
