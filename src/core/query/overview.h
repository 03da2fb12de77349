#pragma once
// The overview of a workspace: one row per site, keyword and engine with the current rank
// (or not found, or failed with the journal's reason), its change since the previous
// successful run and since 7 and 30 days ago, the best rank, the last 30 values and the
// landing link of the stored result list; the same for each site's index-page and link
// counts; and per site how many keywords stand in the top 3 / 10 / 30.
//
// The previous successful run of a row is the last earlier line of that engine in the
// history file whose run did not fail for it in the journal; a failed run is shown as
// failed and never counted as a drop. A history file is read whole once, for the best
// rank; after that only what was appended to it (a file replaced or cut is read again),
// so a build after a run reads only the runs' new lines.
//
// OverviewCache is thread-compatible: one thread at a time may call it (the window calls
// it on a worker thread); what Build returns is a plain value.
#include "data/sitelist.h"
#include "data/tags.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

inline constexpr size_t kOverviewTrendRuns = 30;

// A change of a rank or a count. For a rank, Up is a better (smaller) rank; for a count,
// a greater count. New: not found then, found now; Out: found then, not found now;
// Failed: the current run failed; None: nothing to compare with.
struct OverviewChange {
    enum class Kind { None, Same, Up, Down, New, Out, Failed };
    Kind What = Kind::None;
    int64_t By = 0; // places or count, for Up and Down
};
// "↑3", "↓2", "新进", "跌出", "失败", "不变" for Same (GBK); "" for None (nothing to compare
// with).
std::string OverviewChangeText(const OverviewChange& change);
// "up3", "down2", "same", "new", "out", "failed"; "" for None: the words of the
// command's machine-readable output.
std::string OverviewChangeWord(const OverviewChange& change);

enum class OverviewState {
    None,     // no run measured it
    Found,    // Rank and Page
    NotFound, // the history's "0|0"
    Failed,   // the newest run failed (or skipped it: its engine cooled down)
};

struct OverviewRankRow {
    std::string Site;    // GBK, as site.xml names them
    std::string Keyword;
    std::string Engine;  // as se.xml names it
    std::vector<std::string> Tags;

    OverviewState State = OverviewState::None;
    std::string Stamp;   // the newest run's, as the history writes it ("2026-12-21_08:00:00")
    int32_t Rank = 0;    // Found: the rank and its page
    int32_t Page = 0;
    std::string Reason;  // Failed: the journal's reason (GBK)
    bool Skipped = false; // Failed: the query was skipped, not asked

    // The newest successful run: the current value, or the one before a failure.
    std::string LastStamp;
    int32_t LastRank = 0; // 0: not found (or no successful run: LastStamp empty)
    int32_t LastPage = 0;
    // The successful run before the current one, for the sites' counts (PrevStamp empty: none).
    std::string PrevStamp;
    int32_t PrevRank = 0;

    OverviewChange Change;   // since the previous successful run
    OverviewChange Change7;  // since the last run at or before 7 days ago
    OverviewChange Change30; // since the last run at or before 30 days ago

    int32_t BestRank = 0;    // 0: never found
    std::string BestStamp;   // the first run with that rank
    std::vector<int32_t> Trend; // the last kOverviewTrendRuns successful values, oldest first, 0 not found
    std::string Landing;     // the link the site ranked with in the stored result list of the newest run
};

struct OverviewCountRow {
    std::string Site;
    std::string Engine;
    bool Links = false;      // false: the index-page count (S_ file), true: the link count (L_ file)

    OverviewState State = OverviewState::None; // NotFound is not used
    std::string Stamp;
    int64_t Value = 0;       // Found
    std::string Reason;      // Failed
    bool Skipped = false;

    std::string LastStamp;
    int64_t LastValue = 0;

    OverviewChange Change;   // Up / Down / Same / Failed / None
    OverviewChange Change7;
    OverviewChange Change30;
    std::vector<int64_t> Trend;
};

