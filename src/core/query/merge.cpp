#include "query/merge.h"

#include "data/history.h"
#include "errors.h"
#include "io/atomicsave.h"
#include "io/file.h"
#include "io/ioerror.h"
#include "query/journal.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <numeric>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace morvane {
namespace {

// The history files a workspace brings, by the start of their names: a site's counts,
// its links, a keyword's ranks, a keyword's result lists (merged as the others are).
constexpr std::string_view kHistoryPrefixes[] = {"S_", "L_", "K_", "R_"};

bool IsHistoryFileName(const std::string& name) {
    if (!name.ends_with(".dat"))
        return false;
    return std::any_of(std::begin(kHistoryPrefixes), std::end(kHistoryPrefixes),
                       [&](std::string_view p) { return name.starts_with(p); });
}

// Lines in the order of their stamps (stamps are "YYYY-MM-DD_HH:MM:SS", which sort as
// text); lines of one stamp stay in the order they come. keys[i] is line i's stamp.
void SortByStamp(std::vector<std::string>& lines, const std::vector<std::string>& keys) {
    std::vector<size_t> order(lines.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<std::string> sorted;
    sorted.reserve(lines.size());
    for (size_t i : order)
        sorted.push_back(std::move(lines[i]));
    lines = std::move(sorted);
}

// A history line's stamp: its first field. A line without one (empty, or too long to
// read) keeps the place after the line before it.
std::string HistoryStamp(HistoryFieldSplitter& fields, const std::string& line, const std::string& before) {
    if (line.empty() || IsLongLinePlaceholder(line))
        return before;
    const std::vector<std::string_view>& f = fields.Split(line);
    return f.empty() || f[0].empty() ? before : std::string(f[0]);
}

// The lines of a history file here with those of incoming it lacks, in stamp order.
std::vector<std::string> MergedHistoryLines(std::vector<std::string> have, const std::vector<std::string>& incoming,
                                            MergedFile& merged) {
    std::unordered_set<std::string> known(have.begin(), have.end());
    merged.Added = merged.Present = 0;
    for (const std::string& line : incoming) {
        if (known.insert(line).second) {
            have.push_back(line);
            ++merged.Added;
        } else {
            ++merged.Present;
        }
    }
    if (merged.Added == 0)
        return have;
    HistoryFieldSplitter fields;
    std::vector<std::string> keys;
    keys.reserve(have.size());
    for (const std::string& line : have)
        keys.push_back(HistoryStamp(fields, line, keys.empty() ? std::string() : keys.back()));
    SortByStamp(have, keys);
    return have;
}

MergedFile MergeHistoryFile(const fs::path& dataDir, const fs::path& source) {
    MergedFile merged;
    merged.Source = source;
    std::vector<std::string> incoming;
    try {
        incoming = ReadHistoryLines(source);
    } catch (const std::exception& e) {
        merged.Error = e.what();
        return merged;
    }
    if (incoming.empty())
        return merged;
    const fs::path target = dataDir / source.filename();
    try {
        // A file that has every line already is left as it is, not rewritten.
        std::vector<std::string> have;
        if (std::error_code ec; fs::exists(fs::symlink_status(target, ec)))
            have = ReadHistoryLines(target);
        MergedFile probe;
        MergedHistoryLines(std::move(have), incoming, probe);
        if (probe.Added == 0) {
            merged.Present = probe.Present;
            return merged;
        }
        RewriteHistory(target, [&](std::vector<std::string> have) {
            return MergedHistoryLines(std::move(have), incoming, merged);
        });
    } catch (const std::exception& e) {
        merged.Added = 0;
        merged.Error = e.what();
    }
    return merged;
}

// The journal's lines, read in pieces; a missing journal has none. EInOutError when it
// cannot be read.
std::vector<std::string> JournalLines(const fs::path& file, FileLinks links) {
    std::vector<std::string> lines;
    int fd = -1;
    try {
        fd = OpenDataFile(file, O_RDONLY, links, "无法读取文件");
    } catch (const ENotRegularFile&) {
        throw;
    } catch (const EInOutError& e) {
        if (e.Code() == ENOENT)
            return lines;
        throw;
    }
    JournalLineSplitter splitter;
    const JournalLineSplitter::LineFn take = [&](std::string_view line) { lines.emplace_back(line); };
    try {
        splitter.FeedFile(fd, file, 0, take);
        splitter.Finish(take);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return lines;
}

// A journal line without its run number: "stamp|engine|name|ok|value" and the like.
std::string WithoutRun(std::string_view line) {
    const size_t first = line.find('|');
    const size_t second = first == std::string_view::npos ? first : line.find('|', first + 1);
    if (second == std::string_view::npos)
        return std::string(line);
    return std::string(line.substr(0, first + 1)).append(line.substr(second + 1));
}

// The line with run in place of its run number.
std::string WithRun(std::string_view line, int64_t run) {
    const size_t first = line.find('|');
    const size_t second = line.find('|', first + 1);
    return std::string(line.substr(0, first + 1)).append(std::to_string(run)).append(line.substr(second));
}

// One run of the other journal: its lines that read, in order.
struct IncomingRun {
    int64_t Run = 0;
    std::string Stamp;
    std::vector<std::string> Lines, Keys;
    std::vector<bool> Summary;
};

MergedFile MergeJournal(const fs::path& dataDir, const fs::path& source, MergeOutcome& out) {
    MergedFile merged;
    merged.Source = source;
    std::vector<IncomingRun> runs;
    try {
        std::map<int64_t, size_t> index;
        for (const std::string& line : JournalLines(source, FileLinks::Follow)) {
            JournalEntry e;
            if (!ParseJournalLine(line, e))
                continue;
            auto [it, added] = index.emplace(e.Run, runs.size());
            if (added) {
                runs.emplace_back();
                runs.back().Run = e.Run;
                runs.back().Stamp = e.Stamp;
            }
            IncomingRun& r = runs[it->second];
            r.Lines.push_back(line);
            r.Keys.push_back(WithoutRun(line));
            r.Summary.push_back(e.Summary);
        }
    } catch (const std::exception& e) {
        merged.Error = e.what();
        return merged;
    }
    if (runs.empty())
        return merged;
    const fs::path journal = JournalFile(dataDir);
    try {
        WithHistoryLock(dataDir, [&] {
            std::vector<std::string> lines = JournalLines(journal, FileLinks::Refuse);
            // What the journal here holds: each line's run by the line without it.
            std::unordered_map<std::string, int64_t> here;
            int64_t maxRun = 0;
            std::vector<std::string> keys;
            keys.reserve(lines.size());
            for (const std::string& line : lines) {
                JournalEntry e;
                if (ParseJournalLine(line, e)) {
                    here.emplace(WithoutRun(line), e.Run);
                    maxRun = std::max(maxRun, e.Run);
                    keys.push_back(e.Stamp);
                } else {
                    keys.push_back(keys.empty() ? std::string() : keys.back());
                }
            }
            // A run here is the same run when it holds one of the query lines (or, for a
            // run without any, the summary): its missing lines go under its number.
            // Other runs are new ones, numbered after this workspace's in stamp order.
            std::vector<size_t> fresh;
            std::vector<bool> isFresh(runs.size(), false);
            std::vector<int64_t> numberOf(runs.size(), 0);
            for (size_t i = 0; i < runs.size(); ++i) {
                const IncomingRun& r = runs[i];
                std::map<int64_t, size_t> shared;
                bool hasQueries = false;
                for (size_t j = 0; j < r.Lines.size(); ++j) {
                    hasQueries = hasQueries || !r.Summary[j];
                    if (auto it = here.find(r.Keys[j]); it != here.end() && !r.Summary[j])
                        ++shared[it->second];
                }
                if (!hasQueries)
                    for (size_t j = 0; j < r.Lines.size(); ++j)
                        if (auto it = here.find(r.Keys[j]); it != here.end())
                            ++shared[it->second];
                if (shared.empty()) {
                    fresh.push_back(i);
                    isFresh[i] = true;
                    continue;
                }
                numberOf[i] = std::max_element(shared.begin(), shared.end(), [](const auto& a, const auto& b) {
                                  return a.second < b.second;
                              })->first;
            }
            std::stable_sort(fresh.begin(), fresh.end(),
                             [&](size_t a, size_t b) { return runs[a].Stamp < runs[b].Stamp; });
            if (!fresh.empty()) {
                const int64_t first =
                    TakeRunNumbers(dataDir, maxRun, static_cast<int64_t>(fresh.size()), &out.Warnings);
                for (size_t k = 0; k < fresh.size(); ++k)
                    numberOf[fresh[k]] = first + static_cast<int64_t>(k);
            }
            std::unordered_set<std::string> known;
            for (const auto& [key, run] : here)
                known.insert(key);
            size_t added = 0, present = 0;
            for (size_t i = 0; i < runs.size(); ++i)
                for (size_t j = 0; j < runs[i].Lines.size(); ++j) {
                    // A new run brings all of its lines, even one that happens to read
                    // as a line here (the summary of two shards' runs of one second
                    // with the same counts).
                    if (!isFresh[i] && known.count(runs[i].Keys[j])) {
                        ++present;
                        continue;
                    }
                    known.insert(runs[i].Keys[j]);
                    lines.push_back(WithRun(runs[i].Lines[j], numberOf[i]));
                    keys.push_back(runs[i].Stamp);
                    ++added;
                }
            merged.Present = present;
            if (added == 0)
                return;
            SortByStamp(lines, keys);
            std::string content;
            for (const std::string& line : lines)
                content.append(line).append("\r\n");
            AtomicSave(journal, content, FileLinks::Refuse);
            merged.Added = added;
            out.RunsAdded += static_cast<int64_t>(fresh.size());
        });
    } catch (const std::exception& e) {
        merged.Added = 0;
        merged.Error = e.what();
    }
    return merged;
}

} // namespace

bool MergeOutcome::AllMerged() const {
    return std::all_of(Files.begin(), Files.end(), [](const MergedFile& f) { return f.Error.empty(); });
}

MergeOutcome MergeHistoryDir(const fs::path& dataDir, const fs::path& from) {
    MergeOutcome out;
    std::error_code ec;
    fs::create_directories(dataDir, ec);
    if (ec) {
        out.Files.push_back(MergedFile{dataDir, 0, 0, IoText("无法创建目录", dataDir, ec.value())});
        return out;
    }
    std::vector<fs::path> files;
    fs::directory_iterator it(from, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (IsHistoryFileName(it->path().filename().string()))
            files.push_back(it->path());
    if (ec) {
        out.Files.push_back(MergedFile{from, 0, 0, IoText("无法读取目录", from, ec.value())});
        return out;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        MergedFile merged = MergeHistoryFile(dataDir, f);
        if (merged.Added || !merged.Error.empty())
            out.Files.push_back(std::move(merged));
    }
    MergedFile journal = MergeJournal(dataDir, JournalFile(from), out);
    if (journal.Added || !journal.Error.empty())
        out.Files.push_back(std::move(journal));
    return out;
}

} // namespace morvane
