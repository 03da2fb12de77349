// The alerts on rank changes: the rules over hand-written history files and journal
// lines (the previous successful run, failed and blocked runs, the tag limit), the log's
// form and trim, and the settings of section Alerts.
#include "query/alerts.h"

#include "data/history.h"
#include "data/inifile.h"
#include "data/workspace.h"
#include "query/journal.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::G;
using test::TempDir;

// One run of a keyword: the rank written ("0" not found), or a failure or a skip with its reason.
struct Fail {
    // UTF-8; WriteRuns converts it with G before it reaches the journal.
    const char* reason;
};
struct Skip {
    const char* reason;
};
// A line in the history file of a run whose journal says the query failed (brought in
// from elsewhere, or written after the journal gave up on it): not a successful run.
struct Disowned {
    int rank;
};
using Measure = std::variant<int, Fail, Skip, Disowned>;

// Run 1 gives 2026-12-11_08:00:00. The day stays a valid two-digit date up to run 21, which is
// enough for these short run lists.
std::string StampOf(int run) { return "2026-12-" + std::to_string(10 + run) + "_08:00:00"; }

// Writes the runs of one keyword of a site for an engine as a collection run does: the
// history line of a query that did not fail, the journal line of each.
void WriteRuns(const fs::path& dataDir, const std::string& site, const std::string& keyword,
               const std::string& engine, const std::vector<Measure>& runs) {
    fs::create_directories(dataDir);
    const std::string bare = KeywordHistoryName(site, keyword);
    const fs::path file = DataFilePath(dataDir, bare);
    for (size_t i = 0; i < runs.size(); ++i) {
        // Runs count from 1, so the number of the last one equals runs.size(), which the callers
        // pass to FindAlerts as the run to check.
        const int run = static_cast<int>(i) + 1;
        const std::string stamp = StampOf(run);
        if (const int* rank = std::get_if<int>(&runs[i])) {
            // The value is the rank and its result page at ten a page: 7 gives "7|1", 10 gives
            // "10|1", 11 gives "11|2" and not found gives "0|0".
            const std::string value = std::to_string(*rank) + "|" + std::to_string(*rank ? (*rank + 9) / 10 : 0);
            AppendHistoryLine(file, stamp + "|" + engine + "|" + value);
            JournalQueryOk(dataDir, stamp, run, engine, bare, value);
        } else if (const Disowned* d = std::get_if<Disowned>(&runs[i])) {
            // The history line looks like that of a good run; only the journal line below marks it
            // as failed. FindAlerts therefore has to consult both files.
            AppendHistoryLine(file, stamp + "|" + engine + "|" + std::to_string(d->rank) + "|1");
            JournalQueryFailed(dataDir, stamp, run, engine, bare, G("磁盘已满"));
        } else if (const Fail* f = std::get_if<Fail>(&runs[i])) {
            JournalQueryFailed(dataDir, stamp, run, engine, bare, G(f->reason));
        } else {
            JournalQuerySkipped(dataDir, stamp, run, engine, bare, G(std::get<Skip>(runs[i]).reason));
        }
    }
}

// "rule from to" of each hit, the empty rank as "-".
std::vector<std::string> Told(const std::vector<AlertHit>& hits) {
    std::vector<std::string> out;
    // A negative rank means that there is no rank to tell, as in a blocked run. It is kept apart
    // from 0, which means that the query worked and the site was not found.
    const auto rank = [](int32_t r) { return r < 0 ? std::string("-") : std::to_string(r); };
    for (const AlertHit& h : hits)
        out.push_back(AlertRuleText(h.Rule, h.Places) + " " + rank(h.From) + " " + rank(h.To));
    return out;
}

