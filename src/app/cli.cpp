#include "app/cli.h"

#include "data/catalogue.h"
#include "data/proxy.h"
#include "data/sitelist.h"
#include "data/workspace.h"
#include "errors.h"
#include "import/import.h"
#include "import/isolated.h"
#include "platform/online.h"
#include "query/mainqueue.h"
#include "query/run.h"
#include "text/codepage.h"
#include "xml/xmldocument.h"

#include <cstdio>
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
                 "  engines   list the search engines of se.xml\n"
                 "  sites     list the sites and keywords of site.xml\n"
                 "  collect [--engine NAME]... [--all-engines] [--site SITE]... [--all-sites]\n"
                 "          [--keyword SITE KEYWORD]... [--all-keywords]\n"
                 "            query the chosen engines for the chosen sites and keywords\n"
                 "            and append the results to the history files\n"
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

int Collect(XmlDocument& doc, int argc, char** argv) {
    std::vector<std::string> engineNames, siteNames;
    std::vector<std::pair<std::string, std::string>> keywordNames;
    bool allEngines = false, allSites = false, allKeywords = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto need = [&](int n) {
            if (i + n >= argc)
                throw EMorvane(Gbk("选项缺少参数: ") + a);
        };
        if (a == "--engine") {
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
    LoadProxy(proxy, SettingsFile(AppDir()));
    auto queue = std::make_shared<MainQueue>();
    ctx.AppDir = AppDir();
    ctx.Proxy = &proxy;
    ctx.Poster = queue;
    ctx.Status = std::make_shared<PrintingStatus>();
    int written = 0, ended = 0;
    std::vector<std::string> failures;
    ctx.OnDone = [&](const TSEObj& w) {
        ++ended;
        if (w.LineWritten()) {
            ++written;
            return;
        }
        std::string node = w.Kind() == TSEObj::kKeyword ? w.Site() + " / " + w.Keyword() : w.Site();
        failures.push_back(Out(w.EngineName()) + " | " + Out(node) + " | " + Out(w.FailReason()));
    };
    int started = StartCollection(ctx, nodes, Clock());
    queue->RunUntil([&] { return ended == started; }, std::chrono::hours(24 * 365));
    if (started == 0)
        std::cout << "查询全部结束" << std::endl;
    std::cout << "queries started: " << started << ", lines written: " << written
              << ", queries failed: " << failures.size() << std::endl;
    for (const std::string& f : failures)
        std::cout << "failed: " << f << std::endl;
    return failures.empty() ? 0 : kExitSomeFailed;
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
        if (cmd == "engines")
            return Engines(doc);
        if (cmd == "sites")
            return Sites(doc);
        if (cmd == "collect")
            return Collect(doc, argc, argv);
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
