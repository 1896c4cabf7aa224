#include "traffic/stats.h"

#include <gtest/gtest.h>

#include <limits>

TEST(Bytes, EveryUnitBoundaryAndHalvesToEven)
{
    struct Case {
        std::uint64_t n;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1 KB"},
        {1500, "2 KB"},
        {2500, "2 KB"},
        {3500, "4 KB"},
        {999499, "999 KB"},
        {999999, "1000 KB"},
        {1000000, "1.0 MB"},
        {1234567, "1.2 MB"},
        {1250000, "1.2 MB"},
        {1350000, "1.4 MB"}, // 1.35 is not exact in binary: its nearest double is above the half
        {999999999, "1000.0 MB"},
        {1000000000, "1.00 GB"},
        {1005000000, "1.00 GB"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073.71 GB"},
    };
    for (auto& c : cases) EXPECT_EQ(traffic::stats::bytes(c.n), c.text) << c.n;
}
