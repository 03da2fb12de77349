// The checks before a run, over real workspace files, in each program's order, and a
// planned run started against the test server.
#include "query/plan.h"

#include "data/history.h"
#include "errors.h"
#include "platform/online.h"
#include "query/journal.h"
#include "query/mainqueue.h"
#include "support/tempdir.h"
#include "support/testserver.h"
#include "text/codepage.h"
#include "xml/xmldocument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::G;
using test::TempDir;
using test::TestServer;

// The declared encoding has to agree with the bytes that follow: names and expressions are put in
// through G, that is, in GBK.
const std::string kHeader = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";

// Holds a workspace directory, a test server and an online flag that the checks read. A test
// spoils one or more of these, then plans through ByName or Ticked, which build the workspace and
// choice as the two programs do.
class PlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The source reads the field each time it is asked, so a test goes offline just by setting
        // online to false.
        SetOnlineSource([this] { return online; });
        Reset();
    }
    // The source captured this fixture, so it has to be taken away before the fixture is
    // destroyed; otherwise a later call would read a dead object.
    void TearDown() override { SetOnlineSource({}); }

    // Online, with two engines, two sites (the first with a keyword), an empty history
    // directory and no settings file.
    void Reset() {
        online = true;
        // remove_all copes with both shapes a case can leave behind: data as a plain file, and
        // Fennix.ini as a directory.
        for (const char* name : {"data", "Fennix.ini"})
            std::filesystem::remove_all(ws / name);
        std::filesystem::create_directory(ws / "data");
        // Catalogue order matters to the tests: One is engine 0 and answers 1230, 百度 is engine 1
        // and answers 4560.
        ws.Write("se.xml", kHeader + "<SearchEngines>" + Engine("One", "1230") + Engine(G("百度"), "4560") +
                               "</SearchEngines>");
        // The site tree read from this has three nodes in order: a.com, its keyword k, and b.com.
        // Tests address them by these indexes.
        ws.Write("site.xml", kHeader + "<WebSites><Site Target=\"a.com\"><keyword>k</keyword></Site>"
                                       "<Site Target=\"b.com\"></Site></WebSites>");
    }

    // Builds one engine entry whose three queries go to the test server. The site count answers n,
    // which tells the engines apart, while the link count is 7 for each engine. The ampersands are
    // written as &amp;amp; because the text goes into XML, including the one inside the keyword
    // expression's character class.
    std::string Engine(const std::string& name, const std::string& n) const {
        return "<Serach Target=\"t" + n + "\"><name>" + name + "</name><charset>GB2312</charset><site><url>" +
               server.Url("/gbk/count?n=" + n + "&amp;s={$SITE}") + "</url><regexpr>" +
               G("找到相关网页约+[\\d\\,\\.]+篇") + "</regexpr></site><link><url>" +
               server.Url("/gbk/count?n=7&amp;s={$SITE}") + "</url><regexpr>" + G("约+[\\d\\,\\.]+篇") +
               "</regexpr></link><keyword><url>" + server.Url("/gbk/results?host=a.com&amp;rank=4&amp;pn={$COUNT}") +
               "</url><regexpr>href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\"</regexpr>"
               "<page>3</page></keyword></Serach>";
    }

    // The command line's way: names resolved against the files.
    PlanOutcome ByName(const NamedChoice& names) {
        // Neither Engines nor Proxy is set here, so the plan has to read se.xml and Fennix.ini
        // itself.
        PlanWorkspace w;
        w.AppDir = ws.path();
        // The document belongs to the fixture so that its parse error can still be asked for after
        // planning has failed.
        w.Doc = &doc;
        PlanChoice c;
        c.ByName = names;
        // Gives the choice a politeness of its own. Fennix.ini is still read, which is why a
        // settings file that cannot be read stops a run planned this way.
        c.Politeness = CollectSettings();
        return PlanCollection(w, c);
    }
    // The window's way: the catalogue and tree as loaded, with their ticks.
    PlanOutcome Ticked(std::vector<bool> engineTicked, std::vector<RunNode> nodes, bool ready = true) {
        // Unlike ByName, this hands over what is already loaded. The catalogue and the proxy are
        // passed as pointers to fixture members, so they have to outlive the plan.
        PlanWorkspace w;
        w.AppDir = ws.path();
        // False stands for a window whose workspace has not been set, which stops the run with an
        // empty message.
        w.Ready = ready;
        w.Engines = &catalogue;
        w.Proxy = &proxy;
        PlanChoice c;
        c.EngineTicked = std::move(engineTicked);
        c.Nodes = std::move(nodes);
        return PlanCollection(w, c);
    }

    TestServer server;
    TempDir ws;
    XmlDocument doc;
    // Answered to the online source set in SetUp; Reset turns it back on.
    bool online = true;
    // Empty until a test fills it with ReadCatalogue; only Ticked uses it.
    std::vector<TSEO> catalogue;
    TProxy proxy;
};

