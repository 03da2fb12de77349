#pragma once
// What the stored result list of a run says beyond the site's rank: its links as counted,
// each with its host and its movement since the previous run of that engine, and the hosts
// ranked above the site. Ranks follow the query's rule (resultlist, resultpage).
#include "data/export.h"
#include "query/resultlist.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The run of the same engine (ignoring ASCII case) with the greatest stamp before the
// run's; none when there is no earlier one.
std::optional<size_t> PreviousRun(const std::vector<ResultRun>& runs, size_t run);

// The newest run of the engine (every engine when engine is ""); none when there is none.
std::optional<size_t> NewestRun(const std::vector<ResultRun>& runs, std::string_view engine);

// A link's movement since the previous run: up or down by By places, the same place, or
// new (not in the previous run's list); None when there was no previous run.
struct LinkMove {
    enum class Kind { None, Same, Up, Down, New };
    Kind What = Kind::None;
    size_t By = 0;
};
// "↑3", "↓2", "新" (GBK); "" for None and Same.
std::string LinkMoveText(const LinkMove& move);

struct SerpLink {
    size_t Rank = 0; // the link's place among the run's distinct links
    int32_t Page = 0;
    int32_t Position = 0;
    std::string Link;
    std::string Host; // LinkHost
    bool Site = false;        // the site's rank is this link's
    std::string Competitor;   // the competitor whose rank this link is; "" for none
    LinkMove Move;
};

// The run's distinct links in page order (the same link again, ignoring ASCII case, left
// out), with the marks of the site and of each competitor: the link each ranks with, as
// RankInRun finds it.
std::vector<SerpLink> SerpLinks(const std::vector<ResultRun>& runs, size_t run, std::string_view site,
                                const std::vector<std::string>& competitors);

// The hosts of the links ranked above the site in the run (all of the list when the site
// was not found), each once, in rank order, with the number of consecutive runs of that
// engine, this one included, in which it ranked above the site.
struct HostAbove {
    std::string Host;
    size_t Runs = 0;
};
std::vector<HostAbove> HostsAbove(const std::vector<ResultRun>& runs, size_t run, std::string_view site);

// The competitors' columns of a keyword's CSV: for each engine and each of the site's
// competitors (competitors.ini), "ENGINE HOST" with its rank in every run the keyword's
// result list (data/R_<keyword>.dat) holds, 0 where it was not in the stored pages. The
// errors of ReadCompetitors and ReadResultList.
std::vector<ExtraColumn> CompetitorColumns(const fs::path& appDir, std::string_view site, std::string_view keyword,
                                           const std::vector<std::string>& engineNames);

} // namespace morvane
