/*
 * Builds the rows of ranks and counts per site, keyword and engine from the history files, the
 * journal and the stored result lists. ReadOverviewInput gathers sites, engine names, tags and the
 * time; OverviewCache::Build refreshes its state file by file, has Read weigh an engine's lines
 * against the journal's failures, and fills the rows. The cache outlives a build, so a later one
 * skips history files and lists that have not changed, unless the directory, the engines or a
 * clock set back force a reset. FilterOverview and SummariseSites work on finished rows alone and
 * touch no file.
 */
#include "query/overview.h"

#include "data/catalogue.h"
#include "data/history.h"
#include "data/historyview.h"
#include "data/lines.h"
#include "data/workspace.h"
#include "errors.h"
#include "io/file.h"
#include "io/ioerror.h"
#include "query/journalindex.h"
#include "query/resultlist.h"
#include "query/run.h"
#include "query/serp.h"
#include "text/codepage.h"
#include "text/textutil.h"
#include "xml/xmldocument.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace morvane {

namespace {

// The LL makes the product 64-bit: 30 days are 2,592,000,000 ms, more than a 32-bit int holds.
constexpr int64_t kDayMSecs = 24LL * 60 * 60 * 1000;
// The newest lines of an engine a file's state keeps besides those of the last 30 days:
// the trend, the previous run and room for runs the journal says failed.
constexpr size_t kKeepLines = kOverviewTrendRuns + 10;

// Stamps compare as text, a blank standing for the "_" the history writes.
int CompareStamps(std::string_view a, std::string_view b) {
    // Only the common length is compared here; "a b" and "a_b" come out equal, as both sides are
    // mapped before the bytes are compared.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char x = a[i] == ' ' ? '_' : a[i];
        const char y = b[i] == ' ' ? '_' : b[i];
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    // With one stamp the beginning of the other, the shorter is the earlier, so a blank stamp
    // sorts before all others.
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Accepts a decimal number only when it fills the whole text, blanks around it aside: " 12 " gives
// 12, "12x" and "" fail. After a failure value may still have been changed ("12x" leaves 12 in
// it), so callers must not use it then.
bool ParseWhole(std::string_view text, int64_t& value) {
    text = TrimBlanks(text);
    if (text.empty())
        return false;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && p == text.data() + text.size();
}

// One line of an engine: a rank (0 or below: not found) and its page, or a count.
struct Measure {
    std::string Stamp;
    int64_t Value = 0;
    // 0 when the line names no usable page.
    int32_t Page = 0;
};

// One engine's share of a history file. Best and BestStamp are kept apart from Recent because Trim
// drops old lines, and the best rank may be among them.
struct EngineLines {
    std::vector<Measure> Recent; // file order, the newest last
    int64_t Best = 0;            // ranks: the smallest above 0
    std::string BestStamp;
};

// What the cache keeps of one history file: its lines read up to Consumed (the end of
// its last ended line), per engine of the input.
struct FileState {
    // Set once Refresh has looked at the file, whether or not it could be read; a fresh entry must
    // not pass for an unchanged file.
    bool Known = false;
    dev_t Dev = 0;
    ino_t Ino = 0;
    // -1 matches no real file, so a state without a successful read behind it is never taken for
    // unchanged.
    off_t Size = -1;
    int64_t MTimeNs = 0;
    uint64_t Consumed = 0;
    std::string Tail;                 // the bytes just before Consumed, to tell an append from a rewrite
    // Appends are added to this one; an unfinished line must stay out of it, since the next read
    // starts at Consumed and would count that line twice.
    std::vector<EngineLines> Engines; // the lines ended so far
    // What Build shows. It is copied anew from Engines after each read, so an unfinished line
    // taken too early is replaced by its final form.
    std::vector<EngineLines> Current; // those and the file's last line without its end
    std::string Error;
};

// The cached runs of one keyword's result list. Unlike a history file, a changed list is read
// again whole.
struct ListState {
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = -1;
    int64_t MTimeNs = 0;
    std::vector<ResultRun> Runs;
    std::string Error;
};

// Nanoseconds in one number: 2 s and 5 ns give 2000000005. The cast comes before the
// multiplication so that it is done in 64 bits.
int64_t MTimeNs(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

} // namespace

// The GBK text for display: rank 8 going to 3 is Up by 5 and gives the arrow and "5". A change
// that was never worked out, for want of a line to compare with, gives an empty text.
std::string OverviewChangeText(const OverviewChange& change) {
    switch (change.What) {
    case OverviewChange::Kind::Up:
        return Gbk("↑") + std::to_string(change.By);
    case OverviewChange::Kind::Down:
        return Gbk("↓") + std::to_string(change.By);
    case OverviewChange::Kind::New:
        return Gbk("新进");
    case OverviewChange::Kind::Out:
        return Gbk("跌出");
    case OverviewChange::Kind::Failed:
        return Gbk("失败");
    case OverviewChange::Kind::Same:
        return Gbk("不变");
    default:
        return {};
    }
}

// The same cases as OverviewChangeText in plain ASCII words, "up5" for instance, which do not
// depend on the code page.
std::string OverviewChangeWord(const OverviewChange& change) {
    switch (change.What) {
    case OverviewChange::Kind::Up:
        return "up" + std::to_string(change.By);
    case OverviewChange::Kind::Down:
        return "down" + std::to_string(change.By);
    case OverviewChange::Kind::Same:
        return "same";
    case OverviewChange::Kind::New:
        return "new";
    case OverviewChange::Kind::Out:
        return "out";
    case OverviewChange::Kind::Failed:
        return "failed";
    default:
        return {};
    }
}

// Sites and engines are required: an XML error in either is rethrown as EMorvane with the parser's
// position text. Tags are optional, and failing to load them costs only a warning, which is
// dropped when warnings is null.
OverviewInput ReadOverviewInput(const fs::path& appDir, std::vector<std::string>* warnings) {
    OverviewInput in;
    in.AppDir = appDir;
    {
        // Declared outside the try, as the handler still asks the document for its parse error.
        XmlDocument doc;
        try {
            in.Sites = SiteList(doc, appDir).Read(warnings);
        } catch (const EXMLError& e) {
            throw EMorvane(FormatXmlError(doc.ParseError(), e.what()));
        }
    }
    {
        XmlDocument doc;
        std::vector<TSEO> engines;
        try {
            ReadCatalogue(doc, appDir / "se.xml", engines, warnings);
        } catch (const EXMLError& e) {
            throw EMorvane(FormatXmlError(doc.ParseError(), e.what()));
        }
        for (const TSEO& e : engines)
            in.Engines.push_back(e.Name);
    }
    try {
        in.Tags = LoadTags(appDir, warnings);
    } catch (const EMorvane& e) {
        if (warnings)
            warnings->push_back(e.what());
    }
    // Build takes "now" from this field and does not ask the clock, so all rows of one overview
    // are measured from the same moment.
    in.NowMSecs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    return in;
}

struct OverviewCache::Impl {
    fs::path DataDir;
    std::vector<std::string> Engines;
    std::string OldestCutoff; // the oldest "30 days ago" the kept lines serve
    std::unordered_map<std::string, FileState> Files; // by the name on disk
    std::unordered_map<std::string, ListState> Lists;
    JournalIndex Journal;
    uint64_t BytesRead = 0;

    // Everything goes at once: the cached lines lie at engine positions and belong to one
    // directory, so none of them would fit after either changed. Build sets DataDir, Engines and
    // OldestCutoff right after.
    void Reset() {
        Files.clear();
        Lists.clear();
        Journal = JournalIndex();
        OldestCutoff.clear();
    }

    // The index returned is also the place in each vector of EngineLines. Names are compared by
    // SameTextAscii and the first match wins; -1 means an engine the input does not have, whose
    // lines are passed over.
    int EngineOf(std::string_view name) const {
        for (size_t i = 0; i < Engines.size(); ++i)
            if (SameTextAscii(Engines[i], name))
                return static_cast<int>(i);
        return -1;
    }

    // Takes the lines of text (whole lines) into lines, ranks or counts.
    void TakeLines(std::string_view text, bool ranks, std::vector<EngineLines>& lines) const {
        // lines must already have one entry per engine, as it is indexed by EngineOf. A line needs
        // a stamp, an engine and a whole number; one without them is skipped and does not spoil
        // the rest of the file.
        HistoryLineReader reader(text);
        while (reader.Next()) {
            const std::vector<std::string_view>& f = reader.Fields();
            if (f.size() < 3 || f[0].empty())
                continue;
            const int e = EngineOf(f[1]);
            if (e < 0)
                continue;
            Measure m;
            if (!ParseWhole(f[2], m.Value))
                continue;
            if (ranks) {
                // Anything from 0 down becomes 0, the one value for "not found". A page outside 1
                // to 99999 is left at 0 while the rank still counts.
                int64_t page = 0;
                if (m.Value <= 0)
                    m.Value = 0;
                else if (f.size() >= 4 && ParseWhole(f[3], page) && page > 0 && page < 100000)
                    m.Page = static_cast<int32_t>(page);
                // Build narrows ranks to int32_t, so the limit is applied here, before the best
                // rank is compared.
                m.Value = std::min<int64_t>(m.Value, INT32_MAX);
            }
            m.Stamp.assign(f[0]);
            EngineLines& el = lines[static_cast<size_t>(e)];
            // The strict comparison keeps the first line that reached the best rank: with ranks 5,
            // 3, 3 in file order, BestStamp is that of the first 3.
            if (ranks && m.Value > 0 && (el.Best == 0 || m.Value < el.Best)) {
                el.Best = m.Value;
                el.BestStamp = m.Stamp;
            }
            el.Recent.push_back(std::move(m));
        }
    }

    // Drops the lines no build needs any more: older than the newest kKeepLines and than
    // the runs of the last 30 days, save a few before those.
    void Trim(std::vector<EngineLines>& lines) const {
        for (EngineLines& el : lines) {
            std::vector<Measure>& r = el.Recent;
            // Waiting for twice the number to keep means that small appends do not each move the
            // whole vector.
            if (r.size() <= kKeepLines * 2)
                continue;
            // Were kKeepLines 40 and r 100 lines long, keepFrom would be 60. If the lines from
            // index 50 on are newer than the cutoff, i goes back to 50, then to 42 for the spare
            // ones; 42 lines are dropped and 58 stay.
            size_t keepFrom = r.size() - kKeepLines;
            size_t i = keepFrom;
            while (i > 0 && CompareStamps(r[i - 1].Stamp, OldestCutoff) > 0)
                --i;
            // Read needs a successful line at or before the 30-day cutoff to compare with, and the
            // nearest may be a failed run, hence several spare lines and not one.
            i = i > 8 ? i - 8 : 0;
            keepFrom = std::min(keepFrom, i);
            if (keepFrom > 0)
                r.erase(r.begin(), r.begin() + static_cast<ptrdiff_t>(keepFrom));
        }
    }

    // Brings the state of one history file up to date: unchanged, nothing is read; grown,
    // only what it gained; else all of it.
    const FileState& Refresh(const std::string& bare, bool ranks) {
        // The reference stays good while other files are added, since an unordered_map does not
        // move its elements. What Read points to inside it lasts only until this file is refreshed
        // again.
        FileState& st = Files[bare];
        fs::path path;
        try {
            path = DataFilePath(DataDir, bare);
        } catch (const EMorvane& e) {
            // Engines and Current stay empty here, unlike in the failures below. Build sees that
            // Current does not fit the number of engines and shows rows without values.
            st = FileState();
            st.Known = true;
            st.Error = e.what();
            return st;
        }
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            const int err = errno;
            st = FileState();
            st.Known = true;
            // A file that does not exist yet is no trouble: it simply has no lines for any engine.
            // Other errors are kept for Build to warn about.
            if (err != ENOENT)
                st.Error = IoText("无法读取文件", path, err);
            st.Engines.assign(Engines.size(), {});
            st.Current = st.Engines;
            return st;
        }
        // A state with an error never counts as unchanged, so an unreadable file is tried again at
        // each build.
        if (st.Known && st.Error.empty() && st.Dev == info.st_dev && st.Ino == info.st_ino &&
            st.Size == info.st_size && st.MTimeNs == MTimeNs(info))
            return st;
        int fd = -1;
        try {
            fd = OpenDataFile(path, O_RDONLY, FileLinks::Follow, "无法读取文件", 0644, &info);
        } catch (const EMorvane& e) {
            st = FileState();
            st.Known = true;
            st.Error = e.what();
            st.Engines.assign(Engines.size(), {});
            st.Current = st.Engines;
            return st;
        }
        const uint64_t size = static_cast<uint64_t>(info.st_size);
        // An append keeps the bytes before the old end: the last of them are read again to
        // tell it from a file replaced or rewritten in place.
        bool append = st.Known && st.Error.empty() && st.Dev == info.st_dev && st.Ino == info.st_ino &&
                      size >= st.Consumed && st.Engines.size() == Engines.size();
        uint64_t from = 0;
        // With nothing consumed there is no tail to compare, and reading starts at 0 in either
        // case.
        if (append && !st.Tail.empty()) {
            std::string check(st.Tail.size(), '\0');
            const ssize_t n = ::pread(fd, check.data(), check.size(), static_cast<off_t>(st.Consumed - st.Tail.size()));
            append = n == static_cast<ssize_t>(check.size()) && check == st.Tail;
        }
        if (append) {
            // The lines already in Engines stay and the new ones are added behind them, which
            // keeps Recent in file order and Best true for what was read before.
            from = st.Consumed;
        } else {
            st.Engines.assign(Engines.size(), {});
            st.Consumed = 0;
        }
        LineBlocks blocks;
        std::string last; // the last line, when it has no end yet
        // Moves only past ended lines. With 1000 bytes consumed and 250 added, of which the last
        // 50 have no line end, it stops at 1200, and the next read begins there with the
        // unfinished line.
        uint64_t ended = from;
        int err = 0;
        FeedFile(
            fd, from, size, blocks,
            [&](std::string_view text, uint64_t offset) {
                TakeLines(text, ranks, st.Engines);
                // offset counts from where this read began, not from the start of the file, hence
                // the added from.
                ended = from + offset + text.size();
            },
            {}, err);
        // Finish hands over what follows the last line end. It is copied into last, so that it can
        // be taken after Engines has been trimmed and copied.
        blocks.Finish([&](std::string_view text, uint64_t) { last.assign(text); });
        BytesRead += blocks.Fed();
        if (err != 0) {
            ::close(fd);
            // Part of the new lines may already be in Engines, so the whole state is dropped and
            // the next call starts again from the beginning of the file.
            st = FileState();
            st.Known = true;
            st.Error = IoText("无法读取文件", path, err);
            st.Engines.assign(Engines.size(), {});
            st.Current = st.Engines;
            return st;
        }
        st.Tail.clear();
        // At most 16 bytes, fewer when less than that has been consumed: after a single line of 5
        // bytes the tail is those 5.
        const size_t tail = static_cast<size_t>(std::min<uint64_t>(ended, 16));
        if (tail > 0) {
            st.Tail.resize(tail);
            if (::pread(fd, st.Tail.data(), tail, static_cast<off_t>(ended - tail)) != static_cast<ssize_t>(tail))
                st.Tail.clear();
        }
        ::close(fd);
        st.Consumed = ended;
        Trim(st.Engines);
        // The order matters: Engines is complete and trimmed before the copy, and the unfinished
        // line then goes into the copy alone.
        st.Current = st.Engines;
        if (!last.empty())
            TakeLines(last, ranks, st.Current);
        st.Known = true;
        st.Error.clear();
        // Noted only after a full read, so the shortcut at the top can match only a state that was
        // completely built.
        st.Dev = info.st_dev;
        st.Ino = info.st_ino;
        st.Size = info.st_size;
        st.MTimeNs = MTimeNs(info);
        return st;
    }

    // The stored result runs of a keyword; none when it has no list.
    const ListState& RefreshList(const std::string& keyword) {
        // Keyed by the keyword alone: sites sharing a keyword share its list, and the second of
        // them costs only a stat while the file stays the same.
        ListState& ls = Lists[keyword];
        fs::path path;
        try {
            path = DataFilePath(DataDir, ResultListName(keyword));
        } catch (const EMorvane&) {
            ls = ListState();
            return ls;
        }
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            ls = ListState();
            return ls;
        }
        if (ls.Error.empty() && ls.Dev == info.st_dev && ls.Ino == info.st_ino && ls.Size == info.st_size &&
            ls.MTimeNs == MTimeNs(info))
            return ls;
        // Cleared before reading, so that a failed read leaves no runs of the old list under the
        // new error.
        ls = ListState();
        try {
            ls.Runs = ResultRunsOf(ReadResultList(path));
        } catch (const EMorvane& e) {
            ls.Error = e.what();
            return ls;
        }
        ls.Dev = info.st_dev;
        ls.Ino = info.st_ino;
        ls.Size = info.st_size;
        ls.MTimeNs = MTimeNs(info);
        return ls;
    }
};