// Each keyword is a pair of site and keyword, so {"a.com", "k"} names the keyword k under a.com. A
// keyword can be named without naming its site in the second list.
NamedChoice Names(std::vector<std::string> engines, std::vector<std::string> sites,
                  std::vector<std::pair<std::string, std::string>> keywords = {}) {
    NamedChoice c;
    c.Engines = std::move(engines);
    c.Sites = std::move(sites);
    c.Keywords = std::move(keywords);
    return c;
}

// Ticks by flag rather than by name, so an empty catalogue is reported as having no engine, not as
// a name that was not found.
NamedChoice AllOf() {
    NamedChoice c;
    c.AllEngines = c.AllSites = c.AllKeywords = true;
    return c;
}

// Each check that stops a run chosen by name, alone or with later checks failing too:
// the first in the command line's order is the one said.
TEST_F(PlanTest, AChoiceByNameStopsAtTheFirstFailingCheckWithItsMessage) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
        NamedChoice choice;
        PlanCheck check;
        std::string says; // a part of the message
    };
    // Writing to a directory that is really a file fails on any account, whatever rights the test
    // runs with.
    const auto unwritable = [this] {
        std::filesystem::remove_all(ws / "data");
        ws.Write("data", "a file where the history directory goes");
    };
    // Both elements are left open, so the document ends before it is well formed.
    const auto badCatalogue = [this] { ws.Write("se.xml", kHeader + "<SearchEngines><Serach>"); };
    const auto offline = [this] { online = false; };
    // The rows with two faults fix the order: the history directory, the files and the names in
    // the choice are each reported ahead of being offline. The window's order differs, as the next
    // test shows.
    const Case cases[] = {
        {"history directory is a file", unwritable, AllOf(), PlanCheck::Workspace, G("无法写入历史目录")},
        {"unwritable and offline", [&] {
             unwritable();
             offline();
         }, AllOf(), PlanCheck::Workspace,
         G("无法写入历史目录")},
        {"se.xml cut short", badCatalogue, AllOf(), PlanCheck::Files, G("处理文档\"")},
        {"se.xml cut short and offline", [&] {
             badCatalogue();
             offline();
         }, AllOf(),
         PlanCheck::Files, "se.xml"},
        {"no such engine", {}, Names({"Two"}, {"a.com"}), PlanCheck::Choice, G("没有这个搜索引擎: Two")},
        {"no such site, and offline", offline, Names({"One"}, {"c.com"}), PlanCheck::Choice,
         G("没有这个站点: c.com")},
        {"no such keyword", {}, Names({"One"}, {}, {{"a.com", "x"}}), PlanCheck::Choice,
         G("没有这个关键字: a.com x")},
        {"a ticked keyword with a carriage return",
         [this] {
             ws.Write("site.xml", kHeader + "<WebSites><Site Target=\"a.com\"><keyword>k&#13;2</keyword></Site>"
                                              "</WebSites>");
         },
         AllOf(), PlanCheck::Choice,
         G("含有控制字符（换行、回车、制表符等），不能采集：请在站点树中改名，或改正 site.xml")},
        {"offline", offline, AllOf(), PlanCheck::Offline, G("系统没有联网，无法搜索数据！")},
        {"all engines of an empty catalogue",
         [this] { ws.Write("se.xml", kHeader + "<SearchEngines></SearchEngines>"); }, AllOf(),
         PlanCheck::NoEngine, G("se.xml中还没有搜索引擎：用“引擎配置”向导新建一个，或载入演示引擎。")},
        {"a settings file that cannot be read",
         [this] { std::filesystem::create_directory(ws / "Fennix.ini"); }, AllOf(), PlanCheck::Settings,
         "Fennix.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the case's own change, which would otherwise be undone, and it clears
        // what the previous case left.
        Reset();
        if (c.spoil)
            c.spoil();
        const PlanOutcome out = ByName(c.choice);
        EXPECT_FALSE(out.Plan);
        // Stops here if there is no problem to look at, since the lines below dereference it.
        ASSERT_TRUE(out.Problem);
        EXPECT_EQ(out.Problem->Check, c.check);
        // Messages are in GBK, so they are converted only for the failure output.
        EXPECT_NE(out.Problem->Message.find(c.says), std::string::npos) << GbkToUtf8(out.Problem->Message);
        // The error as raised says the same, so a program that shows errors by their
        // kind shows this one as it always has.
        ASSERT_TRUE(out.Problem->Error);
        // Handlers are tried in order, so EMorvane comes last and gets only what the two more
        // specific ones did not take. An exception of another type leaves the test and fails it.
        try {
            std::rethrow_exception(out.Problem->Error);
        } catch (const EXMLError& e) {
            EXPECT_EQ(c.check, PlanCheck::Files);
            // For a file error, what() alone is not the message: the parse error kept by the
            // document is worked into it.
            EXPECT_EQ(FormatXmlError(doc.ParseError(), e.what()), out.Problem->Message);
        } catch (const EInOutError& e) {
            EXPECT_TRUE(c.check == PlanCheck::Workspace || c.check == PlanCheck::Settings);
            EXPECT_EQ(e.what(), out.Problem->Message);
        } catch (const EMorvane& e) {
            EXPECT_EQ(e.what(), out.Problem->Message);
        }
        // Nothing was written for a run that did not start.
        EXPECT_FALSE(std::filesystem::exists(ws / "data" / "runs.log"));
        // One server serves the whole table, so a request made in any case shows up here.
        EXPECT_EQ(server.RequestCount(), 0u);
    }
}

