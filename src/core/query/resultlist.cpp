#include "query/resultlist.h"

#include "data/history.h"
#include "data/lines.h"
#include "io/ioerror.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <set>
#include <system_error>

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

void TrimResultList(const fs::path& file, size_t keep) {
    std::error_code ec;
    if (!fs::exists(file, ec))
        return;
    // Most starts find nothing to drop: the stamps are counted first, through the file's
    // mapped bytes, and the file is rewritten only when it holds more runs than it keeps.
    std::set<std::string, std::less<>> stamps;
    {
        HistoryFileText text(file);
        std::string_view last; // a run's lines mostly stand together
        ForEachLine(text.Text(), [&](std::string_view line) {
            if (std::string_view s = LineStamp(line); !s.empty() && s != last) {
                last = s;
                if (!stamps.contains(s))
                    stamps.emplace(s);
            }
        });
    }
    if (stamps.size() <= keep)
        return;
    RewriteHistory(file, [keep](std::vector<std::string> lines) {
        std::set<std::string> all;
        for (const std::string& l : lines)
            if (std::string_view s = LineStamp(l); !s.empty())
                all.emplace(s);
        if (all.size() <= keep)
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

} // namespace morvane
