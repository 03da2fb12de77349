#include "platform/version.h"

#include "data/workspace.h"
#include "errors.h"
#include "text/codepage.h"
#include "text/convert.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <vector>

#define MORVANE_STR2(x) #x
#define MORVANE_STR(x) MORVANE_STR2(x)

static_assert(MORVANE_VERSION_MAJOR <= 0xFFFF && MORVANE_VERSION_MINOR <= 0xFFFF &&
                  MORVANE_VERSION_RELEASE <= 0xFFFF && MORVANE_VERSION_BUILD <= 0xFFFF,
              "each part of a file version is a 16-bit number");

// The version record. Every executable that links the core library is linked with
// "--undefined=morvane_version_note", which pulls this object in even when nothing
// calls GetFileVersion, so each of them carries its version.
asm(".pushsection .note.morvane.version,\"a\",%note\n"
    "\t.balign 4\n"
    "\t.globl morvane_version_note\n"
    "\t.type morvane_version_note, %object\n"
    "morvane_version_note:\n"
    "\t.long 8\n"
    "\t.long 8\n"
    "\t.long 1\n"
    "\t.asciz \"Morvane\"\n"
    "\t.long (" MORVANE_STR(MORVANE_VERSION_MAJOR) " << 16) | " MORVANE_STR(MORVANE_VERSION_MINOR) "\n"
    "\t.long (" MORVANE_STR(MORVANE_VERSION_RELEASE) " << 16) | " MORVANE_STR(MORVANE_VERSION_BUILD) "\n"
    "\t.size morvane_version_note, 24\n"
    "\t.popsection\n");

namespace morvane {
namespace {

constexpr const char kNoteOwner[] = "Morvane";
constexpr uint32_t kNoteVersionType = 1;
constexpr uint32_t kShtNote = 7;
constexpr uint32_t kPtNote = 4;
// A note area larger than this is not one of ours and is not read.
constexpr uint64_t kMaxNoteArea = 1u << 20;

class ElfFile {
public:
    explicit ElfFile(const std::filesystem::path& file) : m_in(file, std::ios::binary) {
        if (!m_in)
            throw EInOutError(Gbk("无法读取文件\"") + PathText(file) + "\"", errno);
        unsigned char ident[16] = {};
        if (!ReadAt(0, ident, sizeof ident) || ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' ||
            ident[3] != 'F' || (ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2))
            throw EMorvane(Gbk("文件\"") + PathText(file) + Gbk("\"不是可执行文件"));
        m_is64 = ident[4] == 2;
        m_big = ident[5] == 2;
    }

    // The descriptor of the first note of that owner and type, or false.
    bool FindNote(std::string_view owner, uint32_t type, std::vector<unsigned char>& desc) {
        std::array<unsigned char, 64> h{};
        if (!ReadAt(0, h.data(), m_is64 ? 64 : 52))
            return false;
        const uint64_t shoff = m_is64 ? Get(&h[40], 8) : Get(&h[32], 4);
        const uint64_t shentsize = Get(&h[m_is64 ? 58 : 46], 2);
        uint64_t shnum = Get(&h[m_is64 ? 60 : 48], 2);
        const uint64_t phoff = m_is64 ? Get(&h[32], 8) : Get(&h[28], 4);
        const uint64_t phentsize = Get(&h[m_is64 ? 54 : 42], 2);
        const uint64_t phnum = Get(&h[m_is64 ? 56 : 44], 2);

        if (shoff != 0 && shentsize >= (m_is64 ? 64u : 40u)) {
            std::array<unsigned char, 64> s{};
            // More sections than the header can count: the number stands in section 0.
            if (shnum == 0 && ReadAt(shoff, s.data(), shentsize > 64 ? 64 : shentsize))
                shnum = m_is64 ? Get(&s[32], 8) : Get(&s[20], 4);
            for (uint64_t i = 0; i < shnum && i < 65536; ++i) {
                if (!ReadAt(shoff + i * shentsize, s.data(), m_is64 ? 64 : 40))
                    break;
                if (Get(&s[4], 4) != kShtNote)
                    continue;
                const uint64_t off = m_is64 ? Get(&s[24], 8) : Get(&s[16], 4);
                const uint64_t size = m_is64 ? Get(&s[32], 8) : Get(&s[20], 4);
                const uint64_t align = m_is64 ? Get(&s[48], 8) : Get(&s[32], 4);
                if (SearchNotes(off, size, align, owner, type, desc))
                    return true;
            }
            return false;
        }
        // No section table (a fully stripped file): the loader's note segments.
        if (phoff != 0 && phentsize >= (m_is64 ? 56u : 32u)) {
            std::array<unsigned char, 56> p{};
            for (uint64_t i = 0; i < phnum; ++i) {
                if (!ReadAt(phoff + i * phentsize, p.data(), m_is64 ? 56 : 32))
                    break;
                if (Get(&p[0], 4) != kPtNote)
                    continue;
                const uint64_t off = m_is64 ? Get(&p[8], 8) : Get(&p[4], 4);
                const uint64_t size = m_is64 ? Get(&p[32], 8) : Get(&p[16], 4);
                const uint64_t align = m_is64 ? Get(&p[48], 8) : Get(&p[28], 4);
                if (SearchNotes(off, size, align, owner, type, desc))
                    return true;
            }
        }
        return false;
    }

