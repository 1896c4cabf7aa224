// The week-pattern card's figures: metrics, network choice, heat colours, the
// days note, sums, the cell under the pointer and the texts of a cell.
#include "overview/heatmap.h"

#include "base/i18n.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Heatmap, MetricsPerModeAndDirection)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(heatmap::metrics(false, 2), V{"devices"});
    EXPECT_EQ(heatmap::metrics(true, 0), V{"rx"});
    EXPECT_EQ(heatmap::metrics(true, 1), V{"tx"});
    EXPECT_EQ(heatmap::metrics(true, 2), (V{"rx", "tx"}));
    EXPECT_EQ(heatmap::metrics(true, 9), (V{"rx", "tx"}));
    EXPECT_STREQ(heatmap::nets_metric(true), "rx"); // also for direction "sent"
    EXPECT_STREQ(heatmap::nets_metric(false), "devices");
}

TEST(Heatmap, ChosenNetworkStaysOnlyWhileOffered)
{
    std::optional<std::string> chosen;
    std::vector<std::string> nets{"b", "a"};
    heatmap::choose_network(chosen, nets);
    EXPECT_EQ(chosen, "b");
    chosen = "a";
    heatmap::choose_network(chosen, nets);
    EXPECT_EQ(chosen, "a");
    chosen = "pruned";
    heatmap::choose_network(chosen, nets);
    EXPECT_EQ(chosen, "b");
    heatmap::choose_network(chosen, {});
    EXPECT_FALSE(chosen);
}

TEST(Heatmap, HeatColours)
{
    struct Case {
        float v;
        overview::Rgb want;
    } cases[] = {{0, {233, 242, 252}},
                 {1, {11, 61, 127}},
                 {0.5f, {122, 152, 190}},
                 {-1, {255, 255, 255}},
                 {2, {0, 0, 2}}};
    for (auto c : cases) EXPECT_EQ(heatmap::heat(c.v), c.want) << c.v;
}

TEST(Heatmap, DaysNote)
{
    i18n::LANG = i18n::Lang::En;
    EXPECT_EQ(heatmap::days_note(1), "Only 1 day measured – the pattern gets more accurate every week.");
    EXPECT_EQ(heatmap::days_note(2), "Only 2 days measured – the pattern gets more accurate every week.");
    EXPECT_EQ(heatmap::days_note(7), "");
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(heatmap::days_note(1), "Erst 1 Tag gemessen – das Muster wird mit jeder Woche genauer.");

    hourly::Series s{{0, 1}, {3600, 1}, {86399 / 3600 * 3600, 1}, {86400, 2}, {7 * 86400, 3}};
    EXPECT_EQ(heatmap::measured_days(s), 3u);
}

TEST(Heatmap, ScaleAndSums)
{
    hourly::Grid g{};
    EXPECT_DOUBLE_EQ(heatmap::vmax(g), 1e-9); // nothing measured, or every average 0
    // Monday measured every hour with 4.4 devices; Tuesday 12 hours with 6.
    for (auto& c : g[0]) c = {4.4, 5, 3};
    for (int h = 0; h < 12; ++h) g[1][static_cast<std::size_t>(h)] = {6, 6, 1};
    g[2][5] = {NAN, NAN, 1};
    g[3][5] = {99, 99, 0}; // not measured: ignored
    EXPECT_DOUBLE_EQ(heatmap::vmax(g), 6);
    const auto ds = heatmap::weekday_sums(g);
    EXPECT_EQ(heatmap::weekday_text(ds[0], false), "4");
    EXPECT_EQ(heatmap::weekday_text(ds[1], false), "3"); // 72 / 24
    EXPECT_EQ(heatmap::weekday_text(2500000, true), "2.5 MB");
    const auto hs = heatmap::hour_sums(g);
    EXPECT_DOUBLE_EQ(hs[0], 10.4);
    EXPECT_DOUBLE_EQ(heatmap::sum_max(std::vector<double>{NAN, 0}), 1e-9);
    EXPECT_EQ(heatmap::value_text(4.4, false), "4.4");
    EXPECT_EQ(heatmap::value_text(1500000, true), "1.5 MB/h");
    EXPECT_EQ(heatmap::value_text(-5, true), "0 B/h");
}

TEST(Heatmap, CellUnderThePointer)
{
    const float cw = heatmap::cell_pitch(1000); // (1000 - 186) / 24
    EXPECT_FLOAT_EQ(cw, 814.0f / 24);
    EXPECT_FLOAT_EQ(heatmap::cell_pitch(100), 10); // never below 10: the grid runs past the card
    EXPECT_EQ(heatmap::cell_at(34, 16, cw), (heatmap::CellRef{0, 0}));
    EXPECT_EQ(heatmap::cell_at(34 + cw - 1, 16 + 23, cw),
              (heatmap::CellRef{0, 0})); // the seam belongs to the cell
    EXPECT_EQ(heatmap::cell_at(34 + 24 * cw - 0.1f, 16 + 7 * 24 - 0.1f, cw), (heatmap::CellRef{6, 23}));
    EXPECT_FALSE(heatmap::cell_at(33.9f, 20, cw));
    EXPECT_FALSE(heatmap::cell_at(50, 16 + 7 * 24, cw));
    EXPECT_FALSE(heatmap::cell_at(34 + 24 * cw, 20, cw)); // the weekday bars
}

TEST(Heatmap, CellTexts)
{
    i18n::LANG = i18n::Lang::En;
    EXPECT_EQ(heatmap::cell_title({6, 23}), "Sun 23–00 h");
    EXPECT_EQ(heatmap::cell_title({0, 8}), "Mon 08–09 h");
    EXPECT_EQ(heatmap::cell_measured({4.4, 5, 3}, false), "measured 3 · times · max 5.0");
    EXPECT_EQ(heatmap::cell_measured({4.4, 5, 1}, false), "measured 1 · time · max 5.0");
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(heatmap::cell_title({6, 23}), "So 23–00 Uhr");
    EXPECT_EQ(heatmap::cell_measured({1e6, 2e6, 1}, true), "gemessen 1 · Mal · höchstens 2.0 MB/h");
}

} // namespace
