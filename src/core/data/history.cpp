#include "data/history.h"

#include "data/lines.h"
#include "data/workspace.h"
#include "errors.h"
#include "io/atomicsave.h"
#include "io/file.h"
#include "io/filelock.h"
#include "io/ioerror.h"
#include "text/codepage.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <unordered_map>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvane {
namespace {

// The text of file's last component, what filename() gives, as a view into the path:
// a batch checks the file of every line, and need not build a path for each.
std::string_view FileNameText(const fs::path& file) {
    std::string_view s = file.native();
    const size_t slash = s.rfind('/');
    return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

// An empty path or one naming a directory ("data/", "..") can never be a history
// file; refuse it before the lock file is touched. Returns the file's name.
std::string_view CheckFilePath(const fs::path& file, const char* what) {
    if (file.empty())
        ThrowIo(what, file, ENOENT);
    std::string_view name = FileNameText(file);
    if (name.empty() || name == "." || name == "..")
        ThrowIo(what, file, EISDIR);
    return name;
}

// 0 when a directory can be made (and is removed again) in parent, else why not: a
// directory needs room where an empty file may not, so a full disk shows here.
int DirectoryProbe(const fs::path& parent) {
    std::string tmpl = (parent / ".morvane-probe.XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        return errno;
    ::rmdir(tmpl.c_str());
    return 0;
}

// The lock file of the history files beside file.
fs::path LockFileOf(const fs::path& file) {
    fs::path dir = file.parent_path();
    if (dir.empty())
        dir = ".";
    return dir / ".history.lock";
}

// The exclusive hold of the history lock of file's directory; a failure is told of file.
class HistoryLock {
public:
    HistoryLock(const fs::path& file, const char* what) : m_lock(Take(file, what)) {}

private:
    static FileLock Take(const fs::path& file, const char* what) {
        const fs::path lockFile = LockFileOf(file);
        try {
            return FileLock::Exclusive(lockFile, what);
        } catch (const ENotRegularFile&) {
            throw;
        } catch (const EInOutError& e) {
            int err = e.Code();
            // A history directory that is not there is usually one that could not be
            // made (the run makes it first); why not is the cause worth reporting, where
            // "not found" would hide a permission or a read-only or full disk.
            const fs::path dir = lockFile.parent_path();
            if (err == ENOENT && !dir.parent_path().empty() && ::access(dir.c_str(), F_OK) != 0) {
                if (int cause = DirectoryProbe(dir.parent_path()); cause != 0 && cause != ENOENT)
                    ThrowIo("无法创建目录", dir, cause);
            }
            ThrowIo(what, file, err);
        }
    }

    FileLock m_lock;
};

bool IsBlank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= 32; }
bool IsLeadByte(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x81 && u <= 0xFE;
}
bool IsTrailByte(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x40 && u <= 0xFE && u != 0x7F;
}

// Eight bytes at a time: a history file is long and its lines are short, so skipping
// whole words of ordinary bytes is most of the speed of reading one.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;
uint64_t Load8(const char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}
// Nonzero when some byte of x is below n (n <= 128).
uint64_t AnyBelow(uint64_t x, unsigned n) { return (x - kOnes * n) & ~x & kHighBits; }
uint64_t AnyEqual(uint64_t x, unsigned char b) { return AnyBelow(x ^ (kOnes * b), 1); }

// Offset of the first flagged byte of a mask built by AnyBelow/AnyEqual: false flags
// can only stand above a true one.
int FirstFlagged(uint64_t mask) { return std::countr_zero(mask) / 8; }

// End of an unquoted field that starts at p in the line [b, e): the first "|" or byte
// <= 32 that is not the second byte of a GBK character.
[[gnu::always_inline]] inline const char* FieldEnd(const char* b, const char* p, const char* e) {
    if (e - b < 8) {
        while (p < e && static_cast<unsigned char>(*p) > 32 && *p != '|')
            p += (IsLeadByte(*p) && p + 1 < e && IsTrailByte(p[1])) ? 2 : 1;
        return p;
    }
    while (p < e) {
        auto left = static_cast<size_t>(e - p);
        // Near the end the last eight bytes of the line are read instead, shifted so
        // that p comes first; the bytes past e then read as NUL, which stops the scan.
        uint64_t x = left >= 8 ? Load8(p) : Load8(e - 8) >> (8 * (8 - left));
        uint64_t m = (x & kHighBits) | AnyBelow(x, 33) | AnyEqual(x, '|');
        if (!m) {
            p += 8;
            continue;
        }
        p += FirstFlagged(m);
        if (p >= e)
            return e;
        if (static_cast<unsigned char>(*p) <= 32 || *p == '|')
            return p;
        // Chinese text comes in runs of double-byte characters.
        do
            p += (IsLeadByte(*p) && p + 1 < e && IsTrailByte(p[1])) ? 2 : 1;
        while (p < e && static_cast<unsigned char>(*p) >= 0x80);
    }
    return e;
}

template <class Emit>
void ScanFields(std::string_view line, Emit&& emit) {
    const char* const b = line.data();
    const char* p = b;
    const char* e = p + line.size();
    // A NUL ends the line: the unquoted scans stop at it as at any control byte, and
    // the quoted scan, which would run over it, first cuts the line there.
    auto skipBlanks = [&] {
        while (p < e && IsBlank(*p))
            ++p;
    };
    skipBlanks();
    while (p < e && *p != '\0') {
        if (*p == '"') {
            if (const void* nul = std::memchr(p, '\0', static_cast<size_t>(e - p)))
                e = static_cast<const char*>(nul);
            const char* s = ++p;
            bool doubled = false;
            for (;;) {
                // '"' is never the second byte of a GBK character, so a byte scan is safe.
                p = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(e - p)));
                if (!p) {
                    p = e; // an unclosed quote runs to the end of the line
                    break;
                }
                if (p + 1 < e && p[1] == '"') {
                    doubled = true;
                    p += 2;
                    continue;
                }
                break;
            }
            emit(std::string_view(s, static_cast<size_t>(p - s)), doubled);
            if (p < e)
                ++p;
        } else {
            const char* s = p;
            p = FieldEnd(b, p, e);
            emit(std::string_view(s, static_cast<size_t>(p - s)), false);
        }
        skipBlanks();
        if (p < e && *p == '|') {
            if (p + 1 == e || p[1] == '\0')
                emit(std::string_view(), false);
            ++p;
            skipBlanks();
        }
    }
}

