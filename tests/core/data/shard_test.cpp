// The rule that puts a site in a shard: FNV-1a 32 over the name's GBK bytes, modulo N.
#include "data/shard.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::G;

TEST(ShardRule, HashesTheNamesBytesAsFnv1a32) {
    struct Case {
        std::string bytes;
        uint32_t hash;
    };
    // The shard is the hash modulo the count. For "a", 0xe40c292c is 3826002220, which leaves 1
    // when divided by 3, so that name belongs to shard 1 of 3.
    const Case cases[] = {
        {"", 0x811c9dc5u},        // the offset basis
        {"a", 0xe40c292cu},
        {"foobar", 0xbf9cf968u},
        {"site01", 0xf87ef871u},
        {G("站点"), 0x334a544au}, // GBK D5 BE B5 E3, not the UTF-8 bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fnv1a32(c.bytes), c.hash) << c.bytes;
        EXPECT_EQ(ShardOf(c.bytes, 3), c.hash % 3) << c.bytes;
        EXPECT_EQ(ShardOf(c.bytes, 1), 0u);
    }
    // The source literal is UTF-8. Hashing it without conversion gives another value and could
    // move a site to a different shard.
    EXPECT_NE(Fnv1a32(G("站点")), Fnv1a32("站点"));
}

TEST(ShardRule, ThreeShardsOfThirtySitesPartitionThem) {
    std::vector<std::set<std::string>> shards(3);
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i)
        names.push_back("s" + std::to_string(i) + ".com");
    for (const std::string& n : names) {
        // Counts the shards that accept the name. Zero would mean a site nobody handles, two a
        // site handled twice.
        int in = 0;
        for (uint32_t i = 0; i < 3; ++i)
            if (InShard(n, Shard{i, 3})) {
                shards[i].insert(n);
                ++in;
            }
        EXPECT_EQ(in, 1) << n;
    }
    size_t total = 0;
    for (const std::set<std::string>& s : shards) {
        EXPECT_FALSE(s.empty()); // thirty names do spread over three shards
        total += s.size();
    }
    EXPECT_EQ(total, names.size());
}

TEST(ShardRule, ReadsIOfN) {
    struct Case {
        const char* text;
        bool valid;
        uint32_t index, count;
    };
    // A valid text is two runs of digits around one slash, with the index below the count and the
    // count from 1 to 100000; leading zeros are accepted. 4294967297 is 2^32 + 1, which would wrap
    // to 1 in 32 bits and pass as "0/1" if the range were not checked first.
    const Case cases[] = {
        {"0/1", true, 0, 1},    {"2/3", true, 2, 3},   {"07/10", true, 7, 10}, {"99999/100000", true, 99999, 100000},
        {"3/3", false, 0, 0},   {"0/0", false, 0, 0},  {"1", false, 0, 0},     {"/3", false, 0, 0},
        {"1/", false, 0, 0},    {"-1/3", false, 0, 0}, {"+1/3", false, 0, 0},  {"1 /3", false, 0, 0},
        {"a/3", false, 0, 0},   {"1/3/5", false, 0, 0}, {"0/100001", false, 0, 0},
        {"0/4294967297", false, 0, 0},
    };
    for (const Case& c : cases) {
        const std::optional<Shard> s = ParseShard(c.text);
        ASSERT_EQ(s.has_value(), c.valid) << c.text;
        if (s) {
            EXPECT_EQ(s->Index, c.index) << c.text;
            EXPECT_EQ(s->Count, c.count) << c.text;
        }
    }
}

} // namespace
} // namespace morvane
