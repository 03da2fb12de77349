#include "app/cli.h"

#include "data/catalogue.h"
#include "data/proxy.h"
#include "data/sitelist.h"
#include "data/workspace.h"
#include "errors.h"
#include "import/import.h"
#include "import/isolated.h"
#include "platform/online.h"
#include "data/collect.h"
#include "data/export.h"
#include "data/history.h"
#include "query/engine.h"
#include "query/journal.h"
#include "query/mainqueue.h"
#include "query/run.h"
#include "text/codepage.h"
#include "text/convert.h"
#include "xml/xmldocument.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace morvane::cli {
namespace {

constexpr int kExitUsage = 1;
constexpr int kExitError = 2;
constexpr int kExitSomeFailed = 3;

void Usage() {
    std::cerr << "usage: morvane-cli [--workspace DIR] COMMAND\n"
                 "commands:\n"
                 "  workspace the workspace directory and what chose it\n"
                 "  engines   list the search engines of se.xml\n"
                 "  sites     list the sites and keywords of site.xml\n"
                 "  collect [--engine NAME]... [--all-engines] [--site SITE]... [--all-sites]\n"
                 "          [--keyword SITE KEYWORD]... [--all-keywords]\n"
                 "          [--per-engine N] [--interval MS] [--jitter MS] [--retries N]\n"
                 "            query the chosen engines for the chosen sites and keywords\n"
                 "            and append the results to the history files; the four options\n"
                 "            override the section Collect of Fennix.ini for this run\n"
                 "  runs [--last N]\n"
                 "            the last runs of the journal data/runs.log (default 10), with\n"
                 "            their counts and failures\n"
                 "  export --site SITE [--links] | --keyword SITE KEYWORD [--output FILE]\n"
                 "            the history of a site (its indexed pages, or with --links its\n"
                 "            links) or of a keyword as CSV, as the window's grid shows it\n"
                 "            (UTF-8 with a byte-order mark), to FILE or standard output\n"
                 "  import-history FILE.mdb\n"
                 "            import the history of table \"data\": per site an S_ history file\n"
                 "            and an entry in site.xml\n"
                 "  import-submit FILE.mdb\n"
                 "            append the pages of table \"promote\" to submit.xml\n";
}

// Terminal output is UTF-8; the program's text is GBK.
std::string Out(const std::string& gbk) { return GbkToUtf8(gbk); }

int Engines(XmlDocument& doc) {
    std::vector<TSEO> list;
    ReadCatalogue(doc, AppDir() / "se.xml", list);
    for (size_t i = 0; i < list.size(); ++i) {
        const TSEO& e = list[i];
        std::cout << i << '\t' << Out(e.Name) << '\t' << Out(e.Target) << '\t' << Out(e.Charset) << '\t'
                  << e.Pages << '\n';
    }
    return 0;
}

int Sites(XmlDocument& doc) {
    SiteList sites(doc, AppDir());
    std::vector<SiteEntry> entries = sites.Read();
    std::cout << "全部站点\n";
    for (const SiteEntry& s : entries) {
        std::cout << "  " << Out(s.Name) << '\n';
        for (const std::string& k : s.Keywords)
            std::cout << "    " << Out(k) << '\n';
    }
    return 0;
}

// Names on the command line are UTF-8 and must match GBK names exactly, so a character
// GBK lacks is an error rather than a "?".
std::string Name(const std::string& utf8) {
    std::string gbk = Utf8ToGbk(utf8);
    if (GbkToUtf8(gbk) != utf8)
        throw EMorvane(Gbk("名称中有无法用GBK表示的字符: ") + Utf8ToGbk(utf8));
    return gbk;
}

class PrintingStatus : public IStatusSink {
public:
    void SetStatusText(const std::string& gbk) override { std::cout << Out(gbk) << std::endl; }
};

// A signal asks the run to stop; the main loop sees it between items.
std::atomic<bool> g_stopSignal{false};
extern "C" void OnStopSignal(int) { g_stopSignal = true; }

// A whole number from the command line, within 0..max.
int OptionNumber(const std::string& option, const char* text, int max) {
    int32_t v = 0;
    if (!TryStrToInt(text, v) || v < 0 || v > max)
        throw EMorvane(Gbk("选项的值无效: ") + Utf8ToGbk(option) + " " + Utf8ToGbk(text) + Gbk("（应为0到") +
                       std::to_string(max) + Gbk("的整数）"));
    return v;
}

int Collect(XmlDocument& doc, int argc, char** argv) {
    std::vector<std::string> engineNames, siteNames;
    std::vector<std::pair<std::string, std::string>> keywordNames;
    bool allEngines = false, allSites = false, allKeywords = false;
    CollectSettings politeness = LoadCollectSettings(SettingsFile(AppDir()));
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto need = [&](int n) {
            if (i + n >= argc)
                throw EMorvane(Gbk("选项缺少参数: ") + a);
        };
        if (a == "--per-engine") {
            need(1);
            politeness.PerEngine = OptionNumber(a, argv[++i], kMaxPerEngine);
        } else if (a == "--interval") {
            need(1);
            politeness.Interval = OptionNumber(a, argv[++i], kMaxIntervalMs);
        } else if (a == "--jitter") {
            need(1);
            politeness.Jitter = OptionNumber(a, argv[++i], kMaxIntervalMs);
        } else if (a == "--retries") {
            need(1);
            politeness.Retries = OptionNumber(a, argv[++i], kMaxRetries);
        } else if (a == "--engine") {
            need(1);
            engineNames.push_back(Name(argv[++i]));
        } else if (a == "--all-engines") {
            allEngines = true;
        } else if (a == "--site") {
            need(1);
            siteNames.push_back(Name(argv[++i]));
        } else if (a == "--all-sites") {
            allSites = true;
        } else if (a == "--keyword") {
            need(2);
            std::string site = Name(argv[++i]);
            keywordNames.emplace_back(site, Name(argv[++i]));
        } else if (a == "--all-keywords") {
            allKeywords = true;
        } else {
            throw EMorvane(Gbk("未知选项: ") + Utf8ToGbk(a));
        }
    }

