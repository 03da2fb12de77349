#include "query/overview.h"

namespace morvane {

std::string OverviewChangeText(const OverviewChange&) { return {}; }
std::string OverviewChangeWord(const OverviewChange&) { return {}; }

OverviewInput ReadOverviewInput(const fs::path& appDir, std::vector<std::string>*) {
    OverviewInput in;
    in.AppDir = appDir;
    return in;
}

struct OverviewCache::Impl {
    uint64_t BytesRead = 0;
};

OverviewCache::OverviewCache() : m_impl(std::make_unique<Impl>()) {}
OverviewCache::~OverviewCache() = default;

Overview OverviewCache::Build(const OverviewInput&) { return {}; }
uint64_t OverviewCache::BytesRead() const { return m_impl->BytesRead; }

std::vector<OverviewSiteSummary> SummariseSites(const std::vector<OverviewRankRow>&) { return {}; }

bool ParseOverviewBucket(std::string_view, OverviewBucket&, int32_t&) { return false; }
std::string OverviewBucketText(OverviewBucket, int32_t) { return {}; }

bool MatchesOverviewFilter(const OverviewRankRow&, const OverviewFilter&) { return true; }
bool MatchesOverviewFilter(const OverviewCountRow&, const OverviewFilter&, const std::vector<OverviewRankRow>&) {
    return true;
}
Overview FilterOverview(const Overview& overview, const OverviewFilter&) { return overview; }

} // namespace morvane