namespace {

// A failed run as the journal tells it. Reason points at text handed out by the journal index;
// Read copies it into its Reading before the index can change.
struct Failure {
    std::string Stamp;
    const std::string* Reason = nullptr;
    bool Skipped = false;
};

// What the journal says of one engine's queries of a history file.
struct JournalView {
    // The references must outlive the view: Build binds Engine to the row being filled and is done
    // with the view before that row is moved away.
    const JournalIndex& Journal;
    const std::string& Engine;
    const std::string& Bare;
    std::vector<std::string> Missing; // runs of the file that wrote no line (any engine)

    bool Failed(const std::string& stamp) const {
        // With no missing runs the index is not asked at all, which spares a lookup for each line.
        if (Missing.empty())
            return false;
        return Journal.FailureReason(stamp, Engine, Bare) != nullptr;
    }
    // The newest failure of this engine.
    std::optional<Failure> Newest() const {
        std::optional<Failure> best;
        // Missing covers the file as a whole, so each run is asked about for this engine; runs
        // that did not fail for it give no reason and are passed over. Of equal stamps the first
        // is kept.
        for (const std::string& s : Missing) {
            const std::string* reason = Journal.FailureReason(s, Engine, Bare);
            if (!reason)
                continue;
            if (!best || CompareStamps(s, best->Stamp) > 0)
                best = Failure{s, reason, Journal.Skipped(s, Engine, Bare)};
        }
        return best;
    }
};

// A smaller rank is better and 0 is "not found": 8 to 3 is Up by 5, 3 to 8 Down by 5, 0 to 12 New,
// 12 to 0 Out, and 0 to 0 Same.
OverviewChange RankChange(int64_t then, int64_t now) {
    OverviewChange c;
    if (then > 0 && now > 0) {
        c.What = then == now ? OverviewChange::Kind::Same
                             : now < then ? OverviewChange::Kind::Up : OverviewChange::Kind::Down;
        c.By = then > now ? then - now : now - then;
    } else if (now > 0) {
        c.What = OverviewChange::Kind::New;
    } else if (then > 0) {
        c.What = OverviewChange::Kind::Out;
    } else {
        c.What = OverviewChange::Kind::Same;
    }
    return c;
}

// More is Up here, and 0 is an ordinary count: 0 to 5 is Up by 5, where RankChange would say New.
OverviewChange CountChange(int64_t then, int64_t now) {
    OverviewChange c;
    c.What = then == now ? OverviewChange::Kind::Same : now > then ? OverviewChange::Kind::Up : OverviewChange::Kind::Down;
    c.By = then > now ? then - now : now - then;
    return c;
}

// What one engine's lines and the journal make of the row's values.
struct Reading {
    // The pointers below lead into the EngineLines given to Read, so a Reading must be used up
    // before that file is refreshed. Current stays null when the newest run failed, while Last
    // still holds the last good value.
    OverviewState State = OverviewState::None;
    std::string Stamp;
    const Measure* Current = nullptr; // Found or NotFound
    const Measure* Last = nullptr;    // the newest successful line
    const Measure* Prev = nullptr;    // the successful line before the current one
    const Measure* Then7 = nullptr;
    const Measure* Then30 = nullptr;
    std::string Reason;
    bool Skipped = false;
    std::vector<int64_t> Trend;
};

Reading Read(const EngineLines& el, const JournalView& jv, const std::string& cutoff7, const std::string& cutoff30) {
    Reading r;
    const std::vector<Measure>& lines = el.Recent;
    // The successful lines, the newest first, as far back as the changes need them.
    std::vector<const Measure*> ok;
    // Taken from the very last line only. An older failed line is merely left out of the values
    // and does not make the state Failed.
    bool newestLineFailed = false;
    for (size_t i = lines.size(); i-- > 0;) {
        const Measure& m = lines[i];
        const bool failed = jv.Failed(m.Stamp);
        if (i + 1 == lines.size())
            newestLineFailed = failed;
        if (failed)
            continue;
        ok.push_back(&m);
        // Going backwards, the first line at or before the cutoff is the newest such line, that is
        // the value that held at that time.
        if (!r.Then7 && CompareStamps(m.Stamp, cutoff7) <= 0)
            r.Then7 = &m;
        if (!r.Then30 && CompareStamps(m.Stamp, cutoff30) <= 0)
            r.Then30 = &m;
        // Then30 is enough to ask for: its cutoff is the earlier one, so a line that old has also
        // set Then7. The count asks for one line more than the trend shows.
        if (r.Then30 && ok.size() > kOverviewTrendRuns)
            break;
    }
    r.Last = ok.empty() ? nullptr : ok.front();
    const std::optional<Failure> failure = jv.Newest();
    // A run can fail without leaving a line, so the journal is asked as well. Its failure counts
    // only when newer than the last good line; a success after it clears the state.
    const bool failedNow = newestLineFailed || (failure && (!r.Last || CompareStamps(failure->Stamp, r.Last->Stamp) > 0));
    if (failedNow) {
        r.State = OverviewState::Failed;
        // Two failures may compete, the newest line's and the journal's newest; the later one is
        // told, and the line's when the stamps are equal. The else branch always has a failure to
        // use, because without one only a failed newest line leads here.
        if (newestLineFailed && (!failure || CompareStamps(lines.back().Stamp, failure->Stamp) >= 0)) {
            r.Stamp = lines.back().Stamp;
            const std::string* reason = jv.Journal.FailureReason(r.Stamp, jv.Engine, jv.Bare);
            r.Reason = reason ? *reason : std::string();
            r.Skipped = jv.Journal.Skipped(r.Stamp, jv.Engine, jv.Bare);
        } else {
            r.Stamp = failure->Stamp;
            r.Reason = *failure->Reason;
            r.Skipped = failure->Skipped;
        }
        // There is no current value after a failure, so the last good line takes the place of the
        // previous one.
        r.Prev = r.Last;
    } else if (r.Last) {
        r.Current = r.Last;
        r.State = r.Last->Value > 0 ? OverviewState::Found : OverviewState::NotFound;
        r.Stamp = r.Last->Stamp;
        r.Prev = ok.size() > 1 ? ok[1] : nullptr;
    }
    const size_t n = std::min(ok.size(), kOverviewTrendRuns);
    // ok runs from the newest back, so it is walked in reverse to give the trend from oldest to
    // newest.
    for (size_t i = n; i-- > 0;)
        r.Trend.push_back(ok[i]->Value);
    return r;
}

std::string StampAt(int64_t msecs) {
    return FormatStamp(std::chrono::system_clock::time_point(std::chrono::milliseconds(msecs)));
}

} // namespace