TEST(AlertRules, EachRunIsComparedWithItsPreviousSuccessfulRun) {
    AlertSettings on; // the defaults: drop 3, top 10 both ways, falling out, the engine
    // A rule with a number is switched off by 0, the other two by false.
    AlertSettings off = on;
    off.Drop = off.EnterTop = off.LeaveTop = 0;
    off.FallOut = off.Engine = false;
    struct Case {
        const char* what;
        std::vector<Measure> runs; // the last is the run checked
        AlertSettings settings;
        std::vector<std::string> told; // UTF-8
    };
    // The last run is compared with the nearest earlier one that succeeded. 7 then 12 is five
    // places down and crosses 10, so two rules fire; 7 then 0 fires only the falling-out rule,
    // though it leaves the top 10 as well. In 2, Disowned 9, 6 the 9 must not count: from 9 to 6
    // would be a rise, while from 2 to 6 is a drop of 4. Of the failures only those that point to
    // the engine (blocked, 403, unrecognised page, cooling) give an alert; a time-out or a stop
    // gives none.
    const std::vector<Case> cases = {
        {"7 then 12: a drop of 5, out of the top 10", {7, 12}, on, {"排名下降至少3位 7 12", "跌出前10 7 12"}},
        {"4 then 8: a drop of 4 within the top 10", {4, 8}, on, {"排名下降至少3位 4 8"}},
        {"the same rank", {7, 7}, on, {}},
        {"a drop of 2 is under 3", {7, 9}, on, {}},
        {"11 then 9 enters the top 10", {11, 9}, on, {"进入前10 11 9"}},
        {"not found then 5 enters the top 10", {0, 5}, on, {"进入前10 0 5"}},
        {"8 then 15 drops and leaves the top 10", {8, 15}, on, {"排名下降至少3位 8 15", "跌出前10 8 15"}},
        {"found then not found: only falling out", {7, 0}, on, {"跌出结果 7 0"}},
        {"not found twice", {0, 0}, on, {}},
        {"a first run has nothing to compare with", {7}, on, {}},
        {"a failed run between is passed over", {2, Fail{"连接超时"}, 6}, on, {"排名下降至少3位 2 6"}},
        {"a line whose run failed is passed over", {2, Disowned{9}, 6}, on, {"排名下降至少3位 2 6"}},
        {"a skipped run between is passed over", {4, Skip{"引擎冷却中（至12-11 09:00）"}, 4}, on, {}},
        {"a failed run is never falling out", {7, Fail{"连接超时"}}, on, {}},
        {"a stopped run tells nothing", {7, Fail{"已停止"}}, on, {}},
        {"a blocked run: the engine", {7, Fail{"被搜索引擎拦截：验证码"}}, on, {"引擎被拦截或失效 7 -"}},
        {"403: the engine", {3, Fail{"HTTP 403: http://e/k"}}, on, {"引擎被拦截或失效 3 -"}},
        {"an unrecognised page: the engine", {3, Fail{"结果页无法识别：表达式没有匹配，页面也不含查询词"}}, on,
         {"引擎被拦截或失效 3 -"}},
        {"skipped while the engine cools", {3, Skip{"引擎冷却中（至12-11 09:00）"}}, on, {"引擎被拦截或失效 3 -"}},
        {"blocked on the first run", {Fail{"被搜索引擎拦截：验证码"}}, on, {"引擎被拦截或失效 - -"}},
        {"rules off: a drop", {7, 12}, off, {}},
        {"rules off: falling out", {7, 0}, off, {}},
        {"rules off: blocked", {7, Fail{"被搜索引擎拦截：验证码"}}, off, {}},
    };
    for (const Case& c : cases) {
        // A fresh workspace for each case, or the runs of one case would be the earlier runs of
        // the next.
        TempDir ws;
        const fs::path data = ws / "data";
        WriteRuns(data, "a.com", G("足球"), G("演示搜索"), c.runs);
        std::vector<std::string> warnings;
        const std::vector<AlertHit> hits = FindAlerts(data, static_cast<int64_t>(c.runs.size()),
                                                      {{"a.com", {G("足球")}}}, {}, c.settings, &warnings);
        std::vector<std::string> expected;
        for (const std::string& t : c.told)
            expected.push_back(G(t));
        // The order counts too: where two rules fire, the drop is expected before leaving the top
        // 10.
        EXPECT_EQ(Told(hits), expected) << c.what;
        EXPECT_TRUE(warnings.empty()) << c.what;
        for (const AlertHit& h : hits) {
            EXPECT_EQ(h.Site, "a.com") << c.what;
            EXPECT_EQ(h.Keyword, G("足球")) << c.what;
            EXPECT_EQ(h.Engine, G("演示搜索")) << c.what;
            EXPECT_EQ(h.Run, static_cast<int64_t>(c.runs.size())) << c.what;
            // The stamp is that of the run checked, not of the earlier run it was compared with.
            EXPECT_EQ(h.Stamp, StampOf(static_cast<int>(c.runs.size()))) << c.what;
        }
    }
}