    // A 32-bit word of a note's descriptor, in the file's byte order.
    uint32_t Word(const std::vector<unsigned char>& desc, size_t at) const {
        return static_cast<uint32_t>(Get(&desc[at], 4));
    }

private:
    bool ReadAt(uint64_t off, unsigned char* buf, uint64_t n) {
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(off));
        m_in.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n));
        return m_in.gcount() == static_cast<std::streamsize>(n);
    }

    uint64_t Get(const unsigned char* p, int size) const {
        uint64_t v = 0;
        for (int i = 0; i < size; ++i)
            v |= static_cast<uint64_t>(p[m_big ? size - 1 - i : i]) << (8 * i);
        return v;
    }

    bool SearchNotes(uint64_t off, uint64_t size, uint64_t align, std::string_view owner, uint32_t type,
                     std::vector<unsigned char>& desc) {
        if (size == 0 || size > kMaxNoteArea)
            return false;
        std::vector<unsigned char> area(size);
        if (!ReadAt(off, area.data(), size))
            return false;
        // Notes are padded to 4 bytes, or to 8 in areas aligned so (GNU property notes).
        const uint64_t pad = align == 8 ? 8 : 4;
        auto up = [pad](uint64_t n) { return (n + pad - 1) / pad * pad; };
        uint64_t pos = 0;
        while (pos + 12 <= size) {
            const uint64_t namesz = Get(&area[pos], 4);
            const uint64_t descsz = Get(&area[pos + 4], 4);
            const uint64_t ntype = Get(&area[pos + 8], 4);
            const uint64_t name = pos + 12;
            const uint64_t descAt = name + up(namesz);
            if (descAt > size || descsz > size - descAt)
                return false;
            std::string_view noteName(reinterpret_cast<const char*>(&area[name]), namesz);
            if (!noteName.empty() && noteName.back() == '\0')
                noteName.remove_suffix(1);
            if (ntype == type && noteName == owner) {
                desc.assign(area.begin() + static_cast<std::ptrdiff_t>(descAt),
                            area.begin() + static_cast<std::ptrdiff_t>(descAt + descsz));
                return true;
            }
            pos = descAt + up(descsz);
        }
        return false;
    }

    std::ifstream m_in;
    bool m_is64 = true;
    bool m_big = false;
};

} // namespace

FileVersion GetFileVersion(const std::filesystem::path& file) {
    ElfFile elf(file);
    std::vector<unsigned char> desc;
    if (!elf.FindNote(kNoteOwner, kNoteVersionType, desc) || desc.size() < 8)
        throw EMorvane(Gbk("文件\"") + PathText(file) + Gbk("\"没有版本信息"));
    const uint32_t ms = elf.Word(desc, 0);
    const uint32_t ls = elf.Word(desc, 4);
    FileVersion v;
    v.Major = static_cast<uint16_t>(ms >> 16);
    v.Minor = static_cast<uint16_t>(ms & 0xFFFF);
    v.Release = static_cast<uint16_t>(ls >> 16);
    v.Build = static_cast<uint16_t>(ls & 0xFFFF);
    return v;
}

FileVersion GetFileVersion() { return GetFileVersion("/proc/self/exe"); }

std::string VersionText(const FileVersion& v) {
    return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Release) + "." +
           std::to_string(v.Build);
}

bool ParseVersion(std::string_view text, uint32_t& high, uint32_t& low) {
    if (text.empty())
        return false;
    // A negative part would count by its low 16 bits as well: "-1" as 65535, later than
    // any version there is.
    auto number = [](std::string_view part) {
        const int32_t v = StrToInt(part);
        if (v < 0)
            throw EConvertError("'" + std::string(part) + "' is not a valid version part");
        return static_cast<uint32_t>(v);
    };
    uint32_t parts[4] = {};
    for (int i = 0; i < 3; ++i) {
        // Without a "." the part before it is empty, and the text stays as it is.
        size_t dot = text.find('.');
        std::string_view part = dot == std::string_view::npos ? std::string_view() : text.substr(0, dot);
        parts[i] = number(part);
        if (dot != std::string_view::npos)
            text.remove_prefix(dot + 1);
    }
    parts[3] = number(text);
    high = (parts[0] & 0xFFFF) << 16 | (parts[1] & 0xFFFF);
    low = (parts[2] & 0xFFFF) << 16 | (parts[3] & 0xFFFF);
    return true;
}

bool IsNewerVersion(uint32_t highA, uint32_t lowA, uint32_t highB, uint32_t lowB) {
    if (highA == highB)
        return lowA > lowB;
    return highA > highB;
}

} // namespace morvane
