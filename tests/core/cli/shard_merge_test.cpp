// One site list collected in shards by several workspaces (collect --shard I/N), and their
// history brought together again with merge-history, against one unsharded run.
#include "data/history.h"
#include "data/shard.h"
#include "query/journal.h"
#include "support/cli.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::G;
using test::ReadAll;
using test::TempDir;

test::CliResult Cli(const TempDir& ws, const std::string& args) {
    return test::RunCli("--workspace '" + ws.path().string() + "' " + args, "MORVANE_ASSUME_ONLINE=1");
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The history files and the journal of a workspace, by name.
std::set<std::string> HistoryFiles(const TempDir& ws) {
    std::set<std::string> names;
    if (fs::is_directory(ws / "data"))
        for (const fs::directory_entry& e : fs::directory_iterator(ws / "data")) {
            const std::string n = e.path().filename().string();
            if (n.ends_with(".dat") || n == "runs.log")
                names.insert(n);
        }
    return names;
}

// A file's lines without their stamps (and, for the journal, without the run number).
std::multiset<std::string> Unstamped(const fs::path& file, bool journal = false) {
    std::multiset<std::string> out;
    for (const std::string& line : ReadHistoryLines(file)) {
        std::string rest = line.substr(line.find('|') + 1);
        if (journal)
            rest = rest.substr(rest.find('|') + 1);
        out.insert(rest);
    }
    return out;
}

class ShardMergeTest : public ::testing::Test {
protected:
    // Thirty sites s0.com .. s29.com, each with one keyword that names it, so that every
    // query writes a line.
    void Seed(const TempDir& ws) {
        const std::string count = server.Url("/gbk/count?n=77&amp;s={$SITE}");
        ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines><Serach Target=\"t1\"><name>" +
                               G("一号") + "</name><charset>GB2312</charset><site><url>" + count + "</url><regexpr>" +
                               G("找到相关网页约+[\\d\\,\\.]+篇") + "</regexpr></site><link><url>" + count +
                               "</url><regexpr>" + G("找到相关网页约+[\\d\\,\\.]+篇") +
                               "</regexpr></link><keyword><url>" +
                               server.Url("/gbk/results?host={$KEYWORD}&amp;rank=3&amp;pn={$COUNT}&amp;q={$KEYWORD}") +
                               "</url><regexpr>href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\""
                               "</regexpr><page>1</page></keyword></Serach></SearchEngines>");
        std::string sites;
        for (int i = 0; i < 30; ++i) {
            const std::string n = "s" + std::to_string(i) + ".com";
            sites += "<Site Target=\"" + n + "\"><keyword>" + n + "</keyword></Site>";
        }
        ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites>" + sites + "</WebSites>");
    }
    void SetUp() override {
        for (auto* ws : {&whole, &desk, &again})
            Seed(*ws);
        for (auto& ws : shard) {
            ws = std::make_unique<TempDir>();
            Seed(*ws);
        }
    }
    std::string Dirs() const {
        std::string dirs;
        for (const auto& ws : shard)
            dirs += " '" + ws->path().string() + "'";
        return dirs;
    }

    test::TestServer server;
    TempDir whole, desk, again;
    std::unique_ptr<TempDir> shard[3];
};