// Two engines share one history file; the tag limit keeps only the tagged keyword; an
// engine that blocks the run is told once however many keywords it failed.
TEST(AlertRules, EnginesApartTagLimitAndOneEngineAlertARun) {
    TempDir ws;
    const fs::path data = ws / "data";
    const std::string e1 = G("演示搜索"), e2 = "Two";
    WriteRuns(data, "a.com", G("足球"), e1, {7, 12});
    // Goes into the same history file as the line above but the other way, from 12 to 7. If the
    // engines were mixed up, the drop of the first would be compared with the wrong ranks.
    WriteRuns(data, "a.com", G("足球"), e2, {12, 7});
    WriteRuns(data, "a.com", G("篮球"), e1, {5, 20});
    WriteRuns(data, "b.com", "x", e2, {1, Fail{"被搜索引擎拦截：验证码"}});
    // The second keyword blocked by the same engine in the same run; only x, which comes first in
    // the site list, is expected to be told.
    WriteRuns(data, "b.com", "y", e2, {1, Fail{"被搜索引擎拦截：验证码"}});
    const std::vector<SiteEntry> sites = {{"a.com", {G("足球"), G("篮球")}}, {"b.com", {"x", "y"}}};
    const std::vector<KeywordTags> tags = {{"a.com", G("足球"), {G("重要")}}};

    AlertSettings all;
    // Without these two rules each drop gives exactly one hit. Otherwise 7 to 12 and 5 to 20 would
    // also be told as leaving the top 10, and 12 to 7 as entering it.
    all.EnterTop = all.LeaveTop = 0;
    const std::vector<AlertHit> hits = FindAlerts(data, 2, sites, tags, all);
    std::vector<std::string> told;
    for (const AlertHit& h : hits)
        told.push_back(h.Site + "/" + h.Keyword + "/" + h.Engine + ":" + AlertRuleText(h.Rule, h.Places));
    // Both lists are sorted, so this test does not depend on the order in which FindAlerts returns
    // its hits.
    std::sort(told.begin(), told.end());
    std::vector<std::string> expected = {"a.com/" + G("足球") + "/" + e1 + ":" + G("排名下降至少3位"),
                                         "a.com/" + G("篮球") + "/" + e1 + ":" + G("排名下降至少3位"),
                                         "b.com/x/" + e2 + ":" + G("引擎被拦截或失效")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(told, expected);

    AlertSettings tagged = all;
    tagged.Tag = G("重要");
    const std::vector<AlertHit> only = FindAlerts(data, 2, sites, tags, tagged);
    // The limit applies to the engine rule as well: the blocked keywords of b.com carry no tag, so
    // their alert goes too.
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].Keyword, G("足球"));
    EXPECT_EQ(only[0].Engine, e1);
    EXPECT_EQ(AlertsSummaryText(only), G("足球 7→12（演示搜索）"));
    EXPECT_NE(AlertsSummaryText(hits).find(G("等3项")), std::string::npos) << AlertsSummaryText(hits);

    // A tag that no keyword has matches nothing; it does not lift the limit.
    tagged.Tag = G("没有");
    EXPECT_TRUE(FindAlerts(data, 2, sites, tags, tagged).empty());
}