OverviewCache::OverviewCache() : m_impl(std::make_unique<Impl>()) {}
OverviewCache::~OverviewCache() = default;

uint64_t OverviewCache::BytesRead() const { return m_impl->BytesRead; }

// Rank rows come first, by site, keyword and engine, then the count rows. Trouble with single
// files or the journal becomes a warning and the build goes on. The rows hold copies, so the
// result does not depend on the cache afterwards.
Overview OverviewCache::Build(const OverviewInput& input) {
    Impl& d = *m_impl;
    Overview ov;
    d.BytesRead = 0;
    const fs::path dataDir = DataDir(input.AppDir);
    const std::string cutoff7 = StampAt(input.NowMSecs - 7 * kDayMSecs);
    const std::string cutoff30 = StampAt(input.NowMSecs - 30 * kDayMSecs);
    // The kept lines serve a later time, never an earlier one: the clock set back, another
    // workspace or other engines read all again.
    if (dataDir != d.DataDir || input.Engines != d.Engines ||
        (!d.OldestCutoff.empty() && CompareStamps(cutoff30, d.OldestCutoff) < 0))
        d.Reset();
    // Must stand after the reset, which compares with the old values, and before any Refresh,
    // which uses the directory, the engines and the cutoff.
    d.DataDir = dataDir;
    d.Engines = input.Engines;
    d.OldestCutoff = cutoff30;

    try {
        d.Journal.Refresh(JournalFile(dataDir));
    } catch (const EMorvane& e) {
        ov.Warnings.push_back(e.what());
    }

    std::unordered_map<std::string, std::vector<std::string>> tags;
    // The zero byte keeps pairs apart that would otherwise join to the same key, such as "ab" "c"
    // and "a" "bc".
    for (const KeywordTags& t : input.Tags)
        tags[t.Site + '\0' + t.Keyword] = t.Tags;

    // Two keywords whose history shares one file ("a_b" "c" and "a" "b_c") are shown once.
    std::unordered_map<std::string, std::pair<std::string, std::string>> owners; // name on disk -> site, keyword
    for (const SiteEntry& site : input.Sites) {
        for (const std::string& keyword : site.Keywords) {
            const std::string bare = KeywordHistoryName(site.Name, keyword);
            // The key is the name on disk, so a keyword listed twice for one site is caught here
            // too. The first owner keeps the file, and the warning names both.
            const auto [it, fresh] = owners.try_emplace(DataFileName(bare), site.Name, keyword);
            if (!fresh) {
                ov.Warnings.push_back(Gbk("关键字“") + site.Name + " " + keyword + Gbk("”与“") + it->second.first +
                                      " " + it->second.second + Gbk("”共用历史文件") + bare + Gbk("，只显示一次"));
                continue;
            }
            const FileState& st = d.Refresh(bare, true);
            if (!st.Error.empty())
                ov.Warnings.push_back(st.Error);
            // Fetched at the first engine that was found and then shared by the others, so a
            // keyword found nowhere costs no look at its list.
            const ListState* list = nullptr;
            for (size_t e = 0; e < d.Engines.size(); ++e) {
                OverviewRankRow row;
                row.Site = site.Name;
                row.Keyword = keyword;
                row.Engine = d.Engines[e];
                if (auto t = tags.find(site.Name + '\0' + keyword); t != tags.end())
                    row.Tags = t->second;
                // Happens when the file's path could not be made; the row is still shown, with its
                // default state.
                if (st.Current.size() != d.Engines.size()) {
                    ov.Ranks.push_back(std::move(row));
                    continue;
                }
                const EngineLines& el = st.Current[e];
                JournalView jv{d.Journal, row.Engine, bare, d.Journal.MissingRuns(bare)};
                const Reading r = Read(el, jv, cutoff7, cutoff30);
                row.State = r.State;
                row.Stamp = r.Stamp;
                row.Reason = r.Reason;
                row.Skipped = r.Skipped;
                if (r.Current) {
                    row.Rank = static_cast<int32_t>(r.Current->Value);
                    row.Page = r.Current->Page;
                }
                if (r.Last) {
                    row.LastStamp = r.Last->Stamp;
                    row.LastRank = static_cast<int32_t>(r.Last->Value);
                    row.LastPage = r.Last->Page;
                }
                if (r.Prev) {
                    row.PrevStamp = r.Prev->Stamp;
                    row.PrevRank = static_cast<int32_t>(r.Prev->Value);
                }
                if (r.State == OverviewState::Failed) {
                    row.Change.What = row.Change7.What = row.Change30.What = OverviewChange::Kind::Failed;
                } else if (r.Current) {
                    // Without an earlier line to compare with, the change keeps its default, which
                    // is not the same as "no change".
                    if (r.Prev)
                        row.Change = RankChange(r.Prev->Value, r.Current->Value);
                    if (r.Then7)
                        row.Change7 = RankChange(r.Then7->Value, r.Current->Value);
                    if (r.Then30)
                        row.Change30 = RankChange(r.Then30->Value, r.Current->Value);
                }
                row.BestRank = static_cast<int32_t>(el.Best);
                row.BestStamp = el.BestStamp;
                for (int64_t v : r.Trend)
                    row.Trend.push_back(static_cast<int32_t>(v));
                // The landing page comes from the stored run with the row's own stamp and engine,
                // and is the first link in it marked as the site's. If the list is missing,
                // unreadable or lacks that run, Landing stays empty.
                if (row.State == OverviewState::Found) {
                    if (!list)
                        list = &d.RefreshList(keyword);
                    for (size_t i = 0; i < list->Runs.size(); ++i) {
                        const ResultRun& run = list->Runs[i];
                        if (CompareStamps(run.Stamp, row.Stamp) != 0 || !SameTextAscii(run.Engine, row.Engine))
                            continue;
                        for (const SerpLink& l : SerpLinks(list->Runs, i, site.Name, {}))
                            if (l.Site) {
                                row.Landing = l.Link;
                                break;
                            }
                        break;
                    }
                }
                ov.Ranks.push_back(std::move(row));
            }
        }
    }

    for (const SiteEntry& site : input.Sites) {
        // Each site has two count files, handled alike: first the one of SiteHistoryName, then the
        // one of LinkHistoryName, told apart in the rows by Links.
        for (bool links : {false, true}) {
            const std::string bare = links ? LinkHistoryName(site.Name) : SiteHistoryName(site.Name);
            const FileState& st = d.Refresh(bare, false);
            if (!st.Error.empty())
                ov.Warnings.push_back(st.Error);
            for (size_t e = 0; e < d.Engines.size(); ++e) {
                OverviewCountRow row;
                row.Site = site.Name;
                row.Engine = d.Engines[e];
                row.Links = links;
                if (st.Current.size() == d.Engines.size()) {
                    // The same Read serves counts, so failures, cutoffs and trend follow the same
                    // rules as for ranks; only the changes are worked out by CountChange.
                    JournalView jv{d.Journal, row.Engine, bare, d.Journal.MissingRuns(bare)};
                    const Reading r = Read(st.Current[e], jv, cutoff7, cutoff30);
                    row.State = r.State;
                    row.Stamp = r.Stamp;
                    row.Reason = r.Reason;
                    row.Skipped = r.Skipped;
                    if (r.Current)
                        row.Value = r.Current->Value;
                    if (r.Last) {
                        row.LastStamp = r.Last->Stamp;
                        row.LastValue = r.Last->Value;
                    }
                    if (r.State == OverviewState::NotFound) // a count of 0 is a count
                        row.State = OverviewState::Found;
                    if (r.State == OverviewState::Failed) {
                        row.Change.What = row.Change7.What = row.Change30.What = OverviewChange::Kind::Failed;
                    } else if (r.Current) {
                        if (r.Prev)
                            row.Change = CountChange(r.Prev->Value, r.Current->Value);
                        if (r.Then7)
                            row.Change7 = CountChange(r.Then7->Value, r.Current->Value);
                        if (r.Then30)
                            row.Change30 = CountChange(r.Then30->Value, r.Current->Value);
                    }
                    row.Trend = r.Trend;
                }
                ov.Counts.push_back(std::move(row));
            }
        }
    }
    ov.Sites = SummariseSites(ov.Ranks);
    return ov;
}