TEST_F(ShardMergeTest, ShardsSplitTheSitesAndMergeIntoWhatOneRunWrites) {
    const std::string all = "collect --all-engines --all-sites --all-keywords";
    test::CliResult r = Cli(whole, all);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(Has(r.out, "queries started: 90, lines written: 90")) << r.out;
    const std::set<std::string> wholeFiles = HistoryFiles(whole);
    ASSERT_EQ(wholeFiles.size(), 120u + 1u); // S_, L_, K_ and R_ of each site, and runs.log

    // Each shard holds the sites the rule puts in it, with their keywords; together they
    // are all the sites, each once.
    std::map<std::string, int> shardOf;
    for (uint32_t i = 0; i < 3; ++i) {
        r = Cli(*shard[i], all + " --shard " + std::to_string(i) + "/3");
        ASSERT_EQ(r.status, 0) << r.out;
        for (const std::string& f : HistoryFiles(*shard[i])) {
            if (f == "runs.log")
                continue;
            const std::string site = f.substr(2, f.find(".com") + 4 - 2);
            EXPECT_EQ(ShardOf(site, 3), i) << f;
            EXPECT_TRUE(wholeFiles.count(f)) << f;
            if (f.starts_with("S_")) {
                EXPECT_TRUE(shardOf.emplace(site, i).second) << site << " in two shards";
            }
        }
    }
    EXPECT_EQ(shardOf.size(), 30u);
    // The same shard run again elsewhere chooses the same sites.
    r = Cli(again, all + " --shard 1/3");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(HistoryFiles(again), HistoryFiles(*shard[1]));

    // Merged on the desktop: every line the unsharded run wrote, stamps aside.
    r = Cli(desk, "merge-history" + Dirs());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "runs added to the journal")) << r.out;
    EXPECT_EQ(HistoryFiles(desk), wholeFiles);
    for (const std::string& f : wholeFiles) {
        if (f == "runs.log")
            continue;
        EXPECT_EQ(Unstamped(desk / "data" / f), Unstamped(whole / "data" / f)) << f;
    }
    // The journal: the three shards' query lines are the unsharded run's, in three runs
    // numbered 1 to 3, and the counter goes on after them.
    std::multiset<std::string> wholeQueries, deskQueries;
    for (const std::string& l : Unstamped(whole / "data" / "runs.log", true))
        if (!l.starts_with("*|summary"))
            wholeQueries.insert(l);
    for (const std::string& l : Unstamped(desk / "data" / "runs.log", true))
        if (!l.starts_with("*|summary"))
            deskQueries.insert(l);
    EXPECT_EQ(deskQueries, wholeQueries);
    std::vector<JournalRun> runs = ReadJournalRuns(desk / "data" / "runs.log");
    ASSERT_EQ(runs.size(), 3u);
    std::set<int64_t> numbers;
    int64_t written = 0;
    for (const JournalRun& run : runs) {
        numbers.insert(run.Run);
        EXPECT_TRUE(run.HasSummary);
        written += run.Counts.Written;
    }
    EXPECT_EQ(numbers, (std::set<int64_t>{1, 2, 3}));
    EXPECT_EQ(written, 90);
    EXPECT_EQ(ReadAll(desk / "data" / ".runs.seq"), "3\n");

    // Merged twice: nothing more, not one file rewritten.
    std::map<std::string, std::string> before;
    for (const std::string& f : HistoryFiles(desk))
        before[f] = ReadAll(desk / "data" / f);
    r = Cli(desk, "merge-history" + Dirs());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, ": 0 lines into 0 files, 0 runs added")) << r.out;
    for (const auto& [f, bytes] : before)
        EXPECT_EQ(ReadAll(desk / "data" / f), bytes) << f;

    // A run of the desktop's own afterwards is numbered after the merged ones.
    r = Cli(desk, "collect --all-engines --site s0.com");
    ASSERT_EQ(r.status, 0) << r.out;
    runs = ReadJournalRuns(desk / "data" / "runs.log");
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs.back().Run, 4);
}

TEST_F(ShardMergeTest, ShardUsageErrorsExitTwoAndCollectNothing) {
    for (const char* shardText : {"3/3", "0/0", "x/3", "1", "-1/3", "1/3x"}) {
        test::CliResult r = Cli(whole, std::string("collect --all-engines --all-sites --shard '") + shardText + "'");
        EXPECT_EQ(r.status, 2) << shardText << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, "--shard: ")) << r.out;
        EXPECT_TRUE(Has(r.out, "usage: morvane-cli")) << r.out;
    }
    EXPECT_TRUE(HistoryFiles(whole).empty());
}

TEST_F(ShardMergeTest, AFileThatCannotBeReadIsToldAndNothingIsWrittenForIt) {
    test::CliResult r = Cli(*shard[0], "collect --all-engines --site s1.com --site s2.com");
    ASSERT_EQ(r.status, 0) << r.out;
    // A directory where a history file should be: it cannot be read.
    fs::create_directories(*shard[0] / "data" / "S_s3.com.dat");
    r = Cli(desk, "merge-history '" + shard[0]->path().string() + "'");
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_TRUE(Has(r.out, "S_s3.com.dat")) << r.out;
    EXPECT_TRUE(Has(r.out, "此文件未合并")) << r.out;
    EXPECT_FALSE(fs::exists(desk / "data" / "S_s3.com.dat"));
    // The rest is merged all the same.
    EXPECT_EQ(HistoryFiles(desk),
              (std::set<std::string>{"L_s1.com.dat", "L_s2.com.dat", "S_s1.com.dat", "S_s2.com.dat", "runs.log"}));
    EXPECT_EQ(ReadAll(desk / "data" / "S_s1.com.dat"), ReadAll(*shard[0] / "data" / "S_s1.com.dat"));

    // What is not a workspace, or is this one, stops the command before it writes.
    fs::remove_all(desk / "data");
    for (const std::string& dir : {(whole / "no-such").string(), (whole / "se.xml").string(), whole.path().string(),
                                   desk.path().string()}) {
        r = Cli(desk, "merge-history '" + shard[0]->path().string() + "' '" + dir + "'");
        EXPECT_EQ(r.status, 2) << dir << "\n" << r.out;
        EXPECT_FALSE(fs::exists(desk / "data")) << dir;
    }
    r = Cli(desk, "merge-history");
    EXPECT_EQ(r.status, 2) << r.out;
}

} // namespace
} // namespace morvane
