#pragma once
// Alerts on rank changes: after a run every keyword it measured is compared with its
// previous successful run (the last earlier line of that engine in the keyword's history
// file whose run did not fail for it in the journal), by the rules of section "Alerts" of
// "Fennix.ini":
//   Drop=N      排名下降至少N位   found then and now, N places or more lower (0: off)
//   EnterTop=N  进入前N           now in the top N, not then (0: off)
//   LeaveTop=N  跌出前N           then in the top N, now found below it (0: off)
//   FallOut=1   跌出结果          found then, not found now ("0|0"): only this rule fires
//   Engine=1    引擎被拦截或失效  the engine blocked the run (a block page, 403, 429/503,
//                                 every proxy refused), its queries were skipped while it
//                                 cools down, or its result pages are no longer recognised
//   Tag=        only the keywords with this tag (data/tags); empty: every keyword
// A failed query is never a 跌出结果: it is compared with nothing, and only the engine
// rule looks at it. A keyword without a previous successful run is compared with nothing.
//
// Each hit goes to "data/alerts.log", GBK, every line ended by CR LF, appended under the
// history lock and trimmed as the journal is (the alerts of the last runs, within a size):
//   stamp|run|rule|site|keyword|engine|from|to
// from and to are ranks, 0 for not found; the engine rule leaves to empty (nothing was
// measured) and from empty when there was no previous run. "|", CR and LF in a field
// become blanks.
#include "data/sitelist.h"
#include "data/tags.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

inline constexpr const char* kAlertsSection = "Alerts";
inline constexpr const char* kAlertsFileName = "alerts.log";
inline constexpr size_t kAlertsKeepRuns = 100;
inline constexpr size_t kAlertsKeepBytes = 4u << 20;
// The largest N of a rule.
inline constexpr int kMaxAlertPlaces = 1000;

inline fs::path AlertsFile(const fs::path& dataDir) { return dataDir / kAlertsFileName; }

// The defaults: a drop of 3 places, entering and leaving the top 10, falling out of the
// results and a blocked engine, for every keyword.
struct AlertSettings {
    int Drop = 3;
    int EnterTop = 10;
    int LeaveTop = 10;
    bool FallOut = true;
    bool Engine = true;
    std::string Tag; // GBK; empty: every keyword
};

// Missing keys and values that are not whole numbers give the defaults, negative values
// 0 and values above kMaxAlertPlaces that; FallOut and Engine are on unless 0. EInOutError
// only when the file exists and cannot be read.
AlertSettings LoadAlertSettings(const fs::path& iniFile);
// Writes the six keys, keeping every other line of the file. EInOutError on failure.
void SaveAlertSettings(const fs::path& iniFile, const AlertSettings& s);

enum class AlertRule { Drop, EnterTop, LeaveTop, FallOut, Engine };

struct AlertHit {
    std::string Stamp; // the run's, as the history writes it
    int64_t Run = 0;
    AlertRule Rule = AlertRule::Drop;
    int Places = 0;    // the N of Drop, EnterTop and LeaveTop
    std::string Site;  // GBK
    std::string Keyword;
    std::string Engine;
    int32_t From = -1; // ranks, 0: not found; -1: none (the log's empty field)
    int32_t To = -1;
};

// "排名下降至少3位", "进入前10", "跌出前10", "跌出结果", "引擎被拦截或失效" (GBK).
std::string AlertRuleText(AlertRule rule, int places);

// The alerts of run number run (its query lines in the journal of dataDir) over the sites
// and keywords of site.xml and the tags of tags.dat. A history file or journal that cannot
// be read gives a warning (GBK) and no alerts from it.
std::vector<AlertHit> FindAlerts(const fs::path& dataDir, int64_t run, const std::vector<SiteEntry>& sites,
                                 const std::vector<KeywordTags>& tags, const AlertSettings& settings,
                                 std::vector<std::string>* warnings = nullptr);

// The log's line of a hit, without its line end, and back; false for a line that is not one.
std::string AlertLine(const AlertHit& hit);
bool ParseAlertLine(std::string_view line, AlertHit& out);

// Appends the hits to the log under the history lock, first trimming it so that with the
// new run at most kAlertsKeepRuns runs remain, within kAlertsKeepBytes (the oldest runs go
// first, whole). Nothing happens for no hits. EInOutError when the lock cannot be had or
// the log cannot be read or saved.
void AppendAlerts(const fs::path& dataDir, const std::vector<AlertHit>& hits);
// The log's alerts, the newest first; a missing log has none. EInOutError when it cannot be read.
std::vector<AlertHit> ReadAlerts(const fs::path& dataDir);

// One hit as the notification and the window's list show it: "足球 7→12（演示搜索）",
// "足球 7→未找到（演示搜索）", "演示搜索被拦截或失效（足球）" (GBK).
std::string AlertShortText(const AlertHit& hit);
// The summary of a run's hits: the first one's short text, and "等N项" for more than one:
// "足球 7→12（演示搜索）等3项" (GBK); empty for none.
std::string AlertsSummaryText(const std::vector<AlertHit>& hits);

// The run's alerts found, logged and (notify) shown as one desktop notification; both
// programs end their runs through it. Trouble goes to warnings (GBK). The hits found.
std::vector<AlertHit> TakeRunAlerts(const fs::path& appDir, int64_t run, bool notify,
                                    std::vector<std::string>* warnings = nullptr);
// The desktop notification of the hits (NotifyDesktop); false when it was not shown.
bool NotifyAlerts(const std::vector<AlertHit>& hits);

} // namespace morvane
