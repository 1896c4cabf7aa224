#include "base/tsv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

TEST(Tsv, FloatFieldsReadStrictly)
{
    struct Case {
        const char* text;
        std::optional<double> want;
    } cases[] = {
        {"3", 3.0},
        {"-0.5", -0.5},
        {"+2.5e2", 250.0},
        {"1E-7", 1e-7},
        {".5", 0.5},
        {"1e999", HUGE_VAL},
        {"1e-999", 0.0},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"1e", std::nullopt},
        {"0x10", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"nan(1)", std::nullopt},
        {"infinit", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tsv::parse_f64(c.text), c.want) << '"' << c.text << '"';
    for (const char* word : {"inf", "INF", "-Infinity", "+iNfInItY"})
        EXPECT_TRUE(std::isinf(tsv::parse_f64(word).value_or(0))) << word;
    for (const char* word : {"nan", "NaN", "-NAN"})
        EXPECT_TRUE(std::isnan(tsv::parse_f64(word).value_or(0))) << word;
}

// Sums and seconds in the statistics files: finite and never below zero.
TEST(Tsv, AmountsAreFiniteAndNotNegative)
{
    struct Case {
        const char* text;
        std::optional<double> want;
    } cases[] = {
        {"3", 3.0},       {"+2.5e2", 250.0}, {"0", 0.0},
        {"-0", 0.0},      {"1e-999", 0.0},   {"-0.5", {}},
        {"-1e-999", 0.0}, {"nan", {}},       {"-NaN", {}},
        {"inf", {}},      {"-inf", {}},      {"Infinity", {}},
        {"1e999", {}},    {"-1e999", {}},    {"", {}},
        {"abc", {}},      {"1 ", {}},        {"1.7976931348623157e308", 1.7976931348623157e308},
    };
    for (const auto& c : cases) EXPECT_EQ(tsv::parse_amount(c.text), c.want) << '"' << c.text << '"';
}

TEST(Tsv, ShortestFloatTextReadsBackExactly)
{
    EXPECT_EQ(tsv::format_f64(3), "3");
    EXPECT_EQ(tsv::format_f64(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(tsv::format_f64(-0.0), "-0");
    EXPECT_EQ(tsv::format_f64(5e-324), "0." + std::string(323, '0') + "5");
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) continue;
        std::string text = tsv::format_f64(v);
        ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        auto back = tsv::parse_f64(text);
        ASSERT_TRUE(back) << text;
        ASSERT_EQ(std::memcmp(&*back, &v, sizeof v), 0) << text;
    }
}