// Quotes in a quoted field's raw text come only in pairs; keep one of each.
void AppendUndoubled(std::string& out, std::string_view raw) {
    for (size_t i = 0; i < raw.size(); ++i) {
        out += raw[i];
        if (raw[i] == '"')
            ++i;
    }
}

// History lines run 30 to 50 bytes: room for lines of 24 saves the regrowths of a
// long file.
size_t LinesEstimate(std::string_view text) { return text.size() / 24 + 1; }

} // namespace

std::string SiteHistoryName(std::string_view site) { return "S_" + std::string(site) + ".dat"; }

std::string LinkHistoryName(std::string_view site) { return "L_" + std::string(site) + ".dat"; }

std::string KeywordHistoryName(std::string_view site, std::string_view keyword) {
    return "K_" + std::string(site) + "_" + std::string(keyword) + ".dat";
}

std::string ResultListName(std::string_view keyword) { return "R_" + std::string(keyword) + ".dat"; }

bool HistoryNamesFit(std::string_view site, const std::vector<std::string>& keywords) {
    auto fits = [](const std::string& bare) { return DataFileName(bare).size() <= kMaxFileNameBytes; };
    // "S_" and "L_" names are of one length.
    if (!fits(SiteHistoryName(site)))
        return false;
    for (const std::string& k : keywords)
        if (!fits(KeywordHistoryName(site, k)))
            return false;
    return true;
}

std::string NameTooLongText(std::string_view name) {
    return "[" + std::string(name) + Gbk("]太长：历史文件名不能超过") + std::to_string(kMaxFileNameBytes) +
           Gbk("字节！");
}