TEST(AlertTexts, SummaryAndShortTexts) {
    // The values stand in the order stamp, run, rule, places, site, keyword, engine, from, to.
    // Places is the rule's threshold, here 3, and not the five places lost.
    AlertHit drop{"s", 2, AlertRule::Drop, 3, "a.com", G("足球"), G("演示搜索"), 7, 12};
    AlertHit out{"s", 2, AlertRule::FallOut, 0, "a.com", G("篮球"), G("演示搜索"), 7, 0};
    AlertHit enter{"s", 2, AlertRule::EnterTop, 10, "a.com", "x", "Two", 0, 9};
    // To is -1 because the run gave no rank. The short text of this rule names the engine first
    // and leaves out the earlier rank 3.
    AlertHit blocked{"s", 2, AlertRule::Engine, 0, "a.com", "x", "Two", 3, -1};
    EXPECT_EQ(AlertShortText(drop), G("足球 7→12（演示搜索）"));
    EXPECT_EQ(AlertShortText(out), G("篮球 7→未找到（演示搜索）"));
    EXPECT_EQ(AlertShortText(enter), G("x 未找到→9（Two）"));
    EXPECT_EQ(AlertShortText(blocked), G("Two被拦截或失效（x）"));
    // The summary is the short text of the first hit plus the count of all of them, the first
    // included: three hits give 3, not 2. A single hit gets no count, and an empty list gives an
    // empty text.
    EXPECT_EQ(AlertsSummaryText({drop, out, enter}), G("足球 7→12（演示搜索）等3项"));
    EXPECT_EQ(AlertsSummaryText({drop}), G("足球 7→12（演示搜索）"));
    EXPECT_EQ(AlertsSummaryText({}), "");
}

TEST(AlertLog, LinesRoundTripAndTheLogKeepsTheLastRuns) {
    TempDir ws;
    const fs::path data = ws / "data";
    fs::create_directories(data);
    // A "|" in a keyword becomes a blank; a GBK character whose second byte is "|" stays whole.
    const std::string odd = G("a|b") + "\x81\x7C";
    AlertHit h{"2026-12-21_08:00:00", 1, AlertRule::Drop, 3, "a.com", odd, G("演示搜索"), 7, 12};
    AppendAlerts(data, {h});
    EXPECT_EQ(test::ReadAll(AlertsFile(data)),
              "2026-12-21_08:00:00|1|" + G("排名下降至少3位") + "|a.com|a b\x81\x7C|" + G("演示搜索") + "|7|12\r\n");
    AlertHit back;
    ASSERT_TRUE(ParseAlertLine(AlertLine(h), back));
    // The blank is not turned back into "|", so a keyword read from the log can differ from the
    // one in the keyword list.
    EXPECT_EQ(back.Keyword, "a b\x81\x7C");
    EXPECT_EQ(back.Rule, AlertRule::Drop);
    // Places has no field of its own in the line; it is read back out of the rule's text.
    EXPECT_EQ(back.Places, 3);
    EXPECT_EQ(back.From, 7);
    EXPECT_EQ(back.To, 12);
    // With both ranks at -1 this is the alert of a blocked first run, and -1 has to survive the
    // log without turning into 0, which would mean not found.
    AlertHit engine{"2026-12-21_09:00:00", 2, AlertRule::Engine, 0, "a.com", "k", "E", -1, -1};
    ASSERT_TRUE(ParseAlertLine(AlertLine(engine), back));
    EXPECT_EQ(back.Rule, AlertRule::Engine);
    EXPECT_EQ(back.From, -1);
    EXPECT_EQ(back.To, -1);
    // In turn: nothing at all, an unknown rule, a run that is not a number, one field too few, and
    // a rule text without its number of places.
    for (const char* bad : {"", "a|1|x|s|k|e|1|2", "s|one|跌出结果|s|k|e|1|0", "s|1|跌出结果|s|k|e|1", "s|1|进入前|s|k|e|1|2"})
        EXPECT_FALSE(ParseAlertLine(G(bad), back)) << bad;

    // Runs 2 .. kAlertsKeepRuns + 5, two hits each: only the last kAlertsKeepRuns runs stay.
    const int64_t last = static_cast<int64_t>(kAlertsKeepRuns) + 5;
    for (int64_t run = 2; run <= last; ++run) {
        AlertHit a = h;
        a.Run = run;
        AlertHit b = engine;
        b.Run = run;
        AppendAlerts(data, {a, b});
    }
    AppendAlerts(data, {}); // nothing to add
    const std::vector<AlertHit> kept = ReadAlerts(data);
    ASSERT_EQ(kept.size(), 2 * kAlertsKeepRuns);
    EXPECT_EQ(kept.front().Run, last); // the newest first
    // Newest first holds within a run too: the engine alert was appended after the drop, so it is
    // read before it.
    EXPECT_EQ(kept.front().Rule, AlertRule::Engine);
    // The oldest run left is (K + 5) - K + 1 = 6.
    EXPECT_EQ(kept.back().Run, last - static_cast<int64_t>(kAlertsKeepRuns) + 1);
}

