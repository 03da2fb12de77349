#include "fuzz_support.h"

#include "platform/timezone.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace morvane::fuzz {
namespace {

std::filesystem::path MakeScratch() {
    // /dev/shm keeps the many small writes of a run off the disk; scripts/fuzz.sh names a
    // directory of its own, so that what a crashed run leaves behind is cleared with it.
    std::error_code ec;
    std::filesystem::path base;
    if (const char* dir = std::getenv("MORVANE_FUZZ_SCRATCH"); dir && *dir)
        base = dir;
    else if (std::filesystem::is_directory("/dev/shm", ec))
        base = "/dev/shm";
    else
        base = std::filesystem::temp_directory_path();
    std::string tmpl = (base / "morvane-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    std::filesystem::path dir(tmpl);
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    PinLocalTimeZone();
    return dir;
}

struct Remover {
    std::filesystem::path dir;
    ~Remover() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

} // namespace

const std::filesystem::path& Scratch() {
    static Remover scratch{MakeScratch()};
    return scratch.dir;
}

std::filesystem::path WriteScratch(std::string_view name, std::string_view bytes) {
    std::filesystem::path p = Scratch() / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::perror(p.c_str());
        std::abort();
    }
    return p;
}

std::vector<std::string_view> SplitParts(std::string_view input, size_t n) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < n) {
        size_t cut = input.find('\0');
        if (cut == std::string_view::npos)
            break;
        parts.push_back(input.substr(0, cut));
        input.remove_prefix(cut + 1);
    }
    parts.push_back(input);
    parts.resize(n);
    return parts;
}

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

} // namespace morvane::fuzz
