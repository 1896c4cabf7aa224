// The Sankey builder: kept and grouped nodes per column, merged links, band
// sums and the registrable-domain shortener.
#include "traffic/sankey.h"

#include "base/i18n.h"

#include <gtest/gtest.h>

namespace {

using traffic::sankey::Row;

std::uint64_t all_bytes(const std::vector<traffic::sankey::Node>& column)
{
    std::uint64_t s = 0;
    for (const auto& n : column) s += n.bytes;
    return s;
}

TEST(SankeyBuild, KeepsTheLargestAndGroupsTheRestWithTheirLinks)
{
    // 12 sources with bytes 100..1200, two services, destinations by parity.
    std::vector<Row> rows;
    for (int i = 1; i <= 12; ++i)
        rows.push_back({"src" + std::to_string(i), i % 2 ? "https" : "dns", i % 2 ? "a.com" : "b.com",
                        static_cast<std::uint64_t>(i) * 100});
    const auto s = traffic::sankey::build(rows, 8, "other");
    ASSERT_EQ(s.columns[0].size(), 9u);
    EXPECT_EQ(s.columns[0][0].name, "src12");
    EXPECT_EQ(s.columns[0][7].name, "src5");
    EXPECT_EQ(s.columns[0][8].name, "other (4)");
    EXPECT_TRUE(s.columns[0][8].other);
    EXPECT_EQ(s.columns[0][8].bytes, 100u + 200 + 300 + 400);
    // Columns with fewer texts than n have no group node.
    EXPECT_EQ(s.columns[1].size(), 2u);
    EXPECT_FALSE(s.columns[1][1].other);
    // The four grouped sources' links merged: src1, src3 → https/a.com; src2, src4 → dns/b.com.
    const std::size_t https = s.columns[1][0].name == "https" ? 0 : 1, dns = 1 - https;
    const std::size_t a = s.columns[2][0].name == "a.com" ? 0 : 1, b = 1 - a;
    EXPECT_EQ(s.links.at({8, https, a}), 400u);
    EXPECT_EQ(s.links.at({8, dns, b}), 600u);
    EXPECT_EQ(s.total, 7800u);
    for (const auto& c : s.columns) EXPECT_EQ(all_bytes(c), s.total);

    // Band at stage 0 over every destination; at stage 1 over every source.
    auto all = [](const traffic::sankey::Path&) { return true; };
    EXPECT_EQ(s.band(0, 8, https, all), 400u);
    EXPECT_EQ(s.band(1, https, a, all), 100u + 300 + 500 + 700 + 900 + 1100);
    EXPECT_EQ(s.band(1, https, b, all), 0u);
    EXPECT_EQ(s.band(0, 8, https, [](const traffic::sankey::Path&) { return false; }), 0u);
}

TEST(SankeyBuild, TopOrdersTiesByTextAndExactlyNHasNoGroup)
{
    std::unordered_map<std::string, std::uint64_t> totals;
    for (const char* t : {"h", "g", "f", "e", "d", "c", "b", "a"}) totals[t] = 5;
    auto [nodes, index] = traffic::sankey::top(totals, 8, "andere");
    ASSERT_EQ(nodes.size(), 8u);
    EXPECT_EQ(nodes[0].name, "a");
    EXPECT_EQ(nodes[7].name, "h");
    totals["i"] = 1;
    std::tie(nodes, index) = traffic::sankey::top(totals, 8, "andere");
    ASSERT_EQ(nodes.size(), 9u);
    EXPECT_EQ(nodes[8].name, "andere (1)");
    EXPECT_EQ(index.at("i"), 8u);

    const auto empty = traffic::sankey::build({}, 8, "other");
    for (const auto& c : empty.columns) EXPECT_TRUE(c.empty());
    EXPECT_TRUE(empty.links.empty());
    EXPECT_EQ(empty.total, 0u);
}

TEST(SankeyDomain, Table)
{
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"v.w.x.net", "x.net"},     {"a.b.x.co.uk", "x.co.uk"},
        {"s.x.com.au", "x.com.au"}, {"c.x.de", "x.de"},
        {"b.co", "b.co"},           {"co.uk", "co.uk"},
        {"  W.X.NET.  ", "x.net"},  {"192.168.1.10", "192.168.1.10"},
        {"fe80::1", "fe80::1"},     {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
        {"localhost", "localhost"}, {"x..y", ".y"},
        {"a.b.c.d.e", "d.e"},       {"1.2.3.4.5", "4.5"}, // not an address: five parts
        {"foo.bar.gb", "bar.gb"},   {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(traffic::sankey::domain(c.in), c.want) << c.in;
}

} // namespace
