#include "query/run.h"

#include "data/catalogue.h"
#include "data/history.h"
#include "data/workspace.h"
#include "errors.h"

#include <ctime>

namespace morvane {

std::vector<RunNode> RunNodesOf(const std::vector<std::pair<std::string, std::vector<std::string>>>& sites) {
    std::vector<RunNode> nodes;
    for (const auto& [site, keywords] : sites) {
        nodes.push_back(RunNode{1, site, site, false});
        for (const std::string& k : keywords)
            nodes.push_back(RunNode{2, k, site, false});
    }
    return nodes;
}

std::string FormatStamp(std::chrono::system_clock::time_point t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d_%H:%M:%S", &tm);
    return buf;
}

namespace {

TSEObj* NewWorker(const RunContext& ctx, const TSEO& e, const std::string& stamp, const std::string& fileName) {
    auto* w = new TSEObj(e.Name);
    w->SetProxy(ctx.Proxy);
    w->SetCharset(e.Charset);
    w->SetStamp(stamp);
    w->SetStatusBar(ctx.Status);
    w->SetFileName(fileName);
    w->SetPoster(ctx.Poster);
    w->SetFetcher(ctx.Fetcher);
    if (ctx.Pause)
        w->SetPause(ctx.Pause);
    w->SetStatusDelayMs(ctx.StatusDelayMs);
    if (ctx.OnDone)
        w->SetOnDone(ctx.OnDone);
    return w;
}

bool Ticked(const RunContext& ctx, size_t i) { return i < ctx.EngineTicked.size() && ctx.EngineTicked[i]; }

// A bare history name that cannot be a file (a "/" in a site name) still gets its
// workers, with no file: their appends fail like any other unwritable history file.
std::string HistoryFile(const RunContext& ctx, const std::string& bareName) {
    try {
        return DataFilePath(DataDir(ctx.AppDir), bareName).string();
    } catch (const EInOutError&) {
        return std::string();
    }
}

} // namespace

namespace {

// One worker per ticked engine, in engine order: describe fills in what the query needs.
template <class Describe>
int StartForTickedEngines(const RunContext& ctx, const std::string& stamp, const std::string& fileName,
                          Describe describe) {
    int started = 0;
    for (size_t i = 0; i < ctx.Engines->size(); ++i) {
        if (!Ticked(ctx, i))
            continue;
        const TSEO& e = (*ctx.Engines)[i];
        TSEObj* w = NewWorker(ctx, e, stamp, fileName);
        describe(*w, e);
        if (ctx.OnStart)
            ctx.OnStart(*w);
        w->Start();
        ++started;
    }
    return started;
}

} // namespace

int StartCountQueries(const RunContext& ctx, const std::string& site, const std::string& stamp, SiteVariant variant,
                      const std::string& fileName) {
    return StartForTickedEngines(ctx, stamp, fileName, [&](TSEObj& w, const TSEO& e) {
        w.SetURL(variant == SiteVariant::Site ? e.SiteURL : e.LinkURL);
        w.SetExpr(variant == SiteVariant::Site ? e.SiteExpr : e.LinkExpr);
        w.SetSite(site);
        w.SetKind(TSEObj::kCount);
    });
}

int StartKeywordQueries(const RunContext& ctx, const std::string& site, const std::string& keyword,
                        const std::string& stamp, const std::string& fileName) {
    return StartForTickedEngines(ctx, stamp, fileName, [&](TSEObj& w, const TSEO& e) {
        w.SetURL(e.KeyURL);
        w.SetSite(site);
        w.SetKeyword(keyword);
        w.SetPages(e.Pages);
        w.SetExpr(e.KeyExpr);
        w.SetKind(TSEObj::kKeyword);
    });
}

int StartCollection(const RunContext& ctx, const std::vector<RunNode>& nodes, const Clock& clock) {
    RunningWorkers() = 0;
    // A site list made by hand or shipped may come without the history directory; its
    // measurements must not be lost for that.
    std::error_code ec;
    std::filesystem::create_directories(DataDir(ctx.AppDir), ec);
    const std::string stamp = FormatStamp(clock ? clock() : std::chrono::system_clock::now());
    int started = 0;
    for (const RunNode& n : nodes) {
        if (!n.Ticked)
            continue;
        if (n.Level == 1) {
            started += StartCountQueries(ctx, n.Text, stamp, SiteVariant::Site, HistoryFile(ctx, SiteHistoryName(n.Text)));
            started += StartCountQueries(ctx, n.Text, stamp, SiteVariant::Link, HistoryFile(ctx, LinkHistoryName(n.Text)));
        } else if (n.Level == 2) {
            started += StartKeywordQueries(ctx, n.SiteText, n.Text, stamp,
                                           HistoryFile(ctx, KeywordHistoryName(n.SiteText, n.Text)));
        }
    }
    return started;
}

} // namespace morvane