// The window's ticks: its own order, and a workspace it has not set says nothing.
TEST_F(PlanTest, TheWindowsTicksStopAtTheFirstFailingCheckInTheWindowsOrder) {
    XmlDocument loaded;
    // Loads the engines the way the window would have them before a run; the tree follows from the
    // same workspace.
    ReadCatalogue(loaded, ws / "se.xml", catalogue);
    ASSERT_EQ(catalogue.size(), 2u);
    const std::vector<RunNode> tree = SiteListNodes(loaded, ws.path());
    // Copies the unticked tree and ticks a single node, so cases do not affect each other.
    auto ticked = [&](size_t i) {
        std::vector<RunNode> nodes = tree;
        nodes[i].Ticked = true;
        return nodes;
    };
    // Node 1 is the keyword k of a.com. The tab in its new name is shown in the expected message
    // as a backslash and a t, not as a raw tab.
    std::vector<RunNode> badName = ticked(1);
    badName[1].Text = "k\t2";
    struct Case {
        const char* name;
        bool offline, unwritable, ready;
        std::vector<bool> engines;
        std::vector<RunNode> nodes;
        PlanCheck check;
        std::string says;
    };
    // Several rows add an unwritable history directory to another fault, to show that being
    // offline, having no engine, having no node and a workspace not set are all told before it.
    // The bad name is the exception: there the directory is told first.
    const Case cases[] = {
        {"offline", true, false, true, {true, false}, ticked(0), PlanCheck::Offline, G("系统没有联网，无法搜索数据！")},
        {"offline, no engine, unwritable", true, true, true, {false, false}, ticked(0), PlanCheck::Offline,
         G("系统没有联网，无法搜索数据！")},
        {"no engine ticked, unwritable", false, true, true, {false, false}, ticked(0), PlanCheck::NoEngine,
         G("请至少选择一个搜索引擎！")},
        {"nothing ticked in the tree, unwritable", false, true, true, {true, false}, tree, PlanCheck::NoNode,
         G("请在站点树中至少勾选一个站点或关键字")},
        {"workspace not set, unwritable", false, true, false, {true, true}, ticked(0), PlanCheck::NotReady, ""},
        {"unwritable, a bad name ticked", false, true, true, {true, true}, badName, PlanCheck::Workspace,
         G("无法写入历史目录")},
        {"a bad name ticked", false, false, true, {false, true}, badName, PlanCheck::NodeName,
         G("站点“a.com”的关键字“k\\t2”含有控制字符（换行、回车、制表符等），不能采集：请在站点树中改名，或改正 "
           "site.xml")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        online = !c.offline;
        // Only the history directory is rebuilt, since these cases leave the other files alone. It
        // may be a file from the previous case, so it is removed before either shape is made.
        std::filesystem::remove_all(ws / "data");
        if (c.unwritable)
            ws.Write("data", "a file");
        else
            std::filesystem::create_directory(ws / "data");
        const PlanOutcome out = Ticked(c.engines, c.nodes, c.ready);
        EXPECT_FALSE(out.Plan);
        ASSERT_TRUE(out.Problem);
        EXPECT_EQ(out.Problem->Check, c.check);
        // An empty text is found in any message, so the case that expects silence needs an exact
        // comparison.
        if (c.says.empty())
            EXPECT_EQ(out.Problem->Message, "");
        else
            EXPECT_NE(out.Problem->Message.find(c.says), std::string::npos) << GbkToUtf8(out.Problem->Message);
    }
    // An unticked bad name is no obstacle.
    online = true;
    // The control character stays in the node's name; only the tick moves, from the keyword to its
    // site. This shows that the name check looks at ticked nodes only.
    badName[1].Ticked = false;
    badName[0].Ticked = true;
    const PlanOutcome out = Ticked({true, true}, badName);
    // The streamed part is evaluated only when the assertion fails, so Problem is not dereferenced
    // for a good plan.
    ASSERT_TRUE(out.Plan) << GbkToUtf8(out.Problem->Message);
    EXPECT_EQ(out.Plan->Engines.size(), 2u);
    // The plan points at the window's own proxy object, not at a copy of it.
    EXPECT_EQ(out.Plan->Proxy.get(), &proxy);
}

// What the readers report is handed back with the plan; the warnings of files that
// then fail to load are not.
TEST_F(PlanTest, ReadWarningsAndTheProxyWarningComeWithThePlan) {
    // The second Site has no Target, which is the source of the one warning expected below.
    ws.Write("site.xml", kHeader + "<WebSites><Site Target=\"a.com\"></Site><Site></Site></WebSites>");
    // The control character in the server name brings the proxy warning, but the proxy is still
    // handed over with its port.
    ws.Write("Fennix.ini", "[Proxy]\r\nActive=1\r\nServer=p\x01x\r\nPort=8080\r\n");
    PlanOutcome out = ByName(Names({"One"}, {"a.com"}));
    ASSERT_TRUE(out.Plan) << GbkToUtf8(out.Problem->Message);
    ASSERT_EQ(out.Warnings.size(), 1u);
    EXPECT_NE(out.Warnings[0].find(G("没有作为站点列出")), std::string::npos) << GbkToUtf8(out.Warnings[0]);
    EXPECT_FALSE(out.ProxyWarning.empty());
    ASSERT_TRUE(out.Plan->Proxy);
    EXPECT_EQ(out.Plan->Proxy->Port(), 8080);

    // A keyword that is not there: the files loaded, so their warnings are told.
    out = ByName(Names({"One"}, {}, {{"a.com", "k"}}));
    ASSERT_TRUE(out.Problem);
    EXPECT_EQ(out.Problem->Check, PlanCheck::Choice);
    EXPECT_EQ(out.Warnings.size(), 1u);
    EXPECT_TRUE(out.ProxyWarning.empty()); // not read yet

    // The engine One is kept valid, so what stops this plan is the site file cut short below and
    // not the choice of names.
    ws.Write("se.xml", kHeader + "<SearchEngines><Serach><name>x</name></Serach>" + Engine("One", "1") +
                           "</SearchEngines>");
    ws.Write("site.xml", kHeader + "<WebSites><Site>");
    out = ByName(Names({"One"}, {"a.com"}));
    ASSERT_TRUE(out.Problem);
    EXPECT_EQ(out.Problem->Check, PlanCheck::Files);
    EXPECT_TRUE(out.Warnings.empty());
}

// The plan by name ticks what it names, takes the settings file's politeness when the
// choice has none, and the run it starts writes every line and is returned.
TEST_F(PlanTest, APlannedRunCollectsWhatWasNamed) {
    // Both values go through to the plan only because the choice below leaves its politeness
    // unset; ByName, which sets one, could not show this.
    ws.Write("Fennix.ini", "[Collect]\r\nPerEngine=3\r\nRetries=2\r\n");
    PlanWorkspace w;
    w.AppDir = ws.path();
    w.Doc = &doc;
    PlanChoice choice;
    choice.ByName = Names({G("百度")}, {"a.com"}, {{"a.com", "k"}});
    const PlanOutcome out = PlanCollection(w, choice);
    ASSERT_TRUE(out.Plan) << GbkToUtf8(out.Problem->Message);
    const CollectionPlan& plan = *out.Plan;
    // The ticks follow the order of the catalogue, not that of the names given: One is first and
    // unticked, 百度 second and ticked.
    EXPECT_EQ(plan.EngineTicked, (std::vector<bool>{false, true}));
    ASSERT_EQ(plan.Nodes.size(), 3u);
    EXPECT_TRUE(plan.Nodes[0].Ticked && plan.Nodes[1].Ticked);
    EXPECT_FALSE(plan.Nodes[2].Ticked); // b.com
    EXPECT_EQ(plan.Politeness.PerEngine, 3);
    EXPECT_EQ(plan.Politeness.Retries, 2);
    EXPECT_TRUE(plan.Engine);

    auto queue = std::make_shared<MainQueue>();
    RunHooks hooks;
    hooks.Poster = queue;
    // The pauses between pages are skipped, so the test does not have to sit them out.
    hooks.Pause = [](int) {};
    hooks.StatusDelayMs = 0;
    int ended = 0;
    hooks.OnDone = [&](const TSEObj&) { ++ended; };
    const std::shared_ptr<CollectionRun> run = StartPlanned(plan, hooks);
    ASSERT_TRUE(run);
    // One engine times three queries: the site count and the link count for a.com, and the keyword
    // k.
    EXPECT_EQ(run->Total(), 3);
    // Runs what is posted to the queue until the third query has ended, or gives up after 20
    // seconds.
    ASSERT_TRUE(queue->RunUntil([&] { return ended == 3; }, std::chrono::seconds(20)));
    EXPECT_EQ(run->Written(), 3);
    const auto s = ReadHistoryLines(ws / "data" / "S_a.com.dat");
    ASSERT_EQ(s.size(), 1u);
    // A stamp is 19 characters long, so the first 20 are the stamp and its bar. The next line
    // starts at index 19, at that same bar, and reads on to the engine and the 4560 its site URL
    // asked for.
    EXPECT_EQ(s[0].substr(0, 20), run->Stamp() + "|");
    EXPECT_EQ(s[0].substr(19), "|" + G("百度") + "|4560");
    EXPECT_EQ(ReadHistoryLines(ws / "data" / "K_a.com_k.dat").size(), 1u);
    // b.com was not ticked, so not even an empty file may appear for it.
    EXPECT_FALSE(std::filesystem::exists(ws / "data" / "S_b.com.dat"));
}

} // namespace
} // namespace morvane