// A site's keywords (rows of keyword and engine) by where they stand now, and the same
// count at their previous successful run. Top10 includes Top3 and Top30 Top10.
struct OverviewSiteCounts {
    int64_t Top3 = 0, Top10 = 0, Top30 = 0, NotFound = 0, Failed = 0;
};
struct OverviewSiteSummary {
    std::string Site;
    OverviewSiteCounts Now;
    OverviewSiteCounts Before; // Failed not counted
};

struct Overview {
    std::vector<OverviewRankRow> Ranks;   // site.xml's order of sites and keywords, se.xml's of engines
    std::vector<OverviewCountRow> Counts; // per site: each engine's index pages, then each engine's links
    std::vector<OverviewSiteSummary> Sites;
    std::vector<std::string> Warnings;    // GBK: keywords sharing one history file, files that could not be read
};

// What a build reads beside the history files and the journal.
struct OverviewInput {
    fs::path AppDir;                    // site.xml's folder; the history is DataDir(AppDir)
    std::vector<SiteEntry> Sites;
    std::vector<std::string> Engines;   // se.xml's engine names
    std::vector<KeywordTags> Tags;
    int64_t NowMSecs = 0;               // since the epoch: "7 and 30 days ago" count from it
};

// site.xml, se.xml and tags.dat of the workspace, and the clock's time. EMorvane (the
// XML error with its place) when site.xml or se.xml cannot be read; tags.dat's trouble
// becomes warnings.
OverviewInput ReadOverviewInput(const fs::path& appDir, std::vector<std::string>* warnings = nullptr);

class OverviewCache {
public:
    OverviewCache();
    ~OverviewCache();
    OverviewCache(const OverviewCache&) = delete;
    OverviewCache& operator=(const OverviewCache&) = delete;

    // The overview as the files stand. A history file or result list that cannot be read
    // gives a warning and rows without values; a journal that cannot be read a warning.
    Overview Build(const OverviewInput& input);

    // How many bytes of history files the last Build read (for the tests and the benchmark).
    uint64_t BytesRead() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The sites' counts over these rows (for a filtered view: only the rows shown), in the
// order the sites first come.
std::vector<OverviewSiteSummary> SummariseSites(const std::vector<OverviewRankRow>& rows);

enum class OverviewBucket {
    All,
    Top3,      // 前3
    Top10,     // 前10
    Top11To30, // 11–30
    NotInTop,  // 未进前N: not found or ranked below N
    Failed,    // 失败
};
// "top3", "top10", "11-30", "out" (N 30) or "outN", "failed", "all"; false for anything else.
bool ParseOverviewBucket(std::string_view text, OverviewBucket& bucket, int32_t& topN);
// The window's names: "前3", "前10", "11–30", "未进前N" (N as given), "失败", "全部" (GBK).
std::string OverviewBucketText(OverviewBucket bucket, int32_t topN = 30);

// The filters the window and the command share; an empty text matches all. Site and
// engine are matched whole, ignoring ASCII case; the tag whole; the text as a part of the
// site, the keyword or a tag, ignoring ASCII case (GBK).
struct OverviewFilter {
    std::string Site;
    std::string Engine;
    std::string Tag;
    std::string Text;
    OverviewBucket Bucket = OverviewBucket::All;
    int32_t TopN = 30; // the N of NotInTop
};
bool MatchesOverviewFilter(const OverviewRankRow& row, const OverviewFilter& filter);
// A count row by site, engine and text (of the site); the tag and the bucket pass it when
// the site has a rank row that they pass among ranks.
bool MatchesOverviewFilter(const OverviewCountRow& row, const OverviewFilter& filter,
                           const std::vector<OverviewRankRow>& ranks);
// The overview with only the rows the filter passes, and the sites' counts over them.
Overview FilterOverview(const Overview& overview, const OverviewFilter& filter);

} // namespace morvane
