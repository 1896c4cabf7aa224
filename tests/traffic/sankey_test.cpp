// The Sankey builder: kept and grouped nodes per column, merged links, band
// sums and the registrable-domain shortener.
#include "traffic/sankey.h"

#include "base/i18n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <tuple>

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

// The Sankey summed the plain way: per column a map of text totals, ranked
// by bytes then text, the links keyed by the three node indexes.
traffic::sankey::Sankey plain_sankey(const std::vector<Row>& rows, std::size_t n)
{
    traffic::sankey::Sankey s;
    std::array<std::map<std::string, std::size_t>, 3> node;
    for (std::size_t c = 0; c < 3; ++c) {
        std::map<std::string, std::uint64_t> totals;
        for (const Row& r : rows) totals[c == 0 ? r.source : c == 1 ? r.service : r.destination] += r.bytes;
        std::vector<std::pair<std::string, std::uint64_t>> ranked(totals.begin(), totals.end());
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        for (std::size_t i = 0; i < ranked.size(); ++i) {
            node[c][ranked[i].first] = std::min(i, n);
            if (i < n)
                s.columns[c].push_back({ranked[i].first, ranked[i].second, false});
            else if (i == n)
                s.columns[c].push_back({"other (" + std::to_string(ranked.size() - n) + ")", 0, true});
            if (i >= n) s.columns[c].back().bytes += ranked[i].second;
        }
    }
    for (const Row& r : rows) {
        s.links[{node[0][r.source], node[1][r.service], node[2][r.destination]}] += r.bytes;
        s.total += r.bytes;
    }
    return s;
}

void expect_same(const traffic::sankey::Sankey& got, const traffic::sankey::Sankey& want)
{
    for (std::size_t c = 0; c < 3; ++c) {
        ASSERT_EQ(got.columns[c].size(), want.columns[c].size()) << c;
        for (std::size_t i = 0; i < got.columns[c].size(); ++i) {
            const auto &a = got.columns[c][i], &b = want.columns[c][i];
            EXPECT_EQ(std::tie(a.name, a.bytes, a.other), std::tie(b.name, b.bytes, b.other))
                << c << " " << i;
        }
    }
    EXPECT_EQ(got.links, want.links);
    EXPECT_EQ(got.total, want.total);
}

// Random rows with equal byte counts (ties at the cut), rows of 0 bytes
// (still a link), few kept nodes and more kept nodes than a column has;
// through rows of texts and through text ids whose lists repeat a text and
// hold texts no row uses. Then a column of more distinct texts than the
// first guess of its size, and columns of so many kept nodes that the
// links are too many to sum in a table.
TEST(SankeyBuild, AsThePlainSumsByText)
{
    std::mt19937 rng(11);
    auto text = [&](const char* prefix, unsigned span) { return prefix + std::to_string(rng() % span); };
    auto check = [](const std::vector<Row>& rows, std::size_t n, std::mt19937& r) {
        const auto want = plain_sankey(rows, n);
        expect_same(traffic::sankey::build(rows, n, "other"), want);
        // The same rows as ids: every text twice in its list, after an unused one.
        std::array<std::vector<std::string>, 3> owned;
        std::array<std::map<std::string, std::vector<std::uint32_t>>, 3> at;
        std::vector<traffic::sankey::IdRow> ids;
        for (const Row& row : rows) {
            traffic::sankey::IdRow id;
            id.bytes = row.bytes;
            const std::string* texts[3] = {&row.source, &row.service, &row.destination};
            for (std::size_t c = 0; c < 3; ++c) {
                auto& places = at[c][*texts[c]];
                if (places.empty()) {
                    owned[c].push_back("unused " + *texts[c]);
                    for (int k = 0; k < 2; ++k) {
                        places.push_back(static_cast<std::uint32_t>(owned[c].size()));
                        owned[c].push_back(*texts[c]);
                    }
                }
                id.ids[c] = places[r() % 2];
            }
            ids.push_back(id);
        }
        std::array<std::vector<std::string_view>, 3> views;
        for (std::size_t c = 0; c < 3; ++c) views[c].assign(owned[c].begin(), owned[c].end());
        expect_same(traffic::sankey::build_ids(views, ids, n, "other"), want);
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<Row> rows;
        const int count = static_cast<int>(rng() % 80);
        for (int i = 0; i < count; ++i)
            rows.push_back({text("src", 15), text("svc", 6), text("dst", 20), rng() % 4 * 10});
        check(rows, 1 + rng() % 10, rng);
    }
    std::vector<Row> many;
    for (std::uint32_t i = 0; i < 6000; ++i)
        many.push_back(
            {"src" + std::to_string(i % 5000), "svc", "dst" + std::to_string(i * 7 % 4500), 1 + i % 3});
    check(many, 8, rng);
    std::vector<Row> wide;
    for (std::uint32_t i = 0; i < 3000; ++i)
        wide.push_back({text("src", 60), text("svc", 60), text("dst", 60), rng() % 5});
    check(wide, 100, rng);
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