// One summary per site in the order the sites first appear, with one count per row, so a keyword
// counts once for each engine. Now is the current state, Before the previous good line.
std::vector<OverviewSiteSummary> SummariseSites(const std::vector<OverviewRankRow>& rows) {
    std::vector<OverviewSiteSummary> sites;
    // Holds positions and not pointers, because sites may move its elements as it grows.
    std::unordered_map<std::string, size_t> at;
    auto count = [](OverviewSiteCounts& c, int64_t rank) {
        if (rank <= 0) {
            ++c.NotFound;
            return;
        }
        // The groups contain one another: rank 2 adds to all three, 25 to Top30 only, and 45 to
        // none, nor to NotFound.
        c.Top3 += rank <= 3;
        c.Top10 += rank <= 10;
        c.Top30 += rank <= 30;
    };
    for (const OverviewRankRow& row : rows) {
        auto [it, fresh] = at.try_emplace(row.Site, sites.size());
        if (fresh)
            sites.push_back(OverviewSiteSummary{row.Site, {}, {}});
        OverviewSiteSummary& s = sites[it->second];
        if (row.State == OverviewState::Failed)
            ++s.Now.Failed;
        else if (row.State != OverviewState::None)
            count(s.Now, row.Rank);
        // Also done for failed rows, whose previous value is the last good one, so a failure
        // lowers Now but not Before.
        if (!row.PrevStamp.empty())
            count(s.Before, row.PrevRank);
    }
    return sites;
}

