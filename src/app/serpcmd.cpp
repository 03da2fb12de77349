/*
 * Two commands about stored results: one prints the result list of a single run, the other keeps
 * each site's competitors. SerpCommand narrows its options down to one index into the keyword's
 * stored runs, derives the links and the hosts above the site from it, and writes them as JSON,
 * TSV or a table. CompetitorsCommand checks the site and the hosts before it changes anything.
 * Names are compared in GBK, as GbkName gives them, and turned into UTF-8 only on output. Neither
 * command catches UsageError or EMorvane; both leave them to the caller.
 */
#include "app/serpcmd.h"

#include "app/collectoptions.h"
#include "app/outputformat.h"

#include "data/catalogue.h"
#include "data/competitors.h"
#include "data/history.h"
#include "data/sitelist.h"
#include "data/workspace.h"
#include "errors.h"
#include "query/serp.h"
#include "text/codepage.h"
#include "text/textutil.h"
#include "xml/xmldocument.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>

namespace morvane::cli {
namespace {

const char* const kSerpFooter =
    "The list is the one the run stored in data/R_<keyword>.dat: every link the engine's\n"
    "expression found on the result pages the run read, as counted for the rank (the same\n"
    "link again, ignoring letter case, is left out). Nothing is fetched.\n"
    "Fields (TSV header and JSON keys): rank, page, position, link, host, move, mark.\n"
    "  move  the change since the previous run of that engine: up3, down2, same, new; \"\"\n"
    "        when there was no previous run (the table shows ↑3, ↓2, 新)\n"
    "  mark  site for the link the site ranks with, competitor for a competitor's, else \"\"\n"
    "JSON is one UTF-8 document: {\"site\", \"keyword\", \"engine\", \"run\", \"links\": [...],\n"
    "\"above\": [{\"host\", \"runs\"}]}, above the hosts ranked above the site in that run with\n"
    "how many consecutive runs of the engine each has been above it.\n"
    "Exit status: 0 done; 2 usage error or failure (no such keyword, no stored run).";

const char* const kCompetitorsFooter =
    "Competitors are kept in competitors.ini beside site.xml, a section per site. A\n"
    "competitor's rank in a run is read from the run's stored result list by the site's\n"
    "own rule (its host without \"www.\" inside the link); no request is ever sent for one,\n"
    "so one added today has its ranks for every stored run. list prints each site, then\n"
    "its hosts indented. Exit status: 0 done; 2 usage error or failure.";

// The sites of site.xml; EMorvane when it cannot be read.
std::vector<SiteEntry> ReadSites(const std::filesystem::path& workspace) {
    // Kept outside the try because the handler needs its ParseError() after Read has thrown.
    XmlDocument doc;
    try {
        return SiteList(doc, workspace).Read();
    } catch (const EXMLError& e) {
        throw EMorvane(FormatXmlError(doc.ParseError(), e.what()));
    }
}

// Compares names exactly, letter case included, and throws when there is none, so the result needs
// no check. The reference points into sites, which must outlive it.
const SiteEntry& FindSite(const std::vector<SiteEntry>& sites, const std::string& site) {
    for (const SiteEntry& s : sites)
        if (s.Name == site)
            return s;
    throw EMorvane(Gbk("没有这个站点: ") + site);
}

// Gives the words for TSV and JSON, which programs read; the table uses LinkMoveText instead. A
// link that moved up by 3 gives "up3", and a kind not listed here gives an empty string.
std::string MoveWord(const LinkMove& m) {
    switch (m.What) {
    case LinkMove::Kind::Up:
        return "up" + std::to_string(m.By);
    case LinkMove::Kind::Down:
        return "down" + std::to_string(m.By);
    case LinkMove::Kind::Same:
        return "same";
    case LinkMove::Kind::New:
        return "new";
    default:
        return "";
    }
}

// The site goes first: a link that is both the site's and a competitor's is marked "site". The
// table's "*" and "+" follow the same order.
std::string MarkWord(const SerpLink& l) { return l.Site ? "site" : !l.Competitor.empty() ? "competitor" : ""; }

} // namespace

int SerpCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace, std::ostream& out) {
    CLI::App app{"The result list a run stored for a keyword, with the site's and its competitors' links.",
                 "morvane-cli serp"};
    app.footer(kSerpFooter);
    // Bound to a pair, the option takes two words, the site and then the keyword, so a keyword
    // with blanks must be quoted.
    std::pair<std::string, std::string> keywordArg;
    std::string engineArg, runArg, format = "table";
    CLI::Option* keywordOption = app.add_option("--keyword", keywordArg, "the site and keyword")->type_name("SITE KEYWORD");
    app.add_option("--engine", engineArg, "the engine (default: that of the newest run)")->type_name("NAME");
    app.add_option("--run", runArg, "the run's stamp, as in the history (default: the newest)")->type_name("STAMP");
    AddFormatOption(app, format);
    if (!ParseCommandWords(app, args, out))
        return 0;
    // Asks whether the option was given at all; when left out it would leave two empty strings,
    // which would be reported below as an unknown site.
    if (keywordOption->count() == 0)
        throw UsageError{"--keyword is required"};
    const OutputFormat form = ParseOutputFormat(format);

    const std::string site = GbkName(keywordArg.first);
    const std::string keyword = GbkName(keywordArg.second);
    const std::vector<SiteEntry> sites = ReadSites(workspace);
    const SiteEntry& entry = FindSite(sites, site);
    if (std::find(entry.Keywords.begin(), entry.Keywords.end(), keyword) == entry.Keywords.end())
        throw EMorvane(Gbk("没有这个关键字: ") + site + " " + keyword);
    std::string engine = GbkName(engineArg);
    // The catalogue is read only when an engine was named; an empty engine means any engine from
    // here on. The name must match se.xml exactly, while a stamp search further down ignores
    // letter case when it compares engines.
    if (!engine.empty()) {
        std::vector<TSEO> engines;
        XmlDocument doc;
        try {
            ReadCatalogue(doc, workspace / "se.xml", engines);
        } catch (const EXMLError& e) {
            throw EMorvane(FormatXmlError(doc.ParseError(), e.what()));
        }
        if (std::none_of(engines.begin(), engines.end(), [&](const TSEO& e) { return e.Name == engine; }))
            throw EMorvane(Gbk("没有这个搜索引擎: ") + engine);
    }

    // The file is picked by the keyword alone. The site comes in later, when the links are marked
    // and the hosts above it are counted.
    const std::vector<ResultRun> runs = ResultRunsOf(ReadResultList(DataFilePath(DataDir(workspace), ResultListName(keyword))));
    // An index and not a pointer, because SerpLinks and HostsAbove take the whole list of runs
    // together with the place of the chosen one in it.
    std::optional<size_t> chosen;
    if (runArg.empty()) {
        chosen = NewestRun(runs, engine);
    } else {
        // The stamp as the history files and "runs" write it, or with a blank for the "_".
        const std::string stamp = ReplaceAll(GbkName(runArg), " ", "_");
        // The loop ends at the first match. If runs of two engines share a stamp and no engine was
        // named, the one stored first is taken.
        for (size_t i = 0; i < runs.size() && !chosen; ++i)
            if (SameTextAscii(runs[i].Stamp, stamp) && (engine.empty() || SameTextAscii(runs[i].Engine, engine)))
                chosen = i;
    }
    // Must stay ahead of runs[*chosen]: a keyword with no stored runs ends here, as does a stamp
    // or engine that matches none.
    if (!chosen)
        throw EMorvane(runArg.empty() ? Gbk("没有保存的结果页: ") + site + " " + keyword
                                      : Gbk("没有这次运行的结果页: ") + GbkName(runArg));
    const ResultRun& run = runs[*chosen];
    const std::vector<SerpLink> links = SerpLinks(runs, *chosen, site, ReadCompetitors(workspace, site));
    const std::vector<HostAbove> above = HostsAbove(runs, *chosen, site);

    if (form == OutputFormat::Json) {
        // The document is written piece by piece, so every text from the data goes through
        // GbkToUtf8 and then JsonString. The move and mark words are plain ASCII and need only the
        // quoting.
        out << "{\"site\":" << JsonString(GbkToUtf8(site)) << ",\"keyword\":" << JsonString(GbkToUtf8(keyword))
            << ",\"engine\":" << JsonString(GbkToUtf8(run.Engine)) << ",\"run\":" << JsonString(GbkToUtf8(run.Stamp))
            << ",\"links\":[";
        for (size_t i = 0; i < links.size(); ++i) {
            const SerpLink& l = links[i];
            // The comma goes before each element but the first, so an empty list gives "[]" and no
            // comma is left at the end.
            out << (i ? "," : "") << "{\"rank\":" << l.Rank << ",\"page\":" << l.Page << ",\"position\":" << l.Position
                << ",\"link\":" << JsonString(GbkToUtf8(l.Link)) << ",\"host\":" << JsonString(GbkToUtf8(l.Host))
                << ",\"move\":" << JsonString(MoveWord(l.Move)) << ",\"mark\":" << JsonString(MarkWord(l)) << "}";
        }
        out << "],\"above\":[";
        for (size_t i = 0; i < above.size(); ++i)
            out << (i ? "," : "") << "{\"host\":" << JsonString(GbkToUtf8(above[i].Host)) << ",\"runs\":" << above[i].Runs
                << "}";
        out << "]}\n";
        return 0;
    }
    if (form == OutputFormat::Tsv) {
        // The header's order must be kept in step with the row below. Link and host go through
        // TsvField because their text comes from result pages; the other fields are numbers or
        // fixed words. The hosts above the site are left out of this format.
        out << "rank\tpage\tposition\tlink\thost\tmove\tmark\n";
        for (const SerpLink& l : links)
            out << l.Rank << '\t' << l.Page << '\t' << l.Position << '\t' << TsvField(GbkToUtf8(l.Link)) << '\t'
                << TsvField(GbkToUtf8(l.Host)) << '\t' << MoveWord(l.Move) << '\t' << MarkWord(l) << '\n';
        return 0;
    }
    // The stamp is shown with a blank for the "_", and --run takes it in that form too when it is
    // quoted as one word.
    out << GbkToUtf8(site + " " + keyword + "  " + run.Engine + "  " + ReplaceAll(run.Stamp, "_", " ")) << '\n';
    for (const SerpLink& l : links) {
        // "*" is the site's link and "+" a competitor's; the blank for the others keeps the
        // columns in line.
        const std::string mark = l.Site ? "*" : !l.Competitor.empty() ? "+" : " ";
        out << mark << ' ' << l.Rank << '\t' << l.Page << '\t' << GbkToUtf8(LinkMoveText(l.Move)) << '\t'
            << TsvField(GbkToUtf8(l.Host)) << '\t' << TsvField(GbkToUtf8(l.Link)) << '\n';
    }
    if (!above.empty()) {
        out << GbkToUtf8(Gbk("排在前面的站点（连续次数）：")) << '\n';
        for (const HostAbove& h : above)
            out << "  " << GbkToUtf8(h.Host) << '\t' << h.Runs << '\n';
    }
    return 0;
}

int CompetitorsCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace,
                       std::ostream& out, std::ostream& err) {
    CLI::App app{"The competitors of each site: add, list or remove them.", "morvane-cli competitors"};
    app.require_subcommand(1, 1);
    app.footer(kCompetitorsFooter);
    std::string addSite, removeSite, listSite;
    std::vector<std::string> addHosts, removeHosts;
    CLI::App* add = app.add_subcommand("add", "add hosts to a site's competitors");
    add->add_option("SITE", addSite, "the site, as site.xml names it")->required();
    add->add_option("HOST", addHosts, "a competitor's host (www.example.com)")->required();
    CLI::App* list = app.add_subcommand("list", "the competitors of every site, or of one");
    list->add_option("SITE", listSite, "only this site");
    CLI::App* remove = app.add_subcommand("remove", "remove hosts from a site's competitors");
    remove->add_option("SITE", removeSite, "the site")->required();
    remove->add_option("HOST", removeHosts, "a competitor's host, as list shows it")->required();
    if (!ParseCommandWords(app, args, out))
        return 0;

    const std::vector<SiteEntry> sites = ReadSites(workspace);
    if (add->parsed() || remove->parsed()) {
        const std::string site = GbkName(add->parsed() ? addSite : removeSite);
        // Called only for its exception: a site missing from site.xml must not be given
        // competitors.
        FindSite(sites, site);
        std::vector<std::string> hosts;
        // All hosts are converted before the first change, so one word that is not a host stops
        // the command with nothing added or removed.
        for (const std::string& typed : add->parsed() ? addHosts : removeHosts) {
            const std::string host = CompetitorHost(GbkName(typed));
            if (host.empty())
                throw UsageError{"not a host: \"" + typed + "\""};
            hosts.push_back(host);
        }
        if (add->parsed()) {
            const std::vector<std::string> added = AddCompetitors(workspace, site, hosts);
            for (const std::string& h : added)
                out << "added " << GbkToUtf8(h) << '\n';
            // Fewer added than given means some were competitors already. That is only a note on
            // err, and the status stays 0.
            if (added.size() < hosts.size())
                err << "morvane-cli: " << GbkToUtf8(Gbk("已经是对手的站点未重复添加")) << '\n';
            return 0;
        }
        const std::vector<std::string> removed = RemoveCompetitors(workspace, site, hosts);
        for (const std::string& h : removed)
            out << "removed " << GbkToUtf8(h) << '\n';
        // Unlike add, remove fails when a host was not found. The hosts that were found are
        // removed and printed by then, so a failure here does not mean that nothing changed.
        if (removed.size() < hosts.size())
            throw EMorvane(Gbk("有的站点不是") + site + Gbk("的对手"));
        return 0;
    }
    const std::string only = GbkName(listSite);
    // A mistyped site is an error and not an empty list.
    if (!only.empty())
        FindSite(sites, only);
    for (const SiteEntry& s : sites) {
        if (!only.empty() && s.Name != only)
            continue;
        const std::vector<std::string> hosts = ReadCompetitors(workspace, s.Name);
        // A site without competitors is passed over in the full list, but when it was asked for by
        // name its line is still printed, with no hosts under it.
        if (hosts.empty() && only.empty())
            continue;
        out << GbkToUtf8(s.Name) << '\n';
        for (const std::string& h : hosts)
            out << "  " << GbkToUtf8(h) << '\n';
    }
    return 0;
}

} // namespace morvane::cli
