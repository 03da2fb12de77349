/*
 * Holds an INI file in memory as a list of lines, with each line's raw text kept beside its parsed
 * name and value: lookups use the parsed parts and output uses the text. The constructor fills the
 * list, FindKey serves the read methods and WriteString, and edits change only m_lines. Nothing
 * reaches the disk until Save hands the joined text to AtomicSave. No lock guards the list, so an
 * object shared between threads needs one outside.
 */
#include "data/inifile.h"

#include "errors.h"
#include "io/atomicsave.h"
#include "io/file.h"
#include "text/codepage.h"

#include "text/textutil.h"

#include <cerrno>
#include <charconv>

namespace morvane {
namespace {

// Only ASCII letters fold: a GBK byte of 0x80 and above never matches another byte.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// std::from_chars accepts no leading plus, so one is stripped first. The second sign check is
// needed because "+-5" would otherwise be read as -5. out is written only on success.
bool ParseWholeNumber(std::string_view s, int& out) {
    s = TrimBlanks(s);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-'))
            return false;
    }
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Comparing end with the end of the text refuses anything left over: "80 81" stops at the
    // blank. An empty string, a lone "+" and a value beyond int come back as an error code.
    if (ec != std::errc() || end != s.data() + s.size())
        return false;
    out = v;
    return true;
}

} // namespace

IniFile::IniFile(fs::path file) : m_path(std::move(file)) {
    std::error_code ec;
    if (!fs::exists(m_path, ec))
        return;
    std::string bytes = ReadFileBytes(m_path);
    std::string_view rest = bytes;
    while (!rest.empty()) {
        // Without a final newline, find gives npos: raw then takes all that remains and rest
        // becomes empty, which ends the loop. A newline at the very end adds no empty line.
        std::size_t nl = rest.find('\n');
        std::string_view raw = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // Text adds its own CR LF, so a CR kept here would be doubled on output.
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);

        Line line;
        line.text = std::string(raw);
        std::string_view t = TrimBlanks(raw);
        std::size_t close = t.find(']');
        std::size_t eq = t.find('=');
        // The first "]" closes the header, so "[a] x" opens section a and the tail survives only
        // in the text. This test comes before the key test, so "[a]=1" is a header too.
        if (!t.empty() && t.front() == '[' && close != std::string_view::npos) {
            line.kind = Kind::Section;
            line.name = std::string(TrimBlanks(t.substr(1, close - 1)));
        } else if (!t.empty() && t.front() != ';' && t.front() != '#' && eq != std::string_view::npos &&
                   !TrimBlanks(t.substr(0, eq)).empty()) {
            line.kind = Kind::Key;
            line.name = std::string(TrimBlanks(t.substr(0, eq)));
            // The value begins after the first "=", so "k=a=b" gives "a=b". A line that is neither
            // header nor key stays Kind::Other and is carried along as text.
            line.value = std::string(TrimBlanks(t.substr(eq + 1)));
        }
        m_lines.push_back(std::move(line));
    }
}

// Keys above the first header are never found, because inSection starts false and only a header
// can set it.
std::size_t IniFile::FindKey(std::string_view section, std::string_view key) const {
    // A section named twice is read as one: the first occurrence of the key wins.
    bool inSection = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const Line& l = m_lines[i];
        if (l.kind == Kind::Section)
            inSection = SameName(l.name, section);
        else if (inSection && l.kind == Kind::Key && SameName(l.name, key))
            return i;
    }
    return m_lines.size();
}

void IniFile::EraseSection(std::string_view section) {
    bool inSection = false;
    // The predicate depends on the lines before it, so it must see them in order. inSection is
    // captured by reference, so the state survives if the algorithm copies the predicate.
    std::erase_if(m_lines, [&](const Line& l) {
        if (l.kind == Kind::Section)
            inSection = SameName(l.name, section);
        return inSection;
    });
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    std::size_t i = FindKey(section, key);
    return i < m_lines.size() ? m_lines[i].value : std::string(def);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    std::size_t i = FindKey(section, key);
    int v = def;
    if (i < m_lines.size() && ParseWholeNumber(m_lines[i].value, v))
        return v;
    return def;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    if (value.find_first_of("\r\n") != std::string_view::npos)
        throw EInOutError(Gbk("设置值不能包含换行: ") + std::string(key), EINVAL);
    // Trimmed as the constructor trims, so a read before Save and one after reloading give the
    // same value.
    std::string v(TrimBlanks(value));

    std::size_t i = FindKey(section, key);
    if (i < m_lines.size()) {
        Line& l = m_lines[i];
        l.value = v;
        l.text = l.name + "=" + v; // the key keeps the spelling the file gave it
        return;
    }

    Line added;
    added.kind = Kind::Key;
    added.name = std::string(key);
    added.value = v;
    added.text = added.name + "=" + v;

    std::size_t header = m_lines.size();
    for (std::size_t j = 0; j < m_lines.size(); ++j) {
        // When the section is named more than once, the new key joins its first occurrence.
        if (m_lines[j].kind == Kind::Section && SameName(m_lines[j].name, section)) {
            header = j;
            break;
        }
    }
    if (header < m_lines.size()) {
        // After the section's last key, so comments and blank lines that lead into the
        // next section stay with it.
        std::size_t at = header + 1;
        for (std::size_t j = header + 1; j < m_lines.size() && m_lines[j].kind != Kind::Section; ++j) {
            if (m_lines[j].kind == Kind::Key)
                at = j + 1;
        }
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(added));
        return;
    }

    // Puts a blank line before the new header unless the last line is already blank or there are
    // no lines.
    if (!m_lines.empty() && !TrimBlanks(m_lines.back().text).empty())
        m_lines.push_back(Line{});
    Line head;
    head.kind = Kind::Section;
    head.name = std::string(section);
    head.text = "[" + head.name + "]";
    m_lines.push_back(std::move(head));
    m_lines.push_back(std::move(added));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

// Line ends are made uniform: lines read with a bare LF come out with CR LF, and a last line
// without an ending gains one.
std::string IniFile::Text() const {
    std::string out;
    for (const Line& l : m_lines) {
        out += l.text;
        out += "\r\n";
    }
    return out;
}

void IniFile::Save() const { AtomicSave(m_path, Text()); }

} // namespace morvane
