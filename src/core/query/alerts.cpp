/*
 * Finds the rank changes of one run worth telling, writes them to a log and shows them on the
 * desktop. TakeRunAlerts drives it: it loads settings, sites and tags, lets FindAlerts compare the
 * run's journal entries with the history files, then hands the same hits to AppendAlerts and
 * NotifyAlerts. The log is text, so AlertLine and ParseAlertLine, with AlertRuleText and ParseRule
 * below them, must change together. Text stays GBK throughout and becomes UTF-8 only for the
 * notification and, reversed, where history file names are matched with the journal's.
 */
#include "query/alerts.h"

#include "data/collect.h"
#include "data/history.h"
#include "data/inifile.h"
#include "data/proxy.h"
#include "data/workspace.h"
#include "errors.h"
#include "io/atomicsave.h"
#include "io/file.h"
#include "io/ioerror.h"
#include "platform/notify.h"
#include "query/journal.h"
#include "text/codepage.h"
#include "xml/xmldocument.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace morvane {

namespace {

int Places(const IniFile& ini, const char* key, int def) {
    return ClampSetting(ini.ReadInteger(kAlertsSection, key, def), kMaxAlertPlaces);
}

// "|", CR and LF would end a field or the line; a GBK character is kept whole.
std::string Field(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        // The second byte must be 0x40 or more to make a pair. "|" is 0x7C and can be a second
        // byte, but CR and LF cannot, so a stray lead byte in front of a line break does not
        // shield it: the break is looked at on the next turn and blanked.
        if (c >= 0x81 && c <= 0xFE && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0x40) {
            ++i; // a GBK character, whose second byte may be "|"
            continue;
        }
        if (c == '|' || c == '\r' || c == '\n')
            out[i] = ' ';
    }
    return out;
}

