/*
 * Derives ranks, movements and the hosts above a site from stored result runs. SerpLinks and
 * HostsAbove rebuild a run's distinct links through CountedLinks, where a rank is an index plus
 * one, and compare them with the rank RankOf reads from RankInRun, so both must count links alike.
 * Steps back in time go through PreviousRun, which follows stamps and not the order of the vector.
 * Nothing is kept between calls.
 */
#include "query/serp.h"

#include "data/competitors.h"
#include "data/history.h"
#include "data/workspace.h"
#include "text/codepage.h"
#include "text/textutil.h"

#include <algorithm>
#include <unordered_map>

namespace morvane {
namespace {

struct Counted {
    std::string Link;
    int32_t Page = 0;
    int32_t Position = 0;
};

// The run's distinct links in page order, as LinkList counts them.
std::vector<Counted> CountedLinks(const ResultRun& run) {
    LinkList links;
    std::vector<Counted> out;
    for (size_t p = 0; p < run.Pages.size(); ++p) {
        const std::vector<std::string>& m = run.Pages[p].Matches;
        // Position counts every match of the page, repeats included, while the rank is the place
        // in out: with matches a, b, a, c on page 1, c gets Position 4 but rank 3.
        for (size_t i = 0; i < m.size(); ++i)
            if (links.Add(m[i]))
                out.push_back({m[i], static_cast<int32_t>(p + 1), static_cast<int32_t>(i + 1)});
    }
    return out;
}

// The rank field of RankInRun's "rank|page".
size_t RankOf(const ResultRun& run, std::string_view site) {
    // Rank 0 stands for a site that was not found; callers test for it before they use rank - 1 as
    // an index.
    const std::string r = RankInRun(run, site);
    return std::stoul(r.substr(0, r.find('|')));
}

// The hosts ranked above the site in the run, in rank order, each once.
std::vector<std::string> HostsAboveIn(const ResultRun& run, std::string_view site) {
    const size_t rank = RankOf(run, site);
    const std::vector<Counted> links = CountedLinks(run);
    // Rank 4 leaves the links at indexes 0 to 2, rank 1 leaves none, and rank 0 takes the whole
    // list. The loop's second bound holds if the rank exceeds the links counted here.
    const size_t above = rank == 0 ? links.size() : rank - 1;
    std::vector<std::string> hosts;
    for (size_t i = 0; i < above && i < links.size(); ++i) {
        std::string h = LinkHost(links[i].Link);
        if (std::find(hosts.begin(), hosts.end(), h) == hosts.end())
            hosts.push_back(std::move(h));
    }
    return hosts;
}

} // namespace

// The strict comparison of stamps leaves out the run itself and others of the same stamp, so
// repeated calls go steadily back and come to an end. Among equal best stamps the lowest index
// stays. The index run must be valid.
std::optional<size_t> PreviousRun(const std::vector<ResultRun>& runs, size_t run) {
    std::optional<size_t> best;
    for (size_t i = 0; i < runs.size(); ++i)
        if (SameTextAscii(runs[i].Engine, runs[run].Engine) && runs[i].Stamp < runs[run].Stamp &&
            (!best || runs[*best].Stamp < runs[i].Stamp))
            best = i;
    return best;
}

std::optional<size_t> NewestRun(const std::vector<ResultRun>& runs, std::string_view engine) {
    std::optional<size_t> best;
    for (size_t i = 0; i < runs.size(); ++i)
        if ((engine.empty() || SameTextAscii(runs[i].Engine, engine)) && (!best || runs[*best].Stamp < runs[i].Stamp))
            best = i;
    return best;
}

std::string LinkMoveText(const LinkMove& move) {
    switch (move.What) {
    case LinkMove::Kind::Up:
        return Gbk("↑") + std::to_string(move.By);
    case LinkMove::Kind::Down:
        return Gbk("↓") + std::to_string(move.By);
    case LinkMove::Kind::New:
        return Gbk("新");
    default:
        return "";
    }
}

std::vector<SerpLink> SerpLinks(const std::vector<ResultRun>& runs, size_t run, std::string_view site,
                                const std::vector<std::string>& competitors) {
    const std::vector<Counted> links = CountedLinks(runs[run]);
    const std::optional<size_t> previous = PreviousRun(runs, run);
    std::unordered_map<std::string, size_t> before; // lowered link -> rank in the previous run
    if (previous) {
        const std::vector<Counted> old = CountedLinks(runs[*previous]);
        // Keys are lowered because links count as the same regardless of ASCII case; ranks are
        // stored from 1 to compare directly with s.Rank.
        for (size_t i = 0; i < old.size(); ++i)
            before.emplace(LowerAscii(old[i].Link), i + 1);
    }
    std::vector<SerpLink> out;
    out.reserve(links.size());
    for (size_t i = 0; i < links.size(); ++i) {
        SerpLink s;
        s.Rank = i + 1;
        s.Page = links[i].Page;
        s.Position = links[i].Position;
        s.Link = links[i].Link;
        s.Host = LinkHost(s.Link);
        // Without a previous run Move keeps its default, None, so a first run does not show all
        // its links as new. A link at rank 5 before and 2 now becomes Up by 3; the larger rank is
        // the minuend each way, as size_t cannot go below zero.
        if (previous) {
            const auto it = before.find(LowerAscii(s.Link));
            if (it == before.end())
                s.Move.What = LinkMove::Kind::New;
            else if (it->second == s.Rank)
                s.Move.What = LinkMove::Kind::Same;
            else if (it->second > s.Rank)
                s.Move = {LinkMove::Kind::Up, it->second - s.Rank};
            else
                s.Move = {LinkMove::Kind::Down, s.Rank - it->second};
        }
        out.push_back(std::move(s));
    }
    if (const size_t r = RankOf(runs[run], site); r > 0 && r <= out.size())
        out[r - 1].Site = true;
    // Two competitors can rank with the same link; the one earlier in the list keeps the mark.
    for (const std::string& c : competitors)
        if (const size_t r = RankOf(runs[run], c); r > 0 && r <= out.size() && out[r - 1].Competitor.empty())
            out[r - 1].Competitor = c;
    return out;
}

std::vector<HostAbove> HostsAbove(const std::vector<ResultRun>& runs, size_t run, std::string_view site) {
    std::vector<HostAbove> out;
    for (std::string& h : HostsAboveIn(runs[run], site))
        out.push_back({std::move(h), 1});
    // Back through the engine's earlier runs while any host is still counting.
    std::vector<bool> counting(out.size(), true);
    // Each host's count ends at the first earlier run that lacks it, and later finds do not resume
    // it: above the site in runs 5, 4 and 2 but not in 3, a host gets 2. With no hosts at all,
    // find returns end at once and no earlier run is read.
    for (std::optional<size_t> r = PreviousRun(runs, run); r && std::find(counting.begin(), counting.end(), true) != counting.end();
         r = PreviousRun(runs, *r)) {
        // An earlier run in which the site was not found yields all its hosts, so it extends their
        // counts.
        const std::vector<std::string> hosts = HostsAboveIn(runs[*r], site);
        for (size_t i = 0; i < out.size(); ++i) {
            if (!counting[i])
                continue;
            if (std::find(hosts.begin(), hosts.end(), out[i].Host) != hosts.end())
                ++out[i].Runs;
            else
                counting[i] = false;
        }
    }
    return out;
}

std::vector<ExtraColumn> CompetitorColumns(const fs::path& appDir, std::string_view site, std::string_view keyword,
                                           const std::vector<std::string>& engineNames) {
    const std::vector<std::string> hosts = ReadCompetitors(appDir, site);
    // Leaves before the result list is read, so a site without competitors does not depend on that
    // file.
    if (hosts.empty())
        return {};
    const std::vector<ResultRun> runs =
        ResultRunsOf(ReadResultList(DataFilePath(DataDir(appDir), ResultListName(keyword))));
    std::vector<ExtraColumn> columns;
    for (const std::string& engine : engineNames) {
        for (const std::string& host : hosts) {
            ExtraColumn c;
            c.Name = engine + " " + host;
            // An engine without stored runs still gets its column, with no ranks in it, so the
            // columns are the same for every keyword of the site.
            for (const ResultRun& r : runs)
                if (SameTextAscii(r.Engine, engine))
                    c.ByStamp.emplace(r.Stamp, std::to_string(RankOf(r, host)));
            columns.push_back(std::move(c));
        }
    }
    return columns;
}

} // namespace morvane
