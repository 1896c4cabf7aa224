// labels: unit
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

TEST(TextNumbers, UnsignedDecimalWithOnePlus)
{
    struct Case {
        const char* text;
        std::uint64_t max;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {"0", 65535, 0},
        {"+161", 65535, 161},
        {"65535", 65535, 65535},
        {"65536", 65535, std::nullopt},
        {"007", 65535, 7},
        {"", 65535, std::nullopt},
        {"+", 65535, std::nullopt},
        {"++1", 65535, std::nullopt},
        {"-1", 65535, std::nullopt},
        {" 1", 65535, std::nullopt},
        {"1 ", 65535, std::nullopt},
        {"0x10", 65535, std::nullopt},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        // A limit below one digit's value: 9 > 5 must not wrap round.
        {"9", 5, std::nullopt},
        {"5", 5, 5},
        {"1", 0, std::nullopt},
        {"0", 0, 0},
        {"4294967296", 4294967295u, std::nullopt},
        {"18446744073709551616", UINT64_MAX, std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(text::parse_unsigned(c.text, c.max), c.want) << '"' << c.text << '"';
}

TEST(TextSplit, EveryPieceKeptEmptyOnesToo)
{
    using V = std::vector<std::string_view>;
    EXPECT_EQ(text::split("", ','), V{""});
    EXPECT_EQ(text::split("a", ','), V{"a"});
    EXPECT_EQ(text::split("a,,b,", ','), (V{"a", "", "b", ""}));
    // The reused vector is emptied first, not appended to.
    V out{"stale"};
    text::split_into("x\ty", '\t', out);
    EXPECT_EQ(out, (V{"x", "y"}));
}