    // A workspace that cannot take the results is found out before any page is fetched.
    if (const std::string problem = WorkspaceWriteProblem(AppDir()); !problem.empty())
        throw EInOutError(problem);

    std::vector<TSEO> engines;
    ReadCatalogue(doc, AppDir() / "se.xml", engines);
    SiteList siteList(doc, AppDir());
    std::vector<std::pair<std::string, std::vector<std::string>>> tree;
    for (SiteEntry& s : siteList.Read())
        tree.emplace_back(std::move(s.Name), std::move(s.Keywords));

    RunContext ctx;
    ctx.Engines = &engines;
    ctx.EngineTicked.assign(engines.size(), allEngines);
    for (const std::string& n : engineNames) {
        bool found = false;
        for (size_t i = 0; i < engines.size(); ++i)
            if (engines[i].Name == n)
                ctx.EngineTicked[i] = found = true;
        if (!found)
            throw EMorvane(Gbk("没有这个搜索引擎: ") + n);
    }
    std::vector<RunNode> nodes = RunNodesOf(tree);
    for (RunNode& n : nodes)
        n.Ticked = (n.Level == 1 && allSites) || (n.Level == 2 && allKeywords);
    for (const std::string& site : siteNames) {
        bool found = false;
        for (RunNode& n : nodes)
            if (n.Level == 1 && n.Text == site)
                n.Ticked = found = true;
        if (!found)
            throw EMorvane(Gbk("没有这个站点: ") + site);
    }
    for (const auto& [site, keyword] : keywordNames) {
        bool found = false;
        for (RunNode& n : nodes)
            if (n.Level == 2 && n.SiteText == site && n.Text == keyword)
                n.Ticked = found = true;
        if (!found)
            throw EMorvane(Gbk("没有这个关键字: ") + site + " " + keyword);
    }

