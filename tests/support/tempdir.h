#pragma once
// A fresh directory under the system temporary directory, removed with its contents
// when the object goes.
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

    // Writes bytes to a file under the directory (creating folders) and returns its path.
    std::filesystem::path Write(std::string_view name, std::string_view bytes) const;

private:
    std::filesystem::path m_path;
};

std::string ReadAll(const std::filesystem::path& file);

// Path of a file in tests/data.
std::filesystem::path DataFile(std::string_view name);

// A UTF-8 literal in the program's code page.
std::string G(std::string_view utf8);

} // namespace morvane::test