namespace {

// Room the caller leaves before the lines it appends: a line end, of which the part the
// file's last line lacks is written with them, in the same write.
constexpr std::string_view kSpareLineEnd = "\r\n";

// The append itself, the lock already held: bytes (kSpareLineEnd, then the lines) go
// after the file's last line, which is ended first when it lacks its line end.
void AppendLocked(const fs::path& file, std::string_view bytes, FileLinks links) {
    static constexpr const char* what = "无法写入文件";
    // Opened only under the lock: a rewrite renames a new file into place, and a
    // descriptor opened before that would write into the replaced file.
    // Whether this append created the file, so that a failed one can take it away
    // again; the tree's EnsureDataFile may create it meanwhile without the lock.
    // Only a regular file is appended to: a FIFO or device in its place would hold the
    // lock for ever, or take the lines away.
    bool created = false;
    int fd = -1;
    struct stat st {};
    for (int attempt = 0; fd < 0; ++attempt) {
        try {
            // Read access too: the last byte tells whether the file's last line is ended.
            fd = OpenDataFile(file, O_RDWR | O_APPEND, links, what, 0644, &st);
            break;
        } catch (const ENotRegularFile&) {
            throw;
        } catch (const EInOutError& e) {
            if (e.Code() != ENOENT)
                throw;
        }
        try {
            fd = OpenDataFile(file, O_RDWR | O_APPEND | O_CREAT | O_EXCL, links, what, 0644, &st);
            created = true;
        } catch (const ENotRegularFile&) {
            throw;
        } catch (const EInOutError& e) {
            if (e.Code() != EEXIST || attempt == 2)
                throw;
        }
    }
    // A file edited by hand or cut off may lack the last line's CR LF; the new line
    // would run into that one and spoil both.
    char last = '\n';
    size_t spare = kSpareLineEnd.size(); // none of it needed
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        spare = last == '\r' ? 1 : 0;
    bytes.remove_prefix(spare);

    if (int err = WriteFully(fd, bytes)) {
        // A disk that filled up mid-line would leave half a line for the next
        // append to run into.
        [[maybe_unused]] int cut = ::ftruncate(fd, st.st_size);
        ::close(fd);
        if (created)
            ::unlink(file.c_str());
        ThrowIo(what, file, err);
    }
    if (::close(fd) != 0)
        ThrowIo(what, file, errno);
}

} // namespace

void AppendHistoryLine(const fs::path& file, std::string_view line, FileLinks links) {
    static constexpr const char* what = "无法写入文件";
    CheckFilePath(file, what);
    std::string bytes;
    bytes.reserve(kSpareLineEnd.size() + line.size() + 2);
    bytes.append(kSpareLineEnd).append(line).append("\r\n");
    HistoryLock lock(file, what);
    AppendLocked(file, bytes, links);
}

void AppendHistoryLines(const fs::path& dataDir, std::vector<PendingLine>& lines) {
    static constexpr const char* what = "无法写入文件";
    constexpr size_t kNone = SIZE_MAX;
    // A batch of a large run spans tens of thousands of files: its lines are grouped by
    // file through a hash of the file's name (every file lies in dataDir, so the name
    // tells files apart as path comparison would), and each file's lines are chained
    // through next, in their order. Files are written in the order of their first line.
    struct FileLines {
        size_t First;
        size_t Last;
    };
    std::vector<FileLines> files;
    std::vector<size_t> next(lines.size(), kNone);
    std::unordered_map<std::string_view, size_t> fileOf;
    fileOf.reserve(lines.size());
    // The usual spelling of a file of dataDir, dataDir + "/" + name, is told without
    // building its parent path; any other is compared as a path.
    const std::string_view dir = dataDir.native();
    const bool plainDir = !dir.empty() && dir.back() != '/';
    for (size_t i = 0; i < lines.size(); ++i) {
        lines[i].Error.clear();
        std::string_view name;
        try {
            name = CheckFilePath(lines[i].File, what);
            const std::string_view file = lines[i].File.native();
            const bool inDir = plainDir && file.size() == dir.size() + 1 + name.size() && file.starts_with(dir) &&
                               file[dir.size()] == '/';
            if (!inDir && lines[i].File.parent_path() != dataDir)
                ThrowIo(what, lines[i].File, EXDEV);
        } catch (const std::exception& e) {
            lines[i].Error = e.what();
            continue;
        }
        auto [it, added] = fileOf.try_emplace(name, files.size());
        if (added) {
            files.push_back({i, i});
        } else {
            FileLines& f = files[it->second];
            next[f.Last] = i;
            f.Last = i;
        }
    }
    if (files.empty())
        return;
    HistoryLock lock(dataDir / ".history.lock", what);
    std::string bytes;
    for (const FileLines& f : files) {
        bytes.assign(kSpareLineEnd);
        for (size_t i = f.First; i != kNone; i = next[i])
            bytes.append(lines[i].Line).append("\r\n");
        try {
            AppendLocked(lines[f.First].File, bytes, lines[f.First].Links);
        } catch (const std::exception& e) {
            for (size_t i = f.First; i != kNone; i = next[i])
                lines[i].Error = e.what();
        }
    }
}