    if (!IsOnline())
        throw EMorvane(Gbk("系统没有联网，无法搜索数据！"));
    bool anyEngine = false;
    for (bool t : ctx.EngineTicked)
        anyEngine = anyEngine || t;
    if (!anyEngine)
        throw EMorvane(Gbk("请至少选择一个搜索引擎！"));

    TProxy proxy;
    if (const std::string warning = LoadProxy(proxy, SettingsFile(AppDir())); !warning.empty())
        std::cerr << "morvane-cli: warning: " << Out(warning) << std::endl;
    auto queue = std::make_shared<MainQueue>();
    ctx.AppDir = AppDir();
    ctx.Proxy = &proxy;
    ctx.Poster = queue;
    ctx.Status = std::make_shared<PrintingStatus>();
    int written = 0, ended = 0;
    std::vector<std::string> failures;
    ctx.Politeness = politeness;
    ctx.OnDone = [&](const TSEObj& w) {
        ++ended;
        if (w.LineWritten()) {
            ++written;
            return;
        }
        std::string node = w.Kind() == TSEObj::kKeyword ? w.Site() + " / " + w.Keyword() : w.Site();
        failures.push_back(Out(w.EngineName()) + " | " + Out(node) + " | " + Out(w.FailReason()));
    };
    std::shared_ptr<CollectionRun> run;
    ctx.Started = &run;
    // A stop (Ctrl+C, a systemd stop) ends the remaining queries without lines; the run
    // still reports, and the journal says which were stopped.
    g_stopSignal = false;
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    int started = StartCollection(ctx, nodes, Clock());
    bool stopSent = false;
    while (ended != started) {
        if (g_stopSignal && !stopSent) {
            stopSent = true;
            TransferEngine::Instance().StopAll();
        }
        queue->RunUntil([&] { return ended == started || (g_stopSignal && !stopSent); }, std::chrono::hours(1));
    }
    // The last notification's status line (the online state) is not waited for.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (started == 0)
        std::cout << "查询全部结束" << std::endl;
    std::cout << "queries started: " << started << ", lines written: " << written
              << ", queries failed: " << failures.size() << std::endl;
    std::cout << "peak transfers: " << (run ? run->Peak() : 0)
              << ", requests saved: " << (run ? run->Saved() : 0) << std::endl;
    for (const std::string& f : failures)
        std::cout << "failed: " << f << std::endl;
    return failures.empty() ? 0 : kExitSomeFailed;
}

int Runs(int argc, char** argv) {
    size_t last = 10;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--last" && i + 1 < argc)
            last = static_cast<size_t>(OptionNumber(a, argv[++i], 1000000));
        else
            throw EMorvane(Gbk("未知选项: ") + Utf8ToGbk(a));
    }
    std::vector<JournalRun> runs = ReadJournalRuns(JournalFile(DataDir(AppDir())));
    const size_t from = runs.size() > last ? runs.size() - last : 0;
    for (size_t i = from; i < runs.size(); ++i) {
        const JournalRun& r = runs[i];
        std::cout << "run " << r.Run << "  " << Out(r.Stamp);
        if (r.HasSummary)
            std::cout << "  started " << r.Counts.Started << ", written " << r.Counts.Written << ", failed "
                      << r.Counts.Failed << ", peak " << r.Counts.Peak << ", saved " << r.Counts.Saved;
        else
            std::cout << "  (not ended) ok " << r.Ok << ", failed " << r.Failures.size();
        std::cout << '\n';
        for (const JournalEntry& f : r.Failures)
            std::cout << "  failed: " << Out(f.Engine) << " | " << Out(f.Name) << " | " << Out(f.Value) << '\n';
    }
    return 0;
}