// Case and outer blanks do not matter. topN is written only for the "out" words, and on false
// neither result is touched.
bool ParseOverviewBucket(std::string_view text, OverviewBucket& bucket, int32_t& topN) {
    text = TrimBlanks(text);
    const std::string word = LowerAscii(text);
    if (word == "all")
        bucket = OverviewBucket::All;
    else if (word == "top3")
        bucket = OverviewBucket::Top3;
    else if (word == "top10")
        bucket = OverviewBucket::Top10;
    else if (word == "11-30")
        bucket = OverviewBucket::Top11To30;
    else if (word == "failed")
        bucket = OverviewBucket::Failed;
    else if (word.starts_with("out")) {
        // Plain "out" means outside the first 30; "out50" sets 50, while "out0" and "outx" are
        // refused.
        int64_t n = 30;
        if (word.size() > 3 && (!ParseWhole(std::string_view(word).substr(3), n) || n < 1 || n > 100000))
            return false;
        bucket = OverviewBucket::NotInTop;
        topN = static_cast<int32_t>(n);
    } else {
        return false;
    }
    return true;
}

std::string OverviewBucketText(OverviewBucket bucket, int32_t topN) {
    switch (bucket) {
    case OverviewBucket::Top3:
        return Gbk("前3");
    case OverviewBucket::Top10:
        return Gbk("前10");
    case OverviewBucket::Top11To30:
        return Gbk("11–30");
    case OverviewBucket::NotInTop:
        return Gbk("未进前") + std::to_string(topN);
    case OverviewBucket::Failed:
        return Gbk("失败");
    default:
        return Gbk("全部");
    }
}