std::vector<std::string_view> SplitLineViews(std::string_view text) {
    std::vector<std::string_view> lines;
    lines.reserve(LinesEstimate(text));
    ForEachLine(text, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    lines.reserve(LinesEstimate(text));
    ForEachLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::vector<std::string> ReadHistoryLines(const fs::path& file) {
    std::vector<std::string> lines;
    ReadHistoryBlocks(file, [&](std::string_view block) {
        ForEachLine(block, [&](std::string_view line) { lines.emplace_back(line); });
    });
    return lines;
}

std::vector<std::string> SplitHistoryFields(std::string_view line) {
    std::vector<std::string> fields;
    fields.reserve(4); // a rank line's count: one allocation for any history line
    ScanFields(line, [&](std::string_view raw, bool doubled) {
        if (doubled)
            AppendUndoubled(fields.emplace_back(), raw);
        else
            fields.emplace_back(raw);
    });
    return fields;
}

const std::vector<std::string_view>& HistoryFieldSplitter::Split(std::string_view line) {
    m_fields.clear();
    m_unquoted.clear();
    ScanFields(line, [&](std::string_view raw, bool doubled) {
        if (doubled) [[unlikely]]
            AddUndoubled(raw, line.size());
        else
            m_fields.push_back(raw);
    });
    return m_fields;
}

void HistoryFieldSplitter::AddUndoubled(std::string_view raw, size_t lineSize) {
    // Undone text is never longer than the line: with room for all of it reserved
    // up front, the views into m_unquoted stay put.
    if (m_unquoted.capacity() < lineSize)
        m_unquoted.reserve(lineSize);
    size_t start = m_unquoted.size();
    AppendUndoubled(m_unquoted, raw);
    m_fields.emplace_back(m_unquoted.data() + start, m_unquoted.size() - start);
}

bool HistoryLineReader::Next() {
    while (m_p < m_e) {
        if (FastLine()) {
            if (m_line.size() <= kMaxLineBytes) [[likely]]
                return true;
            continue;
        }
        const char* s = m_p;
        const char* le = LineEnd(s, m_e);
        m_line = std::string_view(s, static_cast<size_t>(le - s));
        m_p = PastLineEnd(le, m_e);
        if (m_line.size() > kMaxLineBytes)
            continue; // unreadable: skipped, as ForEachLine skips it
        m_current = &m_general.Split(m_line);
        return true;
    }
    return false;
}

// The lines the program writes: no blank, control byte or quote before the line end, so
// the fields are the stretches between the bars that are not the second byte of a GBK
// character. Anything else, and a line too near the end of the text for whole blocks,
// is left to the general split.
bool HistoryLineReader::FastLine() {
#if defined(__SSE2__)
    const char* const s = m_p;
    const char* p = s;
    const char* field = s;
    const __m128i bar = _mm_set1_epi8('|'), quote = _mm_set1_epi8('"'), space = _mm_set1_epi8(32);
    m_fields.clear();
    unsigned highBefore = 0; // whether the byte before the block is 0x80 or above
    while (m_e - p >= 16) {
        if (static_cast<size_t>(p - s) > kMaxLineBytes) [[unlikely]]
            return false; // too long to read: the general path skips it
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto mask = [](__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); };
        const unsigned low = mask(_mm_cmpeq_epi8(_mm_min_epu8(x, space), x)); // bytes 0..32
        const unsigned stop = low | mask(_mm_cmpeq_epi8(x, quote));
        const unsigned before = stop ? (stop & (0u - stop)) - 1 : 0xFFFFu;
        const unsigned high = mask(x);
        unsigned bars = mask(_mm_cmpeq_epi8(x, bar)) & before;
        // Only a bar right after a high byte can be a second byte.
        const unsigned doubtful = bars & ((high << 1) | highBefore);
        for (; bars; bars &= bars - 1) {
            const unsigned bit = bars & (0u - bars);
            const char* q = p + std::countr_zero(bars);
            if (doubtful & bit) {
                // A run of bytes that can both lead and end a character is paired from its
                // start, which is a character's start: an odd run ends in a lead byte.
                size_t run = 0;
                for (const char* r = q; r > s && IsLeadByte(r[-1]); --r)
                    ++run;
                if (run % 2)
                    continue;
            }
            m_fields.emplace_back(field, static_cast<size_t>(q - field));
            field = q + 1;
        }
        if (stop) {
            const char* q = p + std::countr_zero(stop);
            if (*q != '\r' && *q != '\n')
                return false;
            if (q > s)
                m_fields.emplace_back(field, static_cast<size_t>(q - field));
            m_line = std::string_view(s, static_cast<size_t>(q - s));
            m_p = q + ((*q == '\r' && q + 1 < m_e && q[1] == '\n') ? 2 : 1);
            m_current = &m_fields;
            return true;
        }
        highBefore = high >> 15;
        p += 16;
    }
#endif
    return false;
}

namespace {

// A shared hold of the history lock of file's directory, taken only if free at once:
// a reader never waits for a writer, nor for a lock its own thread holds.
FileLock SharedHoldIfFree(const fs::path& file) { return FileLock::SharedIfFree(LockFileOf(file)); }

} // namespace

HistoryFileText::HistoryFileText(const fs::path& file) {
    {
        const FileLock hold = SharedHoldIfFree(file);
        if (hold.Held()) {
            int fd = OpenDataFile(file, O_RDONLY, FileLinks::Follow, "无法读取文件");
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
                const auto size = static_cast<size_t>(st.st_size);
                void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
                if (map != MAP_FAILED) {
                    m_map = map;
                    m_mapSize = size;
                    ::madvise(map, size, MADV_SEQUENTIAL);
                    m_text = std::string_view(static_cast<const char*>(map), size);
                }
            }
            ::close(fd);
            if (m_map)
                return;
        }
    }
    m_bytes = ReadFileBytes(file);
    m_text = m_bytes;
}

