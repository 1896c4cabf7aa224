// labels: unit
#include "traffic/stats_flows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>

namespace {

// A poor hash on purpose, for the index of 128 positions that a table of
// 40 has (a key's home is its tag's low 7 bits). Two thirds of the keys
// crowd 16 homes that cross the index's end (120 to 127, then 0 to 7), so
// their runs wrap and deletions must shift entries back across the wrap;
// the other third have 8 homes over the whole index, the last of them in
// the crowd. Only 23 tags in all, so an entry freed and reused soon after
// often gets a key of the same tag, and stale and live positions of one
// entry, of the same tag or not, meet on the same runs.
struct Clumpy {
    std::size_t operator()(std::uint32_t k) const
    {
        const std::uint32_t tag = k % 3 ? 120 + k % 16 : 8 + k % 8 * 16;
        return (std::size_t{tag} << 32) | k;
    }
};

// The churn test's table and keys: twice as many keys as room.
constexpr std::size_t ROOM = 40;
constexpr std::uint32_t KEYS = 80;

} // namespace

TEST(FixedMap, MatchesAnUnorderedMapUnderChurn)
{
    traffic::stats::FixedMap<std::uint32_t, std::uint64_t, Clumpy> m(ROOM);
    std::unordered_map<std::uint32_t, std::uint64_t> ref;
    std::mt19937 rng(7);
    for (int step = 0; step < 400000; ++step) {
        // Often emptied, with evictions still waiting to be freed: clearing
        // keeps the storage and must leave no key findable, no probe chain
        // broken and the whole capacity free.
        if (rng() % 400 == 0) {
            m.clear();
            ref.clear();
        }
        const auto k = static_cast<std::uint32_t>(rng() % KEYS);
        const auto op = rng() % 3;
        if (op == 2) {
            // Evicting: the index position stays behind for a while, and
            // with this hash stale and live positions share tags and runs.
            if (auto it = m.find(k); it != m.end()) m.release(it);
            ref.erase(k);
        } else if (op == 1) {
            // Half of the inserts as the statistics make them: looked up,
            // room made by releasing another key (which every sixteenth
            // time changes the index), then put at the place found.
            std::pair<decltype(m)::iterator, bool> got;
            if (rng() % 2) {
                const auto [found, place] = m.find_place(k, Clumpy()(k));
                const auto other = static_cast<std::uint32_t>(rng() % KEYS);
                if (found == m.end() && other != k) {
                    if (auto it = m.find(other); it != m.end()) m.release(it);
                    ref.erase(other);
                }
                got = m.emplace_at(k, Clumpy()(k), place);
            } else {
                got = m.emplace(k, step);
            }
            auto [it, added] = got;
            if (added) it->second = static_cast<std::uint64_t>(step);
            if (ref.count(k)) {
                EXPECT_FALSE(added);
                EXPECT_EQ(it->second, ref[k]);
            } else if (ref.size() < ROOM) {
                ASSERT_TRUE(added);
                ref[k] = static_cast<std::uint64_t>(step);
            } else {
                EXPECT_FALSE(added) << "full";
                EXPECT_TRUE(it == m.end());
            }
        } else {
            EXPECT_EQ(m.erase(k), ref.erase(k));
        }
        if (step % 5000 == 4999) m.purge();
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
            // A copy takes the stale positions along and reads the same.
            auto copy = m;
            for (std::uint32_t key = 0; key < KEYS; ++key) ASSERT_EQ(copy.count(key), ref.count(key)) << key;
        }
    }
}

// In the usual memory and in huge pages (the flow table's), where the
// entries start on a huge page's boundary.
template <bool Huge> void entries_stay_put_and_copies_are_deep()
{
    traffic::stats::FixedMap<std::uint32_t, std::uint64_t, std::hash<std::uint32_t>, Huge> m(10);
    auto* first = &m.emplace(1, 10).first->second;
    if (Huge) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&*m.begin()) % (std::uintptr_t{2} << 20), 0u);
    }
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

TEST(FixedMap, EntriesStayPutAndCopiesAreDeep)
{
    entries_stay_put_and_copies_are_deep<false>();
    entries_stay_put_and_copies_are_deep<true>();
}

// A copy kept up to date with assign() under churn (values with buffers of
// their own, entries erased and their places reused), whole or only the
// entries changed since the last copy, reads like the table after every
// round, counts every change, and stays a table of its own.
TEST(FixedMap, AssignKeepsACopyInPlaceAndChangesCountWhatMayChange)
{
    using Map = traffic::stats::FixedMap<std::uint32_t, std::string, Clumpy>;
    Map live(200), copy(200);
    std::uint64_t copied = 0;
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        const std::uint64_t before = live.changes();
        if (round % 100 == 50) live.clear();
        for (int k = 0; k < 40; ++k) {
            const auto key = static_cast<std::uint32_t>(rng() % 400);
            if (rng() % 3 == 0)
                live.erase(key);
            else if (auto it = live.find(key); it != live.end())
                it->second += "x";
            else
                live.emplace(key, "value of " + std::to_string(key) + " long enough to need a buffer");
        }
        EXPECT_GT(live.changes(), before);
        const std::uint64_t seen = live.changes();
        const Map& reading = live;
        std::size_t read = 0;
        for (const auto& kv : reading) read += kv.second.size() > 0; // reading changes nothing
        (void)reading.count(1);
        EXPECT_EQ(read, live.size());
        EXPECT_EQ(live.changes(), seen);

        // Every other round only what was accessed for a change since the last copy.
        if (round % 2) {
            copy.assign(live, copied);
        } else {
            copy.assign(live);
        }
        copied = live.changes();
        ASSERT_EQ(copy.size(), live.size());
        for (const auto& [key, value] : reading) {
            const Map& c = copy;
            const auto it = c.find(key);
            ASSERT_NE(it, c.end()) << key;
            EXPECT_EQ(it->second, value);
        }
    }
    // The copy takes new keys and loses old ones without touching the table.
    const std::size_t n = live.size();
    for (std::uint32_t k = 1000; copy.size() < 200; ++k) copy.emplace(k, "new");
    copy.erase(copy.begin());
    EXPECT_EQ(live.size(), n);
    for (const auto& [key, value] : static_cast<const Map&>(live)) EXPECT_LT(key, 400u);
}
