// labels: unit
// The open-addressing id index: every key found under its own id through
// growth, with hashes that collide wholly or only in their low bits, and
// keys that were never added not found.
#include "base/id_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

TEST(IdIndex, FindsEveryKeyThroughCollisionsAndGrowth)
{
    struct Case {
        const char* what;
        std::size_t expected; // the size guess given up front
        std::function<std::uint64_t(std::uint32_t)> hash;
    } cases[] = {
        {"one hash for all", 0, [](std::uint32_t) { return 42u; }},
        {"same low bits", 4, [](std::uint32_t k) { return std::uint64_t{k} << 40; }},
        {"spread", 1000, [](std::uint32_t k) { return std::uint64_t{k} * 0x9E3779B97F4A7C15ull; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        id_index::Index index(c.expected);
        std::vector<std::uint32_t> keys; // id -> key
        auto find = [&](std::uint32_t key) {
            return index.find(c.hash(key), [&](std::uint32_t id) { return keys[id] == key; });
        };
        for (std::uint32_t k = 0; k < 700; ++k) {
            const std::uint32_t key = k * 3;
            ASSERT_EQ(find(key), id_index::Index::NONE) << key;
            index.add(c.hash(key), static_cast<std::uint32_t>(keys.size()));
            keys.push_back(key);
        }
        EXPECT_EQ(index.size(), 700u);
        for (std::uint32_t id = 0; id < keys.size(); ++id) EXPECT_EQ(find(keys[id]), id);
        EXPECT_EQ(find(1), id_index::Index::NONE);
        EXPECT_EQ(find(3 * 700), id_index::Index::NONE);
        // Cleared, it holds nothing, and other keys take the ids anew.
        index.clear();
        EXPECT_EQ(index.size(), 0u);
        EXPECT_EQ(find(keys[5]), id_index::Index::NONE);
        keys.clear();
        for (std::uint32_t key = 1; key < 100; key += 2) {
            ASSERT_EQ(find(key), id_index::Index::NONE) << key;
            index.add(c.hash(key), static_cast<std::uint32_t>(keys.size()));
            keys.push_back(key);
        }
        for (std::uint32_t id = 0; id < keys.size(); ++id) EXPECT_EQ(find(keys[id]), id);
    }
}

} // namespace
