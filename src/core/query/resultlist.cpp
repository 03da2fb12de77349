#include "query/resultlist.h"

#include "data/history.h"
#include "data/lines.h"
#include "io/atomicsave.h"
#include "io/file.h"
#include "io/ioerror.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane {

std::string EscapeResultLink(std::string_view link) {
    std::string out;
    out.reserve(link.size());
    for (char c : link) {
        switch (c) {
        case '%': out += "%25"; break;
        case '|': out += "%7C"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        default: out += c;
        }
    }
    return out;
}

std::string UnescapeResultLink(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string_view code = text.substr(i + 1, 2);
            char c = 0;
            if (code == "25")
                c = '%';
            else if (code == "7C" || code == "7c")
                c = '|';
            else if (code == "0D" || code == "0d")
                c = '\r';
            else if (code == "0A" || code == "0a")
                c = '\n';
            if (c) {
                out += c;
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string ResultPageLines(std::string_view stamp, std::string_view engine, int32_t page,
                            const std::vector<std::string>& matches) {
    std::string out;
    const std::string head = std::string(stamp) + "|" + std::string(engine) + "|" + std::to_string(page) + "|";
    for (size_t i = 0; i < matches.size(); ++i) {
        if (i)
            out += "\r\n";
        out.append(head).append(std::to_string(i + 1)).append("|").append(EscapeResultLink(matches[i]));
    }
    return out;
}

namespace {

bool ParseNumber(std::string_view text, int32_t& n) {
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() && n >= 1;
}

} // namespace

namespace {

// Far beyond any run's pages.
constexpr int32_t kMaxListPage = 1000;

// The four fields before the link, and the link as written; false for no list line.
bool SplitResultLine(std::string_view line, std::string_view (&f)[4], int32_t& page, int32_t& position,
                     std::string_view& link) {
    for (std::string_view& field : f) {
        const size_t bar = line.find('|');
        if (bar == std::string_view::npos)
            return false;
        field = line.substr(0, bar);
        line.remove_prefix(bar + 1);
    }
    link = line;
    return !f[0].empty() && !f[1].empty() && ParseNumber(f[2], page) && page <= kMaxListPage &&
           ParseNumber(f[3], position);
}

} // namespace

bool ParseResultLine(std::string_view line, ResultLine& out) {
    std::string_view f[4], link;
    if (!SplitResultLine(line, f, out.Page, out.Position, link))
        return false;
    out.Stamp.assign(f[0]);
    out.Engine.assign(f[1]);
    out.Link = UnescapeResultLink(link);
    return true;
}

std::vector<ResultLine> ReadResultList(const fs::path& file) {
    std::vector<ResultLine> lines;
    std::error_code ec;
    if (!fs::exists(file, ec))
        return lines;
    try {
        ReadHistoryBlocks(file, [&](std::string_view block) {
            ForEachLine(block, [&](std::string_view line) {
                ResultLine l;
                if (ParseResultLine(line, l))
                    lines.push_back(std::move(l));
            });
        });
    } catch (const EInOutError& e) {
        if (e.Code() != ENOENT)
            throw;
    }
    return lines;
}

std::vector<ResultRun> ResultRunsOf(const std::vector<ResultLine>& lines) {
    std::vector<ResultRun> runs;
    std::map<std::pair<std::string_view, std::string_view>, size_t> index;
    // Lines of one run by page and position: two queries of a run may write its pages in
    // either order.
    std::vector<std::vector<const ResultLine*>> of;
    for (const ResultLine& l : lines) {
        auto [it, added] = index.try_emplace({l.Stamp, l.Engine}, runs.size());
        if (added) {
            runs.push_back(ResultRun{l.Stamp, l.Engine, {}});
            of.emplace_back();
        }
        of[it->second].push_back(&l);
    }
    for (size_t r = 0; r < runs.size(); ++r) {
        std::stable_sort(of[r].begin(), of[r].end(), [](const ResultLine* a, const ResultLine* b) {
            return a->Page != b->Page ? a->Page < b->Page : a->Position < b->Position;
        });
        for (const ResultLine* l : of[r]) {
            if (runs[r].Pages.size() < static_cast<size_t>(l->Page))
                runs[r].Pages.resize(static_cast<size_t>(l->Page));
            runs[r].Pages[static_cast<size_t>(l->Page) - 1].Matches.push_back(l->Link);
        }
    }
    return runs;
}

std::string RankInRun(const ResultRun& run, std::string_view site) {
    const std::string host = RankHost(site);
    LinkList links;
    for (size_t i = 0; i < run.Pages.size(); ++i)
        if (const size_t rank = RankAmong(links, run.Pages[i], host))
            return std::to_string(rank) + "|" + std::to_string(i + 1);
    return "0|0";
}

namespace {

// A list line's stamp; "" for a line that is no list line, as its readers leave it out.
std::string_view LineStamp(std::string_view line) {
    std::string_view f[4], link;
    int32_t page = 0, position = 0;
    return SplitResultLine(line, f, page, position, link) ? f[0] : std::string_view();
}

} // namespace

size_t ResultListSlack(size_t keep) { return std::max<size_t>(1, keep / 10); }

namespace {

// The runs of a text's list lines: its distinct stamps.
size_t CountRuns(std::string_view text) {
    std::set<std::string_view> stamps;
    std::string_view last; // a run's lines mostly stand together
    ForEachLine(text, [&](std::string_view line) {
        if (std::string_view s = LineStamp(line); !s.empty() && s != last) {
            last = s;
            stamps.insert(s);
        }
    });
    return stamps.size();
}

// Rewrites the file with the lines of its last keep runs, unless it holds no more than
// keep + slack runs by the time the lock is held.
void DropOldRuns(const fs::path& file, size_t keep, size_t slack) {
    RewriteHistory(file, [keep, slack](std::vector<std::string> lines) {
        std::set<std::string> all;
        for (const std::string& l : lines)
            if (std::string_view s = LineStamp(l); !s.empty())
                all.emplace(s);
        if (all.size() <= keep + slack)
            return lines;
        auto first = all.begin();
        std::advance(first, static_cast<std::ptrdiff_t>(all.size() - keep));
        const bool none = first == all.end(); // keep 0: every run goes
        const std::string oldestKept = none ? std::string() : *first;
        std::vector<std::string> kept;
        kept.reserve(lines.size());
        for (std::string& l : lines) {
            const std::string_view s = LineStamp(l);
            if (s.empty() || IsLongLinePlaceholder(l) || (!none && s >= oldestKept))
                kept.push_back(std::move(l));
        }
        return kept;
    });
}

} // namespace

void TrimResultList(const fs::path& file, size_t keep, size_t slack) {
    std::error_code ec;
    if (!fs::exists(file, ec))
        return;
    // Most starts find nothing to drop: the stamps are counted first, through the file's
    // mapped bytes, and the file is rewritten only when it holds more runs than it may.
    size_t runs = 0;
    {
        HistoryFileText text(file);
        runs = CountRuns(text.Text());
    }
    if (runs > keep + slack)
        DropOldRuns(file, keep, slack);
}

namespace {

constexpr const char* kCountFileName = ".results.count";
// The bytes before a counted length that must be as they were for the count to hold.
constexpr size_t kCountedTailBytes = 256;
// Grown by more than this since its count, a list is counted whole again.
constexpr uint64_t kMaxGrowthRead = 64u << 20;

// What a list held when it was last counted.
struct ListCount {
    uint64_t Inode = 0;
    uint64_t Size = 0;
    uint64_t Runs = 0;
    uint64_t Tail = 0; // FNV-1a 64 of the kCountedTailBytes before Size (all, when fewer)
    bool operator==(const ListCount&) const = default;
};
using ListCounts = std::map<std::string, ListCount, std::less<>>;

uint64_t Fnv1a64(std::string_view bytes) {
    uint64_t h = 14695981039346656037ull;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

uint64_t TailHash(std::string_view counted) {
    return Fnv1a64(counted.substr(counted.size() - std::min(counted.size(), kCountedTailBytes)));
}

bool ParseCount(std::string_view text, uint64_t& n) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The counts file: one line a list, inode|size|runs|tail|name; a line that does not read
// is left out, and a file that cannot be read counts nothing.
ListCounts ReadListCounts(const fs::path& file) {
    ListCounts counts;
    std::string bytes;
    try {
        bytes = ReadFileBytes(file, FileLinks::Refuse);
    } catch (const EInOutError&) {
        return counts;
    }
    ForEachLine(bytes, [&](std::string_view line) {
        std::string_view f[4];
        for (std::string_view& field : f) {
            const size_t bar = line.find('|');
            if (bar == std::string_view::npos)
                return;
            field = line.substr(0, bar);
            line.remove_prefix(bar + 1);
        }
        ListCount c;
        if (!line.empty() && ParseCount(f[0], c.Inode) && ParseCount(f[1], c.Size) && ParseCount(f[2], c.Runs) &&
            ParseCount(f[3], c.Tail))
            counts.insert_or_assign(std::string(line), c);
    });
    return counts;
}

void SaveListCounts(const fs::path& file, const ListCounts& counts) {
    std::string text;
    for (const auto& [name, c] : counts)
        text += std::to_string(c.Inode) + "|" + std::to_string(c.Size) + "|" + std::to_string(c.Runs) + "|" +
                std::to_string(c.Tail) + "|" + name + "\r\n";
    AtomicSave(file, text, FileLinks::Refuse);
}

// The bytes of fd from offset to its length; false when they cannot all be read.
bool ReadFrom(int fd, uint64_t offset, uint64_t length, std::string& out) {
    out.resize(length - offset);
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Whether a list that has only grown since it was counted still holds no more than limit
// runs, counting the runs of the lines added as new ones; count then covers them. false
// when the file is another one, was changed before the counted length, or may be over.
bool StillUnder(const fs::path& file, ListCount& count, uint64_t limit) {
    struct stat info {};
    const int fd = OpenDataFile(file, O_RDONLY, FileLinks::Follow, "无法读取文件", 0644, &info);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (static_cast<uint64_t>(info.st_ino) != count.Inode || size < count.Size || size - count.Size > kMaxGrowthRead)
        return false;
    const uint64_t from = count.Size - std::min<uint64_t>(count.Size, kCountedTailBytes);
    std::string bytes;
    if (!ReadFrom(fd, from, size, bytes))
        return false;
    const std::string_view all(bytes);
    if (TailHash(all.substr(0, count.Size - from)) != count.Tail)
        return false;
    // Whole lines only are counted on; a last line still being written may be a run more.
    const std::string_view grown = all.substr(count.Size - from);
    const size_t lastEnd = grown.rfind('\n');
    const std::string_view whole = lastEnd == std::string_view::npos ? std::string_view() : grown.substr(0, lastEnd + 1);
    const bool partial = whole.size() < grown.size();
    const uint64_t runs = count.Runs + CountRuns(whole);
    if (runs + (partial ? 1 : 0) > limit)
        return false;
    count.Size += whole.size();
    count.Runs = runs;
    count.Tail = TailHash(all.substr(0, count.Size - from));
    return true;
}

// The runs of the whole list, and what is to be kept of the count (none when the file
// was replaced while it was read).
uint64_t CountWhole(const fs::path& file, std::optional<ListCount>& count) {
    struct stat before {}, after {};
    const bool statted = ::stat(file.c_str(), &before) == 0;
    HistoryFileText text(file);
    ListCount c;
    c.Runs = CountRuns(text.Text());
    c.Size = text.Text().size();
    c.Tail = TailHash(text.Text());
    c.Inode = static_cast<uint64_t>(before.st_ino);
    if (statted && ::stat(file.c_str(), &after) == 0 && after.st_ino == before.st_ino)
        count = c;
    return c.Runs;
}

} // namespace

void TrimResultLists(const std::vector<fs::path>& lists, size_t keep, size_t slack,
                     const std::function<void(const std::string&)>& warn) {
    if (lists.empty())
        return;
    const fs::path countFile = lists.front().parent_path() / kCountFileName;
    ListCounts counts = ReadListCounts(countFile);
    const ListCounts read = counts;
    const uint64_t limit = keep + slack;
    for (const fs::path& list : lists) {
        const std::string name = list.filename().string();
        try {
            std::error_code ec;
            if (!fs::exists(list, ec)) {
                counts.erase(name);
                continue;
            }
            if (auto it = counts.find(name); it != counts.end()) {
                if (StillUnder(list, it->second, limit))
                    continue;
                counts.erase(it);
            }
            std::optional<ListCount> count;
            if (CountWhole(list, count) <= limit) {
                if (count)
                    counts.insert_or_assign(name, *count);
                continue;
            }
            // Counted again at the next start: an append may follow the rewrite at once.
            DropOldRuns(list, keep, slack);
        } catch (const std::exception& e) {
            counts.erase(name);
            warn(e.what());
        }
    }
    // The counts only spare reading: one that cannot be saved costs the next start a read.
    if (counts != read) {
        try {
            SaveListCounts(countFile, counts);
        } catch (const EInOutError&) {
        }
    }
}

} // namespace morvane