HistoryFileText::~HistoryFileText() {
    if (m_map)
        ::munmap(m_map, m_mapSize);
}

namespace {

// Closes a descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Feeds the file's bytes from its start up to upTo to blocks and finishes them.
void FeedWholeFile(int fd, const fs::path& file, uint64_t upTo, const LineBlockFn& block,
                   const DroppedLineFn& dropped) {
    LineBlocks blocks;
    int err = 0;
    FeedFile(fd, 0, upTo, blocks, block, dropped, err);
    if (err)
        ThrowIo("无法读取文件", file, err);
    blocks.Finish(block, dropped);
}

// What stands for a line too long to read among the lines a rewrite changes: a NUL, a
// key drawn once per process, which no file can hold by chance, and the line's number.
const std::string& PlaceholderHead() {
    static const std::string head = [] {
        std::random_device random;
        std::string h("\0long line ", 11);
        char hex[9];
        for (int i = 0; i < 4; ++i) {
            std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
            h += hex;
        }
        return h + " ";
    }();
    return head;
}

std::string Placeholder(size_t index) { return PlaceholderHead() + std::to_string(index); }

bool PlaceholderIndex(std::string_view line, size_t& index) {
    if (!IsLongLinePlaceholder(line))
        return false;
    line.remove_prefix(PlaceholderHead().size());
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), index);
    return ec == std::errc() && p == line.data() + line.size();
}