TEST(AlertSettingsFile, RoundTripDefaultsAndLimits) {
    TempDir ws;
    // Without a section Alerts every setting has to come out at its default. The entry in Collect
    // is there to show later that saving leaves other sections alone.
    const fs::path ini = ws.Write("Fennix.ini", "[Collect]\r\nPerEngine=4\r\n");
    const AlertSettings defaults = LoadAlertSettings(ini);
    EXPECT_EQ(defaults.Drop, 3);
    EXPECT_EQ(defaults.EnterTop, 10);
    EXPECT_EQ(defaults.LeaveTop, 10);
    EXPECT_TRUE(defaults.FallOut);
    EXPECT_TRUE(defaults.Engine);
    EXPECT_EQ(defaults.Tag, "");

    AlertSettings s;
    s.Drop = 5;
    // 0 is a setting of its own, rule off, and must not be read back as missing, which would give
    // the default 10.
    s.EnterTop = 0;
    s.LeaveTop = 30;
    s.FallOut = false;
    s.Engine = true;
    s.Tag = G("重要");
    SaveAlertSettings(ini, s);
    const AlertSettings back = LoadAlertSettings(ini);
    EXPECT_EQ(back.Drop, 5);
    EXPECT_EQ(back.EnterTop, 0);
    EXPECT_EQ(back.LeaveTop, 30);
    EXPECT_FALSE(back.FallOut);
    EXPECT_TRUE(back.Engine);
    EXPECT_EQ(back.Tag, G("重要"));
    EXPECT_EQ(IniFile(ini).ReadInteger("Collect", "PerEngine", 0), 4) << "another section was lost";

    // Values nobody should write, each handled in its own way: a negative number becomes 0, one
    // too large is cut to kMaxAlertPlaces, text that is no number gives the default 10, and a
    // switch set to 7 counts as on.
    ws.Write("Fennix.ini", "[Alerts]\r\nDrop=-4\r\nEnterTop=99999\r\nLeaveTop=x\r\nFallOut=0\r\nEngine=7\r\n");
    const AlertSettings odd = LoadAlertSettings(ini);
    EXPECT_EQ(odd.Drop, 0);
    EXPECT_EQ(odd.EnterTop, kMaxAlertPlaces);
    EXPECT_EQ(odd.LeaveTop, 10);
    EXPECT_FALSE(odd.FallOut);
    EXPECT_TRUE(odd.Engine);
}

} // namespace
} // namespace morvane