// The whole text must be one decimal number: "12a" stops before its end and fails, as do a leading
// blank, a "+" and a value beyond 64 bits. A minus sign is accepted, so callers that want ranks
// check the sign themselves. After a false, out may already have been written.
bool ParseNumber(std::string_view s, int64_t& out) {
    if (s.empty())
        return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// A rank field: a number, or empty for none.
bool ParseRank(std::string_view s, int32_t& out) {
    if (s.empty()) {
        out = -1;
        return true;
    }
    int64_t v = 0;
    // "-1" is refused although -1 stands for no rank in memory: in the log only the empty field
    // means that.
    if (!ParseNumber(s, v) || v < 0 || v > INT32_MAX)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

// The counterpart of ParseRank: 0 is written as "0" (not found), and only a negative rank becomes
// the empty field.
std::string RankField(int32_t rank) { return rank < 0 ? std::string() : std::to_string(rank); }

// The rank of a history or journal value "rank|page"; false for anything else.
bool RankOfValue(std::string_view value, int32_t& rank) {
    // Without a "|" find gives npos and substr takes the whole value. "7|1" gives 7 and "0|0"
    // gives 0, which is a valid measurement of "not found" and returns true.
    const size_t bar = value.find('|');
    int64_t v = 0;
    if (!ParseNumber(value.substr(0, bar), v) || v < 0 || v > INT32_MAX)
        return false;
    rank = static_cast<int32_t>(v);
    return true;
}

// Why a query failed says its engine blocked the run or no longer serves result pages
// the program recognises: a block page, a blocking answer with its retries spent, every
// proxy of the pool refused, an unrecognised page.
bool EngineFailure(std::string_view reason) {
    static const std::vector<std::string> starts = {Gbk("被搜索引擎拦截"), Gbk("结果页无法识别"), "HTTP 403",
                                                    "HTTP 429", "HTTP 503"};
    // These must stand at the start of the reason. A reason shorter than the pattern gives a
    // shorter substr, which simply does not match.
    for (const std::string& s : starts)
        if (reason.substr(0, s.size()) == s)
            return true;
    return reason.find(Gbk("全部代理被拦截")) != std::string_view::npos;
}

// The zero bytes keep the parts apart, so "ab" + "c" and "a" + "bc" give different keys. Both
// users pass stamp, engine, history name in that order; a different order in one of them would
// make every lookup miss.
std::string Key(std::string_view a, std::string_view b, std::string_view c) {
    std::string k(a);
    k.append(1, '\0').append(b).append(1, '\0').append(c);
    return k;
}

// Points into the site list given to FindAlerts, so it is valid only while that list lives
// unchanged.
struct KeywordNode {
    const std::string* Site;
    const std::string* Keyword;
};

// A history file's rank lines by engine, in the file's order: whether the line is the
// run's (its stamp), and the rank. Lines of runs that failed for the keyword in the
// journal are left out. A missing file has none.
using RankLines = std::unordered_map<std::string, std::vector<std::pair<bool, int32_t>>>;
RankLines ReadRankLines(const fs::path& file, std::string_view stamp, std::string_view name,
                        const std::unordered_set<std::string>& failed) {
    RankLines lines;
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // existing and goes on to the reader.
    if (!fs::exists(fs::symlink_status(file, ec)))
        return lines; // never measured
    ReadHistoryBlocks(file, [&](std::string_view block) {
        HistoryLineReader reader(block);
        while (reader.Next()) {
            const std::vector<std::string_view>& f = reader.Fields();
            if (f.size() < 4)
                continue;
            int32_t r = 0;
            if (!RankOfValue(f[2], r))
                continue;
            const bool own = f[0] == stamp;
            // An earlier line is dropped when the journal says that run failed for this engine and
            // keyword, so it never serves as the previous rank. The run's own lines are kept
            // without this check, since PreviousRank looks for them as the mark to step back from.
            if (!own && failed.count(Key(f[0], f[1], name)))
                continue;
            lines[std::string(f[1])].emplace_back(own, r);
        }
    });
    return lines;
}

// The previous successful run of an engine's lines: the last line before the run's own
// (the last line of the run; measured: whether the run wrote one). False when there is none.
bool PreviousRank(const RankLines& file, const std::string& engine, bool measured, int32_t& rank) {
    auto it = file.find(engine);
    if (it == file.end())
        return false;
    const std::vector<std::pair<bool, int32_t>>& lines = it->second;
    size_t end = lines.size();
    // Lines written after the run's own are skipped too. With ranks 5, 7, 12 (own), 9 the loop
    // passes 9, stops at 12, and the step below leaves 7 as the previous rank. Without a line of
    // its own the run has no known place in the file, hence false.
    if (measured) {
        while (end > 0 && !lines[end - 1].first)
            --end;
        if (end == 0)
            return false;
        --end; // the run's own line
    }
    // Reached with 0 when the run's own line is the first one: the keyword has nothing earlier to
    // compare with.
    if (end == 0)
        return false;
    rank = lines[end - 1].second;
    return true;
}

} // namespace

AlertSettings LoadAlertSettings(const fs::path& iniFile) {
    IniFile ini(iniFile);
    AlertSettings s;
    // The member's initial value serves as the default, so the defaults are kept in AlertSettings
    // alone.
    s.Drop = Places(ini, "Drop", s.Drop);
    s.EnterTop = Places(ini, "EnterTop", s.EnterTop);
    s.LeaveTop = Places(ini, "LeaveTop", s.LeaveTop);
    s.FallOut = ini.ReadInteger(kAlertsSection, "FallOut", 1) != 0;
    s.Engine = ini.ReadInteger(kAlertsSection, "Engine", 1) != 0;
    s.Tag = ini.ReadString(kAlertsSection, "Tag", "");
    return s;
}

void SaveAlertSettings(const fs::path& iniFile, const AlertSettings& s) {
    // The file is loaded before the keys are set, which is what lets Save keep its other lines.
    IniFile ini(iniFile);
    ini.WriteInteger(kAlertsSection, "Drop", ClampSetting(s.Drop, kMaxAlertPlaces));
    ini.WriteInteger(kAlertsSection, "EnterTop", ClampSetting(s.EnterTop, kMaxAlertPlaces));
    ini.WriteInteger(kAlertsSection, "LeaveTop", ClampSetting(s.LeaveTop, kMaxAlertPlaces));
    ini.WriteInteger(kAlertsSection, "FallOut", s.FallOut ? 1 : 0);
    ini.WriteInteger(kAlertsSection, "Engine", s.Engine ? 1 : 0);
    // A line break inside the tag would split the ini line, so Field turns it into a blank.
    ini.WriteString(kAlertsSection, "Tag", Field(s.Tag));
    ini.Save();
}

// These texts are also the rule field of the log. ParseRule compares them exactly, so after a
// change of wording older log lines would no longer parse.
std::string AlertRuleText(AlertRule rule, int places) {
    switch (rule) {
    case AlertRule::Drop:
        return Gbk("排名下降至少") + std::to_string(places) + Gbk("位");
    case AlertRule::EnterTop:
        return Gbk("进入前") + std::to_string(places);
    case AlertRule::LeaveTop:
        return Gbk("跌出前") + std::to_string(places);
    case AlertRule::FallOut:
        return Gbk("跌出结果");
    case AlertRule::Engine:
        return Gbk("引擎被拦截或失效");
    }
    return std::string();
}

namespace {

bool ParseRule(std::string_view text, AlertRule& rule, int& places) {
    places = 0;
    // Accepts head, number, tail with at least one character between them, and sets places only on
    // success. "进入前10" has an empty tail and gives 10; a number above kMaxAlertPlaces is refused.
    const auto number = [&](const std::string& head, const std::string& tail) {
        if (text.size() <= head.size() + tail.size() || text.substr(0, head.size()) != head ||
            text.substr(text.size() - tail.size()) != tail)
            return false;
        int64_t v = 0;
        if (!ParseNumber(text.substr(head.size(), text.size() - head.size() - tail.size()), v) || v < 0 ||
            v > kMaxAlertPlaces)
            return false;
        places = static_cast<int>(v);
        return true;
    };
    if (number(Gbk("排名下降至少"), Gbk("位")))
        rule = AlertRule::Drop;
    else if (number(Gbk("进入前"), ""))
        rule = AlertRule::EnterTop;
    else if (number(Gbk("跌出前"), ""))
        rule = AlertRule::LeaveTop;
    else if (text == Gbk("跌出结果"))
        rule = AlertRule::FallOut;
    else if (text == Gbk("引擎被拦截或失效"))
        rule = AlertRule::Engine;
    else
        return false;
    return true;
}

} // namespace

// Only the free texts pass through Field; the numbers and rule texts bring no separator of their
// own.
std::string AlertLine(const AlertHit& h) {
    return Field(h.Stamp) + "|" + std::to_string(h.Run) + "|" + AlertRuleText(h.Rule, h.Places) + "|" +
           Field(h.Site) + "|" + Field(h.Keyword) + "|" + Field(h.Engine) + "|" + RankField(h.From) + "|" +
           RankField(h.To);
}

bool ParseAlertLine(std::string_view line, AlertHit& out) {
    // Eight fields split at every "|": the writer leaves none inside a field. A GBK
    // character whose second byte is "|" is kept whole.
    std::vector<std::string_view> f;
    size_t start = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < line.size()) {
            ++i;
            continue;
        }
        if (c == '|') {
            f.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last field has no "|" after it, so it is added outside the loop: seven separators make
    // eight fields.
    f.push_back(line.substr(start));
    if (f.size() != 8 || f[0].empty())
        return false;
    // Filled apart from out, so a line that fails halfway leaves the caller's hit untouched.
    AlertHit h;
    h.Stamp = f[0];
    if (!ParseNumber(f[1], h.Run) || !ParseRule(f[2], h.Rule, h.Places) || !ParseRank(f[6], h.From) ||
        !ParseRank(f[7], h.To))
        return false;
    h.Site = f[3];
    h.Keyword = f[4];
    h.Engine = f[5];
    out = std::move(h);
    return true;
}

std::vector<AlertHit> FindAlerts(const fs::path& dataDir, int64_t run, const std::vector<SiteEntry>& sites,
                                 const std::vector<KeywordTags>& tags, const AlertSettings& settings,
                                 std::vector<std::string>* warnings) {
    std::vector<AlertHit> hits;
    const auto warn = [&](const std::string& w) {
        if (warnings)
            warnings->push_back(w);
    };
    // The run's query lines, and every query of the journal that wrote no line.
    std::vector<JournalEntry> measured;
    // Keyed by stamp, engine and history name. They cover all runs of the journal, not just this
    // one, because ReadRankLines needs to know which earlier runs failed.
    std::unordered_set<std::string> failed, measuredKeys;
    try {
        ReadJournalLines(JournalFile(dataDir), [&](std::string_view line) {
            JournalEntry e;
            if (!ParseJournalLine(line, e) || e.Summary)
                return;
            // A run that also measured it in the same second (another program's) counts as measured.
            (e.Ok ? measuredKeys : failed).insert(Key(e.Stamp, e.Engine, e.Name));
            if (e.Run == run)
                measured.push_back(std::move(e));
        });
    } catch (const std::exception& e) {
        warn(Gbk("提醒未能检查：") + e.what());
        return hits;
    }
    // Done only after the whole journal is read, as the success and the failure of one key can
    // come in either order.
    for (const std::string& k : measuredKeys)
        failed.erase(k);
    // The journal names a keyword by its history file's name.
    std::unordered_map<std::string, KeywordNode> nodes;
    for (const SiteEntry& s : sites)
        for (const std::string& k : s.Keywords)
            nodes.emplace(Utf8ToGbk(DataFileName(KeywordHistoryName(s.Name, k))), KeywordNode{&s.Name, &k});
    // The queries to compare, in the journal's order; an engine's trouble is told once a
    // run, at its first query.
    struct Item {
        // Points into measured, which must not grow once the items are built.
        const JournalEntry* Entry;
        const KeywordNode* Node;
        bool Ok;
        int32_t Now;
    };
    std::vector<Item> items;
    std::set<std::string> enginesTold;
    for (const JournalEntry& e : measured) {
        // A keyword that is no longer in the site list gives no alert.
        auto node = nodes.find(e.Name);
        if (node == nodes.end())
            continue;
        // The tag is checked before the engine rule, so a failed query of an untagged keyword does
        // not use up the engine's single alert.
        if (!settings.Tag.empty()) {
            const std::vector<std::string> has = TagsOf(tags, *node->second.Site, *node->second.Keyword);
            if (std::find(has.begin(), has.end(), settings.Tag) == has.end())
                continue;
        }
        int32_t now = -1;
        const bool ok = e.Ok && RankOfValue(e.Value, now);
        if (!ok) {
            // A query stopped by the user's side of the program, as IsStoppedEntry tells it, is
            // not the engine's trouble; a skipped one counts without a look at its reason.
            const bool engineTrouble = e.Skipped || (!e.Ok && !IsStoppedEntry(e) && EngineFailure(e.Value));
            // The insert stands last on purpose: an engine is marked as told only when the rule is
            // on and the trouble is real. An earlier harmless failure would otherwise silence the
            // later alert.
            if (!settings.Engine || !engineTrouble || !enginesTold.insert(e.Engine).second)
                continue;
        }
        items.push_back({&e, &node->second, ok, now});
    }
    // Each history file read once, for all the engines that measured it.
    std::vector<size_t> byFile(items.size());
    for (size_t i = 0; i < byFile.size(); ++i)
        byFile[i] = i;
    std::stable_sort(byFile.begin(), byFile.end(),
                     [&](size_t a, size_t b) { return items[a].Entry->Name < items[b].Entry->Name; });
    std::vector<std::vector<AlertHit>> found(items.size());
    const std::string* readName = nullptr;
    RankLines file;
    bool readable = false;
    for (size_t i : byFile) {
        const Item& item = items[i];
        const JournalEntry& e = *item.Entry;
        const std::string& site = *item.Node->Site;
        const std::string& keyword = *item.Node->Keyword;
        // Runs once per file, also after a failure: readable stays false for the file's other
        // engines, so an unreadable file gives one warning and not one per engine.
        if (!readName || *readName != e.Name) {
            readName = &e.Name;
            try {
                file = ReadRankLines(DataFilePath(dataDir, KeywordHistoryName(site, keyword)), e.Stamp, e.Name, failed);
                readable = true;
            } catch (const std::exception& ex) {
                warn(Gbk("提醒未能检查：") + ex.what());
                readable = false;
            }
        }
        if (!readable)
            continue;
        AlertHit hit;
        hit.Stamp = e.Stamp;
        hit.Run = run;
        hit.Site = site;
        hit.Keyword = keyword;
        hit.Engine = e.Engine;
        hit.To = item.Now;
        int32_t before = 0;
        // A failed query has no line of its own to step back over, so its previous rank is simply
        // the engine's last kept line.
        const bool hasBefore = PreviousRank(file, e.Engine, item.Ok, before);
        std::vector<AlertHit>& out = found[i];
        if (!item.Ok) {
            // A failed query is compared with nothing: its engine is the news.
            hit.Rule = AlertRule::Engine;
            hit.From = hasBefore ? before : -1;
            hit.To = -1;
            out.push_back(std::move(hit));
            continue;
        }
        if (!hasBefore)
            continue;
        hit.From = before;
        const int32_t now = hit.To;
        const auto add = [&](AlertRule rule, int places) {
            AlertHit h = hit;
            h.Rule = rule;
            h.Places = places;
            out.push_back(std::move(h));
        };
        // The continue applies even when FallOut is off: not found is stored as 0, and a vanished
        // keyword must not reach the comparisons below, where 0 would look like a rank better than
        // 1.
        if (before > 0 && now == 0) {
            if (settings.FallOut)
                add(AlertRule::FallOut, 0);
            continue;
        }
        // Not found both times: nothing has changed.
        if (now == 0)
            continue;
        // The rules from here on are independent, so one query can give several hits. With the
        // defaults 7→12 is a drop of 5 (at least 3) and also leaves the top 10, which makes two.
        if (settings.Drop > 0 && before > 0 && now - before >= settings.Drop)
            add(AlertRule::Drop, settings.Drop);
        // A keyword not found before counts as outside the top: with N = 10 both 0→8 and 12→8
        // fire, 10→8 does not.
        if (settings.EnterTop > 0 && now <= settings.EnterTop && (before == 0 || before > settings.EnterTop))
            add(AlertRule::EnterTop, settings.EnterTop);
        if (settings.LeaveTop > 0 && before > 0 && before <= settings.LeaveTop && now > settings.LeaveTop)
            add(AlertRule::LeaveTop, settings.LeaveTop);
    }
    for (std::vector<AlertHit>& h : found)
        for (AlertHit& one : h)
            hits.push_back(std::move(one));
    return hits;
}

// All hits must belong to one run, as only the first one's number is looked at for the trimming.
void AppendAlerts(const fs::path& dataDir, const std::vector<AlertHit>& hits) {
    if (hits.empty())
        return;
    const fs::path file = AlertsFile(dataDir);
    // Reading, trimming and saving happen under one lock: the file is rewritten whole, so lines
    // added by another holder in between would be lost.
    WithHistoryLock(dataDir, [&] {
        // The log's lines with the run each belongs to, in order.
        std::vector<std::pair<int64_t, std::string>> lines;
        ReadJournalLines(file, [&](std::string_view line) {
            AlertHit h;
            // Only lines that parse are carried over, in their original bytes; any other line is
            // gone after the save.
            if (ParseAlertLine(line, h))
                lines.emplace_back(h.Run, std::string(line));
        });
        std::string added;
        for (const AlertHit& h : hits)
            added += AlertLine(h) + "\r\n";
        // The oldest runs go first, whole, until the rest and the new run fit.
        std::vector<int64_t> runs; // in the order they first appear
        std::unordered_map<int64_t, uint64_t> bytes;
        for (const auto& [run, line] : lines) {
            // Has to be asked before the += below, which creates the entry.
            if (!bytes.count(run))
                runs.push_back(run);
            bytes[run] += line.size() + 2;
        }
        // When the log already holds lines of this run, it is not counted a second time in kept.
        const bool newRun = std::find(runs.begin(), runs.end(), hits.front().Run) == runs.end();
        uint64_t total = added.size();
        for (const auto& [run, b] : bytes)
            total += b;
        std::unordered_set<int64_t> dropped;
        size_t kept = runs.size() + (newRun ? 1 : 0);
        // With 100 runs logged and a new one, kept starts at 101; dropping the oldest makes it 100
        // and the loop ends if the size fits too. The run being added is never dropped, so its
        // lines are written even when they alone exceed kAlertsKeepBytes.
        for (size_t i = 0; i < runs.size() && (kept > kAlertsKeepRuns || total > kAlertsKeepBytes); ++i) {
            if (runs[i] == hits.front().Run)
                continue;
            dropped.insert(runs[i]);
            total -= bytes[runs[i]];
            --kept;
        }
        std::string text;
        text.reserve(static_cast<size_t>(total));
        for (const auto& [run, line] : lines)
            if (!dropped.count(run))
                text.append(line).append("\r\n");
        // The new lines go last; ReadAlerts relies on this order to give the newest first.
        text += added;
        AtomicSave(file, text, FileLinks::Refuse);
    });
}

std::vector<AlertHit> ReadAlerts(const fs::path& dataDir) {
    std::vector<AlertHit> hits;
    ReadJournalLines(AlertsFile(dataDir), [&](std::string_view line) {
        AlertHit h;
        if (ParseAlertLine(line, h))
            hits.push_back(std::move(h));
    });
    // Turns the order within a run around as well: its last hit comes first.
    std::reverse(hits.begin(), hits.end());
    return hits;
}

std::string AlertShortText(const AlertHit& h) {
    if (h.Rule == AlertRule::Engine)
        return h.Engine + Gbk("被拦截或失效（") + h.Keyword + Gbk("）");
    // Both 0 and -1 are shown as not found.
    const auto rank = [](int32_t r) { return r > 0 ? std::to_string(r) : Gbk("未找到"); };
    return h.Keyword + " " + rank(h.From) + Gbk("→") + rank(h.To) + Gbk("（") + h.Engine + Gbk("）");
}

std::string AlertsSummaryText(const std::vector<AlertHit>& hits) {
    if (hits.empty())
        return std::string();
    std::string text = AlertShortText(hits.front());
    // The count includes the hit already shown: three hits read "等3项".
    if (hits.size() > 1)
        text += Gbk("等") + std::to_string(hits.size()) + Gbk("项");
    return text;
}

bool NotifyAlerts(const std::vector<AlertHit>& hits) {
    if (hits.empty())
        return false;
    std::string body = AlertsSummaryText(hits);
    // Limits the listed hits: of 8 hits five are listed and the closing line tells of 3 more.
    constexpr size_t kShown = 5;
    for (size_t i = 0; i < hits.size() && i < kShown; ++i)
        body += "\n" + AlertRuleText(hits[i].Rule, hits[i].Places) + " | " + hits[i].Site + " / " +
                AlertShortText(hits[i]);
    if (hits.size() > kShown)
        body += "\n" + Gbk("另有 ") + std::to_string(hits.size() - kShown) + Gbk(" 项。");
    body += "\n" + Gbk("详情见提醒记录 data/alerts.log。");
    // The body was put together in GBK and is converted here as a whole; the title never was GBK
    // and is passed as it is.
    return NotifyDesktop("排名提醒：" + std::to_string(hits.size()) + " 项", GbkToUtf8(body));
}

std::vector<AlertHit> TakeRunAlerts(const fs::path& appDir, int64_t run, bool notify,
                                    std::vector<std::string>* warnings) {
    std::vector<AlertHit> hits;
    // Run numbers start above 0, so anything else means there is no run to look up.
    if (run <= 0)
        return hits;
    const auto warn = [&](const std::string& w) {
        if (warnings)
            warnings->push_back(w);
    };
    AlertSettings settings;
    std::vector<SiteEntry> sites;
    std::vector<KeywordTags> tags;
    try {
        settings = LoadAlertSettings(SettingsFile(appDir));
        XmlDocument doc;
        sites = SiteList(doc, appDir).Read();
        if (!settings.Tag.empty())
            tags = LoadTags(appDir);
    } catch (const std::exception& e) {
        warn(Gbk("提醒未能检查：") + e.what());
        return hits;
    }
    const fs::path dataDir = DataDir(appDir);
    hits = FindAlerts(dataDir, run, sites, tags, settings, warnings);
    // A log that cannot be written costs only a warning: the hits are still notified and returned.
    try {
        AppendAlerts(dataDir, hits);
    } catch (const std::exception& e) {
        warn(Gbk("提醒记录未能写入：") + e.what());
    }
    if (notify)
        NotifyAlerts(hits);
    return hits;
}

} // namespace morvane