// Where a line too long to read stands in the old file.
struct LongLine {
    uint64_t Offset;
    uint64_t Length;
};

// Copies the line's bytes from the old file in pieces.
void CopyLongLine(int fd, const fs::path& file, const LongLine& line, const SavePieceFn& put) {
    std::string piece(static_cast<size_t>(std::min<uint64_t>(line.Length, kLineReadPiece)), '\0');
    uint64_t done = 0;
    while (done < line.Length) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), line.Length - done));
        const ssize_t n = ::pread(fd, piece.data(), want, static_cast<off_t>(line.Offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ThrowIo("无法读取文件", file, n < 0 ? errno : EIO); // the file shrank under the lock
        put(std::string_view(piece.data(), static_cast<size_t>(n)));
        done += static_cast<uint64_t>(n);
    }
}

} // namespace

bool IsLongLinePlaceholder(std::string_view line) { return line.starts_with(PlaceholderHead()); }

void ReadHistoryBlocks(const fs::path& file, const std::function<void(std::string_view block)>& fn) {
    const Descriptor fd(OpenDataFile(file, O_RDONLY, FileLinks::Follow, "无法读取文件"));
    uint64_t upTo = UINT64_MAX;
    {
        const FileLock hold = SharedHoldIfFree(file);
        struct stat st {};
        if (hold.Held() && ::fstat(fd.Get(), &st) == 0)
            upTo = static_cast<uint64_t>(st.st_size);
    }
    FeedWholeFile(fd.Get(), file, upTo, [&](std::string_view text, uint64_t) { fn(text); }, {});
}

void RewriteHistory(const fs::path& file,
                    const std::function<std::vector<std::string>(std::vector<std::string>)>& change) {
    static constexpr const char* what = "无法写入文件";
    CheckFilePath(file, what);
    HistoryLock lock(file, what);
    // The old file stays open until the new one is saved: its long lines are copied from
    // it, never read whole.
    int opened = -1;
    try {
        opened = OpenDataFile(file, O_RDONLY, FileLinks::Follow, "无法读取文件");
    } catch (const ENotRegularFile&) {
        throw;
    } catch (const EInOutError& e) {
        if (e.Code() != ENOENT)
            throw;
    }
    const Descriptor old(opened);
    std::vector<std::string> lines;
    std::vector<LongLine> longLines;
    if (old.Get() >= 0) {
        auto keepLong = [&](uint64_t offset, uint64_t length) {
            lines.push_back(Placeholder(longLines.size()));
            longLines.push_back({offset, length});
        };
        FeedWholeFile(
            old.Get(), file, UINT64_MAX,
            [&](std::string_view text, uint64_t offset) {
                ForEachLine(
                    text, [&](std::string_view line) { lines.emplace_back(line); },
                    [&](std::string_view line) {
                        keepLong(offset + static_cast<uint64_t>(line.data() - text.data()), line.size());
                    });
            },
            keepLong);
    }
    lines = change(std::move(lines));
    AtomicSaveInPieces(file, [&](const SavePieceFn& put) {
        std::string content;
        content.reserve(std::min<size_t>(kLineReadPiece, 64 * (lines.size() + 1)));
        size_t index = 0;
        for (const std::string& l : lines) {
            if (!longLines.empty() && PlaceholderIndex(l, index) && index < longLines.size()) {
                put(content);
                content.clear();
                CopyLongLine(old.Get(), file, longLines[index], put);
            } else {
                content.append(l);
            }
            content.append("\r\n");
            if (content.size() >= kLineReadPiece) {
                put(content);
                content.clear();
            }
        }
        put(content);
    });
}

void WithHistoryLock(const fs::path& dataDir, const std::function<void()>& fn) {
    HistoryLock lock(dataDir / ".history.lock", "无法写入文件");
    fn();
}

} // namespace morvane
