#pragma once
// What the fuzz targets share: a private scratch workspace per process (the loaders read
// real files, as the programs do), and a way to cut one input into several texts.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::fuzz {

// A fresh directory for this process, removed at exit. Also points HOME and
// XDG_CONFIG_HOME into it, so no target ever reads or writes the user's secret key,
// and pins the time zone as the programs do at start-up.
const std::filesystem::path& Scratch();

// Replaces the file with the bytes (no atomic save: nothing else looks at it).
std::filesystem::path WriteScratch(std::string_view name, std::string_view bytes);

inline std::string_view AsText(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each NUL byte into exactly n parts; parts that are missing are empty
// and everything after the last separator stays in the last part. A NUL cannot occur in
// the text fields the programs get from a file or a dialog, so it is a safe separator.
std::vector<std::string_view> SplitParts(std::string_view input, size_t n);

// Aborts with the message, so that libFuzzer keeps the input: for a broken invariant.
[[noreturn]] void Fail(const char* what);

// A plain HTTP server on 127.0.0.1 for the targets that drive a query the way the
// programs run it, fetch included. One connection at a time, each closed after its
// answer; the answer is 200 with the body set for the request's path (the target up to
// "?"), 404 for any other path.
class PageServer {
public:
    PageServer();
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // "http://127.0.0.1:PORT"
    const std::string& Base() const { return m_base; }
    // Replaces every body.
    void Serve(std::vector<std::pair<std::string, std::string>> bodies);

private:
    void Run();
    struct State;
    State* m_state;
    std::string m_base;
};

} // namespace morvane::fuzz