int Export(XmlDocument& doc, int argc, char** argv) {
    std::string site, keyword;
    bool bySite = false, byKeyword = false, links = false;
    const char* output = nullptr;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto need = [&](int n) {
            if (i + n >= argc)
                throw EMorvane(Gbk("选项缺少参数: ") + a);
        };
        if (a == "--site") {
            need(1);
            site = Name(argv[++i]);
            bySite = true;
        } else if (a == "--keyword") {
            need(2);
            site = Name(argv[++i]);
            keyword = Name(argv[++i]);
            byKeyword = true;
        } else if (a == "--links") {
            links = true;
        } else if (a == "--output") {
            need(1);
            output = argv[++i];
        } else {
            throw EMorvane(Gbk("未知选项: ") + Utf8ToGbk(a));
        }
    }
    // One node, as the grid shows one; a keyword's history has no links variant.
    if (bySite == byKeyword || (byKeyword && links)) {
        Usage();
        return kExitUsage;
    }

    std::vector<TSEO> engines;
    ReadCatalogue(doc, AppDir() / "se.xml", engines);
    std::vector<std::string> names;
    for (const TSEO& e : engines)
        names.push_back(e.Name);
    SiteList siteList(doc, AppDir());
    bool found = false;
    for (const SiteEntry& s : siteList.Read())
        if (s.Name == site)
            found = found || bySite || std::find(s.Keywords.begin(), s.Keywords.end(), keyword) != s.Keywords.end();
    if (!found)
        throw EMorvane(bySite ? Gbk("没有这个站点: ") + site : Gbk("没有这个关键字: ") + site + " " + keyword);

    const std::string bare =
        byKeyword ? KeywordHistoryName(site, keyword) : links ? LinkHistoryName(site) : SiteHistoryName(site);
    const std::string csv = HistoryFileCsv(DataFilePath(DataDir(AppDir()), bare), names);
    if (output) {
        AtomicSave(output, csv);
        return 0;
    }
    std::cout.write(csv.data(), static_cast<std::streamsize>(csv.size()));
    std::cout.flush();
    if (!std::cout)
        throw EInOutError(Gbk("无法写入标准输出"), EIO);
    return 0;
}

void PrintLine(const std::string& gbk) { std::cout << Out(gbk) << '\n'; }

// The database is read by the reader program: a damaged file cannot take this process
// down, and the database library's diagnostics stay out of this output.
int ImportHistoryCommand(XmlDocument& doc, const char* file) {
    IsolatedDatabase db(file);
    ImportHistory(db, AppDir(), doc, {}, PrintLine);
    return 0;
}

int ImportSubmitCommand(const char* file) {
    IsolatedDatabase db(file);
    ImportSubmitSites(db, AppDir(), PrintLine);
    return 0;
}

} // namespace

int Run(int argc, char** argv) {
    std::string error;
    if (!InitAppDir(argc, argv, error)) {
        std::cerr << "morvane-cli: " << error << '\n';
        return kExitUsage;
    }
    RemoveStaleTemporaries(AppDir());
    if (argc < 2) {
        Usage();
        return kExitUsage;
    }
    const std::string cmd = argv[1];
    XmlDocument doc;
    try {
        if (cmd == "workspace") {
            std::cout << Out(WorkspaceDescription()) << '\n';
            return 0;
        }
        if (cmd == "engines")
            return Engines(doc);
        if (cmd == "sites")
            return Sites(doc);
        if (cmd == "collect")
            return Collect(doc, argc, argv);
        if (cmd == "runs")
            return Runs(argc, argv);
        if (cmd == "export")
            return Export(doc, argc, argv);
        if ((cmd == "import-history" || cmd == "import-submit") && argc != 3) {
            Usage();
            return kExitUsage;
        }
        if (cmd == "import-history")
            return ImportHistoryCommand(doc, argv[2]);
        if (cmd == "import-submit")
            return ImportSubmitCommand(argv[2]);
    } catch (const EXMLError& e) {
        std::cout.flush();
        std::cerr << Out(FormatXmlError(doc.ParseError(), e.what())) << '\n';
        return kExitError;
    } catch (const EMorvane& e) {
        std::cout.flush();
        std::cerr << Out(WithFullStop(e.what())) << '\n';
        return kExitError;
    }
    std::cerr << "morvane-cli: unknown command: " << cmd << '\n';
    Usage();
    return kExitUsage;
}

} // namespace morvane::cli
