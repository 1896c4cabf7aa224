// labels: unit
#include "traffic/stats_flows.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace {

// A poor hash on purpose: many keys share a home slot, so probe chains are
// long and deletions must shift entries back across them (and across the
// index's wrap-around).
struct Clumpy {
    std::size_t operator()(std::uint32_t k) const
    {
        return (static_cast<std::size_t>(k % 7) << 32) | (505 + k % 13); // near the end of a 512-slot index
    }
};

} // namespace

TEST(FixedMap, MatchesAnUnorderedMapUnderChurn)
{
    traffic::stats::FixedMap<std::uint32_t, std::uint64_t, Clumpy> m(200);
    std::unordered_map<std::uint32_t, std::uint64_t> ref;
    std::mt19937 rng(7);
    for (int step = 0; step < 200000; ++step) {
        const auto k = static_cast<std::uint32_t>(rng() % 400);
        if (rng() % 2) {
            auto [it, added] = m.emplace(k, step);
            if (ref.count(k)) {
                EXPECT_FALSE(added);
                EXPECT_EQ(it->second, ref[k]);
            } else if (ref.size() < 200) {
                ASSERT_TRUE(added);
                ref[k] = static_cast<std::uint64_t>(step);
            } else {
                EXPECT_FALSE(added) << "full";
                EXPECT_TRUE(it == m.end());
            }
        } else {
            EXPECT_EQ(m.erase(k), ref.erase(k));
        }
        ASSERT_EQ(m.size(), ref.size());
        if (step % 1000 == 0) {
            std::size_t seen = 0;
            for (const auto& [key, value] : m) {
                ++seen;
                ASSERT_TRUE(ref.count(key));
                EXPECT_EQ(ref.at(key), value);
            }
            EXPECT_EQ(seen, ref.size());
            for (const auto& [key, value] : ref) ASSERT_EQ(m.at(key), value) << key;
        }
    }
}

TEST(FixedMap, EntriesStayPutAndCopiesAreDeep)
{
    traffic::stats::FixedMap<std::uint32_t, std::uint64_t, std::hash<std::uint32_t>> m(10);
    auto* first = &m.emplace(1, 10).first->second;
    for (std::uint32_t k = 2; k <= 10; ++k) m.emplace(k, k * 10);
    m.erase(5);
    m.emplace(11, 110);
    EXPECT_EQ(&m.at(1), first) << "entries never move";
    auto copy = m;
    copy.at(1) = 99;
    EXPECT_EQ(m.at(1), 10u);
    EXPECT_EQ(copy.size(), 10u);
    auto moved = std::move(m);
    EXPECT_EQ(&moved.at(1), first) << "moving keeps the entries";
    EXPECT_TRUE(m.empty());
    EXPECT_THROW(moved.at(5), std::out_of_range);
    EXPECT_EQ(moved.count(11), 1u);
}
