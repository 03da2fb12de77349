#pragma once
// A small INI reader/writer with profile semantics: section and key names ignore
// ASCII letter case, values are trimmed of surrounding blanks, and every line the
// program does not change (other sections, comments, lines it cannot read) is
// written back as it was. Contents are bytes in the program's code page.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

class IniFile {
public:
    // Loads the file; a missing file reads as empty. EInOutError when the file
    // exists but cannot be read, so that a later Save cannot wipe what was there.
    explicit IniFile(fs::path file);

    const fs::path& Path() const { return m_path; }

    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;

    // The default unless the value is a whole decimal number (optional sign, digits,
    // within 32 bits): "8080x", "" and "99999999999" all give the default.
    int ReadInteger(std::string_view section, std::string_view key, int def) const;

    // Replaces the value of an existing key where it stands; a new key goes after the
    // last key of its section, a new section at the end of the file. A value holding a
    // line break would split into lines the next read sees differently: EInOutError.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);

    // Drops every occurrence of the section, its header and all the lines up to the next
    // section's header.
    void EraseSection(std::string_view section);

    // The file's text as Save writes it, every line ending in CR LF.
    std::string Text() const;

    // Whole-file atomic save; EInOutError on failure, the old file intact.
    void Save() const;

private:
    enum class Kind { Other, Section, Key };
    struct Line {
        Kind kind = Kind::Other;
        std::string text; // the line as read or as last written, without its line end
        std::string name; // section or key name, trimmed
        std::string value; // key value, trimmed
    };

    // Index of the key's line, or the size of m_lines when there is none.
    std::size_t FindKey(std::string_view section, std::string_view key) const;

    fs::path m_path;
    std::vector<Line> m_lines;
};

} // namespace morvane