namespace {

// Ignores the case of ASCII letters; an empty part is contained in every text.
bool ContainsAscii(std::string_view text, std::string_view part) {
    if (part.empty())
        return true;
    return LowerAscii(text).find(LowerAscii(part)) != std::string::npos;
}

bool InBucket(const OverviewRankRow& row, OverviewBucket bucket, int32_t topN) {
    // The rank groups ask for Found first, because a row that failed or was not found has no rank
    // that could be compared.
    const bool found = row.State == OverviewState::Found;
    switch (bucket) {
    case OverviewBucket::Top3:
        return found && row.Rank <= 3;
    case OverviewBucket::Top10:
        return found && row.Rank <= 10;
    case OverviewBucket::Top11To30:
        return found && row.Rank >= 11 && row.Rank <= 30;
    case OverviewBucket::NotInTop:
        // With topN 30 a rank of 31 belongs here and 30 does not. Failed rows and rows without any
        // run stay out, as nothing is known of their rank.
        return row.State == OverviewState::NotFound || (found && row.Rank > topN);
    case OverviewBucket::Failed:
        return row.State == OverviewState::Failed;
    default:
        return true;
    }
}

} // namespace

// All conditions set must hold, and an empty one holds for every row. The tag must match exactly,
// while the text may be a part of the site, the keyword or one of the tags.
bool MatchesOverviewFilter(const OverviewRankRow& row, const OverviewFilter& filter) {
    if (!filter.Site.empty() && !SameTextAscii(row.Site, filter.Site))
        return false;
    if (!filter.Engine.empty() && !SameTextAscii(row.Engine, filter.Engine))
        return false;
    if (!filter.Tag.empty() && std::find(row.Tags.begin(), row.Tags.end(), filter.Tag) == row.Tags.end())
        return false;
    if (!InBucket(row, filter.Bucket, filter.TopN))
        return false;
    if (!filter.Text.empty() && !ContainsAscii(row.Site, filter.Text) && !ContainsAscii(row.Keyword, filter.Text) &&
        std::none_of(row.Tags.begin(), row.Tags.end(), [&](const std::string& t) { return ContainsAscii(t, filter.Text); }))
        return false;
    return true;
}

