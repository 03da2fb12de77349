#include "data/shard.h"

#include <charconv>

namespace morvane {
namespace {

bool ParseNumber(std::string_view s, uint32_t& out) {
    if (s.empty() || s.size() > 6)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

} // namespace

uint32_t Fnv1a32(std::string_view bytes) {
    uint32_t h = 2166136261u;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

uint32_t ShardOf(std::string_view siteName, uint32_t count) { return count ? Fnv1a32(siteName) % count : 0; }

std::optional<Shard> ParseShard(std::string_view text) {
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    Shard s;
    if (!ParseNumber(text.substr(0, slash), s.Index) || !ParseNumber(text.substr(slash + 1), s.Count))
        return std::nullopt;
    if (s.Count == 0 || s.Count > kMaxShards || s.Index >= s.Count)
        return std::nullopt;
    return s;
}

} // namespace morvane
