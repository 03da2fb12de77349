/*
 * Gives tests a scratch directory tied to an object's lifetime, and helpers that write, read and
 * locate files as raw bytes.
 */
#include "support/tempdir.h"

#include "text/codepage.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace morvane::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "morvane-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards.
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    // With an error_code a failed removal is ignored; an exception leaving the destructor would
    // end the process.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::filesystem::path TempDir::Write(std::string_view name, std::string_view bytes) const {
    std::filesystem::path p = m_path / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + p.string());
    return p;
}

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream f(file, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened inserts nothing, so the result is an empty string and not an
    // error.
    s << f.rdbuf();
    return s.str();
}

std::filesystem::path DataFile(std::string_view name) {
    return std::filesystem::path(MORVANE_TEST_DATA) / name;
}

std::string G(std::string_view utf8) { return morvane::Utf8ToGbk(utf8); }

} // namespace morvane::test
