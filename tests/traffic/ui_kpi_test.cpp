// The shared traffic painters: the rate text, the colour conversion, the rate
// chart's geometry as tables, and headless frames of the chart and the KPI
// tile.
#include "traffic/ui_kpi.h"

#include "base/i18n.h"
#include "kit/dashboard_ui.h"
#include "kit/headless_ui.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

using traffic::ui::Sample;

TEST(Rate, TextsAndSaturation)
{
    struct Case {
        double v;
        const char* want;
    } cases[] = {{-5.0, "0 B/s"},         {std::nan(""), "0 B/s"},
                 {0.0, "0 B/s"},          {999.9, "999 B/s"},
                 {1234567.8, "1.2 MB/s"}, {std::numeric_limits<double>::infinity(), "18446744073.71 GB/s"}};
    for (const auto& c : cases) EXPECT_EQ(traffic::ui::rate(c.v), c.want) << c.v;
    EXPECT_EQ(traffic::ui::whole_rate(1e30), UINT64_MAX);
    EXPECT_EQ(traffic::ui::whole_rate(-std::numeric_limits<double>::infinity()), 0u);
}

TEST(Colours, PremultipliedToStraightOnce)
{
    struct Case {
        std::uint32_t got, want;
    } cases[] = {
        // ACCENT_BLUE at 15 %: premultiplied (6, 18, 32, 38) → straight.
        {traffic::ui::at_percent(IM_COL32(42, 120, 214, 255), 15), IM_COL32(40, 121, 215, 38)},
        // at 85 %: (36, 102, 182, 217).
        {traffic::ui::at_percent(IM_COL32(42, 120, 214, 255), 85), IM_COL32(42, 120, 214, 217)},
        {traffic::ui::from_premultiplied(45, 45, 43, 85), IM_COL32(135, 135, 129, 85)},
        {traffic::ui::from_premultiplied(230, 230, 230, 230), IM_COL32(255, 255, 255, 230)},
        {traffic::ui::from_premultiplied(102, 102, 99, 114), IM_COL32(228, 228, 221, 114)},
        {traffic::ui::from_premultiplied(10, 10, 10, 0), 0u},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << std::hex << c.got;
}

TEST(RateChart, GeometryTable)
{
    // All zero: the peak counts as 1, the top as 1.15; grid 0, 0, 0, 1.
    const std::vector<Sample> zero = {{100, 0, 0}, {110, 0, 0}};
    auto g = traffic::ui::chart_geometry(600, 220, zero, std::nullopt, false);
    EXPECT_EQ(g.peak, 1u);
    EXPECT_DOUBLE_EQ(g.top, 1.15);
    EXPECT_EQ(traffic::ui::grid_values(g.top), (std::array<std::uint64_t, 4>{0, 0, 0, 1}));
    EXPECT_FLOAT_EQ(g.x0, 64);
    EXPECT_FLOAT_EQ(g.y1, 200);
    EXPECT_FLOAT_EQ(g.x_of(100), 64);
    EXPECT_FLOAT_EQ(g.x_of(110), 592);
    EXPECT_FLOAT_EQ(g.y_of(0), 200);
    EXPECT_NEAR(g.y_of(1), 200 - 194 / 1.15, 1e-3);

    // The same time twice: a span of 1 s, both on the left edge; an older
    // sample (clock stepped back) also sits on the left edge.
    const std::vector<Sample> same = {{100, 5, 1}, {100, 7, 2}};
    g = traffic::ui::chart_geometry(600, 220, same, std::nullopt, false);
    EXPECT_FLOAT_EQ(g.span, 1);
    EXPECT_FLOAT_EQ(g.x_of(100), g.x0);
    EXPECT_FLOAT_EQ(g.x_of(90), g.x0);
    const std::vector<Sample> back = {{200, 1, 1}, {150, 1, 1}};
    g = traffic::ui::chart_geometry(600, 220, back, std::nullopt, false);
    EXPECT_FLOAT_EQ(g.span, 1);

    // A fixed peak below a sample: that sample lies above the plot.
    const std::vector<Sample> high = {{0, 100, 0}, {10, 1000, 0}};
    g = traffic::ui::chart_geometry(300, 90, high, 100, true);
    EXPECT_FLOAT_EQ(g.x0, 4);
    EXPECT_FLOAT_EQ(g.y0, 14);
    EXPECT_FLOAT_EQ(g.y1, 86);
    EXPECT_LT(g.y_of(1000), g.y0);
    g = traffic::ui::chart_geometry(300, 90, high, std::nullopt, true);
    EXPECT_EQ(g.peak, 1000u);

    // Exactly between two samples the earlier one wins.
    const std::vector<Sample> three = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
    g = traffic::ui::chart_geometry(272, 100, three, std::nullopt, false); // plot 64..264
    EXPECT_EQ(traffic::ui::nearest_sample(g, three, 114), 0u);
    EXPECT_EQ(traffic::ui::nearest_sample(g, three, 115), 1u);
    EXPECT_EQ(traffic::ui::nearest_sample(g, three, 1e6f), 2u);
    EXPECT_EQ(traffic::ui::nearest_sample(g, {}, 10), std::nullopt);

    // Ages never wrap when a sample is newer than the newest.
    EXPECT_EQ(traffic::ui::age(90, 100), 10u);
    EXPECT_EQ(traffic::ui::age(110, 100), 0u);
}

// ---- headless frames ------------------------------------------------------------

int count_colour(ImU32 colour)
{
    int n = 0;
    const ImDrawData* d = ImGui::GetDrawData();
    for (int l = 0; l < d->CmdListsCount; ++l)
        for (const ImDrawVert& v : d->CmdLists[l]->VtxBuffer) n += v.col == colour;
    return n;
}

TEST(RateChart, ShortSeriesShowOnlyThePlaceholder)
{
    i18n::LANG = i18n::Lang::En;
    headless::Context ctx(800, 400);
    const ImU32 blue = IM_COL32(42, 120, 214, 255), grid = IM_COL32(228, 227, 223, 255);
    const std::vector<Sample> one = {{100, 5, 5}};
    for (std::size_t n : {0u, 1u}) {
        float height = 0;
        ctx.frame([&] {
            const float y = ImGui::GetCursorPosY();
            traffic::ui::rate_lines_ex(std::span(one).first(n), std::nullopt, 220, false);
            height = ImGui::GetCursorPosY() - y;
        });
        EXPECT_EQ(count_colour(blue), 0);
        EXPECT_EQ(count_colour(grid), 0);
        EXPECT_LT(height, 40.0f);
    }
    const std::vector<Sample> two = {{100, 5, 5}, {101, 6, 2}};
    ctx.frame([&] { traffic::ui::rate_lines_ex(two, std::nullopt, 220, false); });
    EXPECT_GT(count_colour(blue), 0);
    EXPECT_GT(count_colour(grid), 0);
}

// The compact chart's one label is the peak (900 B/s, six glyphs), not the
// 1.15-fold top of the axis (1.0 kB/s, seven); nothing else there is grey text.
TEST(RateChart, CompactLabelShowsThePeak)
{
    headless::Context ctx(800, 400);
    const std::vector<Sample> s = {{100, 900, 0}, {110, 450, 10}};
    ctx.frame([&] { traffic::ui::rate_lines_ex(s, std::nullopt, 90, true); });
    EXPECT_EQ(traffic::ui::rate(900), "900 B/s");
    EXPECT_EQ(count_colour(dashboard_ui::TEXT_GREY), 6 * 4); // four corners per glyph
}

TEST(RateChart, HoverMarksTheNearestSample)
{
    headless::Context ctx(800, 400);
    const std::vector<Sample> s = {{100, 10, 0}, {110, 20, 0}, {120, 30, 0}};
    ImVec2 o;
    float w = 0;
    ctx.frame([&] {
        o = ImGui::GetCursorScreenPos();
        w = ImGui::GetContentRegionAvail().x;
        traffic::ui::rate_lines_ex(s, std::nullopt, 220, false);
    });
    const auto g = traffic::ui::chart_geometry(w, 220, s, std::nullopt, false);
    ImGui::GetIO().MousePos = ImVec2(o.x + g.x_of(110) + 3, o.y + 100);
    ctx.frame([&] { traffic::ui::rate_lines_ex(s, std::nullopt, 220, false); });
    ctx.frame([&] { traffic::ui::rate_lines_ex(s, std::nullopt, 220, false); });
    // The white halo of the received dot is centred on the middle sample.
    float x0 = FLT_MAX, x1 = -FLT_MAX;
    const ImDrawData* d = ImGui::GetDrawData();
    for (int l = 0; l < d->CmdListsCount; ++l)
        for (const ImDrawVert& v : d->CmdLists[l]->VtxBuffer)
            if (v.col == IM_COL32(255, 255, 255, 255) && std::fabs(v.pos.y - (o.y + g.y_of(20))) < 6)
                x0 = std::min(x0, v.pos.x), x1 = std::max(x1, v.pos.x);
    EXPECT_NEAR((x0 + x1) / 2, o.x + g.x_of(110), 0.5);
}

// Two grid values never read alike: only where they would, every label gets
// the fewest more decimals that tell them apart; equal values keep one text.
TEST(RateChart, GridLabelsAreDistinct)
{
    using L = std::array<std::string, 4>;
    struct Case {
        double top;
        L want;
    } cases[] = {
        {1.15, {"0 B/s", "0 B/s", "0 B/s", "1 B/s"}},           // all zero: equal values, one text
        {3450, {"0 B/s", "1 KB/s", "2 KB/s", "3 KB/s"}},        // no clash: the plain texts
        {2300, {"0 B/s", "766 B/s", "1.5 KB/s", "2.3 KB/s"}},   // "2 KB/s" twice before
        {1150, {"0 B/s", "383 B/s", "766 B/s", "1 KB/s"}},      // no clash
        {3.2e6, {"0 B/s", "1.1 MB/s", "2.1 MB/s", "3.2 MB/s"}}, // no clash
    };
    for (const auto& c : cases) EXPECT_EQ(traffic::ui::grid_labels(c.top), c.want) << c.top;
    for (double top = 1; top < 5e9; top *= 1.07) {
        const auto v = traffic::ui::grid_values(top);
        const auto t = traffic::ui::grid_labels(top);
        for (std::size_t i = 1; i < 4; ++i)
            if (v[i] != v[i - 1]) {
                EXPECT_NE(t[i], t[i - 1]) << top;
            }
    }
}

// Rates past every unit (a flow record claiming 2^64 bytes) give labels wider
// than the margin: the plot moves right so they stay inside the chart area.
TEST(RateChart, AxisLabelsStayInsideTheArea)
{
    EXPECT_FLOAT_EQ(traffic::ui::plot_left(40, 500), 64);
    EXPECT_FLOAT_EQ(traffic::ui::plot_left(100, 500), 106);
    EXPECT_FLOAT_EQ(traffic::ui::plot_left(1000, 500), 499);
    headless::Context ctx(800, 400);
    const ImU32 grey = IM_COL32(82, 81, 78, 255);
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() / 2;
    const std::vector<Sample> s = {{100, huge, 0}, {101, huge, 5}};
    float left = 0;
    ctx.frame([&] {
        left = ImGui::GetCursorScreenPos().x;
        traffic::ui::rate_lines_ex(s, std::nullopt, 220, false);
    });
    float min_x = FLT_MAX;
    int n = 0;
    const ImDrawData* d = ImGui::GetDrawData();
    for (int l = 0; l < d->CmdListsCount; ++l)
        for (const ImDrawVert& v : d->CmdLists[l]->VtxBuffer)
            if (v.col == grey) min_x = std::min(min_x, v.pos.x), ++n;
    ASSERT_GT(n, 0);
    EXPECT_GE(min_x, left - 0.5f);
}

TEST(Kpi, LongValuesStayOnOneRowAndSubLines)
{
    headless::Context ctx(800, 400);
    auto height = [&](std::string value, std::optional<std::string> sub) {
        float h = 0;
        ctx.frame([&] {
            const float y = ImGui::GetCursorPosY();
            traffic::ui::kpi("Caption", std::move(value), std::move(sub), 200);
            h = ImGui::GetCursorPosY() - y;
        });
        return h;
    };
    const float plain = height("12 MB", std::nullopt);
    EXPECT_GE(plain, 102.0f);                                      // 72 of content + margins
    EXPECT_EQ(height(std::string(200, 'W'), std::nullopt), plain); // cut, never wrapped
    EXPECT_EQ(height("12 MB", std::nullopt), plain);
    EXPECT_GE(height("12 MB", "a longer sub-line that wraps over several rows in a narrow tile"), plain);
}

// The value's size by tile width and value: 26 points while it fits the
// content (the tile less 30), else the largest smaller step that does, else
// the smallest, where it is cut. Widths here grow with the size from their
// width at 26 points, about those of the program's bold face.
TEST(Kpi, ValueSizeStepsDownWhereItWouldBeCut)
{
    struct Case {
        float tile, at26; // tile width; value width at 26 points
        float want;
        const char* what;
    };
    for (const Case& c : {
             Case{231, 140, 26, "999.9 MB/s, 1000 px at 1.0"},
             Case{183, 140, 26, "999.9 MB/s, 800 px at 1.0"},
             Case{183, 153, 26, "just fits"},
             Case{183, 154, 22, "one point too wide"},
             Case{150, 90, 26, "999 KB/s"},
             Case{150, 124, 22, "14.4 MB/s, the narrowest tile"},
             Case{150, 140, 22, "999.9 MB/s"},
             Case{150, 136, 22, "12.34 GB/s"},
             Case{150, 141.8f, 22, "22 points just fit"},
             Case{150, 152, 18, "999.99 GB/s"},
             Case{150, 173.3f, 18, "18 points just fit"},
             Case{150, 2000, 18, "a long name: the smallest, cut"},
             Case{20, 10, 18, "no room at all"},
         }) {
        const float size = traffic::ui::kpi_value_size(c.tile, [&](float s) { return c.at26 * s / 26; });
        EXPECT_FLOAT_EQ(size, c.want) << c.what << ": " << c.tile << " x " << c.at26;
    }
}

// In the program's fonts at the text sizes people use, the widest rates show
// whole in the narrowest tile (150 points), at the height of a tile whose
// value has 26 points; a value too wide even then is still cut with "…".
TEST(Kpi, RatesShowWholeInTheNarrowestTile)
{
    for (const float zoom : {1.0f, 1.25f, 1.6f}) {
        headless::Context ctx(800, 400, zoom);
        auto tile = [&](const std::string& value) {
            float h = 0;
            std::string log;
            ctx.frame([&] {
                ImGui::LogToBuffer();
                const float y = ImGui::GetCursorPosY();
                traffic::ui::kpi("Receiving now", value, "wan0", 150);
                h = ImGui::GetCursorPosY() - y;
                log = ImGui::GetCurrentContext()->LogBuffer.c_str();
                ImGui::LogFinish();
            });
            return std::pair(log, h);
        };
        const float plain = tile("0 B/s").second;
        for (const char* v : {"14.4 MB/s", "114.2 MB/s", "999.9 MB/s", "12.34 GB/s", "999.99 GB/s"}) {
            const auto [log, h] = tile(v);
            EXPECT_NE(log.find(std::string("\n") + v + "\n"), std::string::npos)
                << v << " at " << zoom << ":\n"
                << log;
            EXPECT_EQ(h, plain) << v << " at " << zoom;
        }
        const auto [log, h] = tile(std::string(40, 'W'));
        EXPECT_NE(log.find("W\u2026\n"), std::string::npos) << log;
        EXPECT_EQ(h, plain);
    }
}

} // namespace
