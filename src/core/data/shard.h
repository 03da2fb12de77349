#pragma once
// Collection spread over machines: shard I of N holds the sites whose name's FNV-1a 32
// hash (over its GBK bytes, as site.xml holds it) leaves I modulo N. The hash depends on
// nothing but the bytes, so every build and every host puts a site in the same shard.
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane {

struct Shard {
    uint32_t Index = 0; // 0 .. Count - 1
    uint32_t Count = 1;
};

// FNV-1a, 32 bits: offset basis 2166136261, prime 16777619, one byte at a time.
uint32_t Fnv1a32(std::string_view bytes);

// The shard of a site's name (GBK) among count shards; count is at least 1.
uint32_t ShardOf(std::string_view siteName, uint32_t count);

inline bool InShard(std::string_view siteName, const Shard& shard) {
    return ShardOf(siteName, shard.Count) == shard.Index;
}

// "I/N" as typed: two whole numbers in decimal digits only, N at least 1 and at most
// kMaxShards, I below N; nothing otherwise.
inline constexpr uint32_t kMaxShards = 100000;
std::optional<Shard> ParseShard(std::string_view text);

} // namespace morvane