bool MatchesOverviewFilter(const OverviewCountRow& row, const OverviewFilter& filter,
                           const std::vector<OverviewRankRow>& ranks) {
    if (!filter.Site.empty() && !SameTextAscii(row.Site, filter.Site))
        return false;
    if (!filter.Engine.empty() && !SameTextAscii(row.Engine, filter.Engine))
        return false;
    // A count row has neither tags nor a rank, so it is judged by its site's rank rows: one of
    // them must satisfy tag, bucket and engine together. With no engine in the filter, a rank row
    // of any engine will do.
    if (!filter.Tag.empty() || filter.Bucket != OverviewBucket::All) {
        OverviewFilter byRanks;
        byRanks.Tag = filter.Tag;
        byRanks.Bucket = filter.Bucket;
        byRanks.TopN = filter.TopN;
        byRanks.Engine = filter.Engine;
        if (std::none_of(ranks.begin(), ranks.end(), [&](const OverviewRankRow& r) {
                return r.Site == row.Site && MatchesOverviewFilter(r, byRanks);
            }))
            return false;
    }
    // Only the site name is searched, so a text that matches just a keyword or a tag leaves no
    // count rows.
    return filter.Text.empty() || ContainsAscii(row.Site, filter.Text);
}

Overview FilterOverview(const Overview& overview, const OverviewFilter& filter) {
    Overview out;
    out.Warnings = overview.Warnings;
    for (const OverviewRankRow& r : overview.Ranks)
        if (MatchesOverviewFilter(r, filter))
            out.Ranks.push_back(r);
    // Judged against all rank rows of the source and not those already filtered, since the
    // overload applies the conditions it needs itself.
    for (const OverviewCountRow& c : overview.Counts)
        if (MatchesOverviewFilter(c, filter, overview.Ranks))
            out.Counts.push_back(c);
    // Summed again from the rows that were kept, so the numbers per site agree with the filtered
    // table and not with the full one.
    out.Sites = SummariseSites(out.Ranks);
    return out;
}

} // namespace morvane
