// The results table without a window: header clicks (flip the sorted
// column's direction, or sort by another column ascending) and row clicks
// (select the row's address), at zoom 1; the whole tab in a narrow window at
// large text sizes: the controls wrap instead of running off the edge, and
// the vendor column keeps its width with the table scrolling sideways; the
// empty body's text during a sweep.
#include "base/i18n.h"
#include "kit/headless_ui.h"
#include "scanner/scan.h"
#include "scanner/scan_table.h"
#include "support/temp_home.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

namespace {

scan::Row row(std::uint32_t octet)
{
    scan::Row r;
    r.ip = 0x0A000000u | octet;
    r.ping = std::to_string(octet) + " ms";
    r.ttl = "64";
    r.hostname = r.ports = r.mac = r.vendor = "[n/a]";
    r.alive = true;
    return r;
}

class TableClicks : public ::testing::Test {
protected:
    // One frame of the table with the pointer at (x, y), pressed or not.
    void frame(float x, float y, bool down)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = down;
        ui.frame([&] {
            scan_table::refresh(view, results, sort_col, ascending, false);
            scan::Scanner::results_table(view, sort_col, ascending, selected, unknown);
        });
    }
    void click(float x, float y)
    {
        frame(x, y, false);
        frame(x, y, true);
        frame(x, y, false);
    }
    // The middle of column c: 8 points of window padding, then each column's
    // width with 6 points of cell padding on each side and a 1-point border.
    static float column_mid(int c)
    {
        const float widths[] = {24, 130, 80, 50, 220, 160, 150};
        float x = 8.0f;
        for (int i = 0; i < c; ++i) x += widths[i] + 12.0f + 1.0f;
        return x + 6.0f + 10.0f;
    }

    headless::Context ui{1200, 600, 1.0f};
    scan::Results results;
    scan::TableView view;
    std::size_t sort_col = 1;
    bool ascending = true;
    std::optional<scan::Ipv4> selected;
    std::set<std::string> unknown;
    static constexpr float HEADER_Y = 8.0f + 13.0f; // the middle of the 26-point header row
};

// Without rows the body tells how to start a sweep, but not while one runs:
// then it says that it scans (the one text drawn, found by its width).
TEST_F(TableClicks, EmptyBodyDuringASweepSaysItScans)
{
    i18n::LANG = i18n::Lang::En;
    for (const bool sweeping : {false, true}) {
        float drawn = 0, expected = 0;
        ui.frame([&] {
            scan::Scanner::results_table(view, sort_col, ascending, selected, unknown, sweeping);
            drawn = ImGui::GetItemRectSize().x;
            expected = ImGui::CalcTextSize(sweeping ? "Scanning…" : "Enter an IP range and click ▶ Start.").x;
        });
        EXPECT_FLOAT_EQ(drawn, expected) << sweeping;
    }
}

TEST_F(TableClicks, HeaderFlipsOrChoosesAColumn)
{
    results.list->rows = {row(3), row(1), row(2)};
    click(column_mid(1), HEADER_Y); // the sorted column: direction flips
    EXPECT_EQ(sort_col, 1u);
    EXPECT_FALSE(ascending);
    click(column_mid(1), HEADER_Y);
    EXPECT_TRUE(ascending);
    click(column_mid(2), HEADER_Y); // another column: ascending
    EXPECT_EQ(sort_col, 2u);
    EXPECT_TRUE(ascending);
    click(column_mid(0), HEADER_Y); // the status column
    EXPECT_EQ(sort_col, 0u);
    frame(0, 0, false);
    EXPECT_EQ(view.sort_col, 0u); // the next frame sorts by the new choice
}

TEST_F(TableClicks, RowClickSelectsItsAddress)
{
    results.list->rows = {row(30), row(10), row(20)};
    ascending = false; // rows shown .30, .20, .10
    const float body = 8.0f + 26.0f;
    click(column_mid(4), body + 20.0f * 1.5f); // the second row
    ASSERT_TRUE(selected);
    EXPECT_EQ(*selected, 0x0A000000u | 20u);
    click(column_mid(6), body + 20.0f * 0.5f); // anywhere in the row
    EXPECT_EQ(*selected, 0x0A000000u | 30u);
    click(column_mid(4), body + 20.0f * 10.5f); // below the rows: nothing clears it
    EXPECT_EQ(*selected, 0x0A000000u | 30u);
}

// The tab in the central area of a 1000 × 650 window (the window less its
// 8-point margins), German, at the larger text sizes, with a row whose vendor
// name is long.
struct Narrow {
    float zoom;
    i18n::Lang lang;
};
class NarrowTab : public ::testing::TestWithParam<Narrow> {};

TEST_P(NarrowTab, ControlsWrapAndTheVendorColumnKeepsItsWidth)
{
    testsupport::TempHome home;
    const i18n::Lang old = i18n::LANG.load();
    i18n::LANG = GetParam().lang;
    const float z = GetParam().zoom;
    headless::Context ui{1000.0f - 16.0f, 600, z};
    scan::Scanner s;
    s.mac_blocked = false;
    scan::Row r = row(7);
    r.vendor = "Hon Hai Precision Ind. Co.,Ltd.";
    s.results.list->rows = {r};
    float right = 0, content_right = 0, vendor_w = 0, inner_w = 0, outer_w = 0;
    for (int i = 0; i < 3; ++i) { // the table takes its widths over a frame or two
        ui.frame([&] {
            ImGuiWindow* w = ImGui::GetCurrentWindow();
            s.ui();
            right = w->ContentRegionRect.Max.x;
            content_right = w->DC.CursorMaxPos.x;
        });
    }
    // The table lives in the results child; find it by its id there.
    ui.frame([&] {
        s.ui();
        for (int i = 0; i < ImGui::GetCurrentContext()->Tables.GetMapSize(); ++i) {
            ImGuiTable* t = ImGui::GetCurrentContext()->Tables.TryGetMapData(i);
            if (t == nullptr || t->ColumnsCount != 8) continue;
            vendor_w = t->Columns[7].WidthGiven;
            inner_w = t->InnerWidth;
            outer_w = t->OuterRect.GetWidth();
        }
    });
    i18n::LANG = old;
    EXPECT_LE(content_right, right + 0.5f) << "a control runs past the right edge";
    EXPECT_GE(vendor_w, 150.0f * z - 0.5f);
    EXPECT_GT(inner_w, outer_w) << "no sideways scrolling";
}

INSTANTIATE_TEST_SUITE_P(Sizes, NarrowTab,
                         ::testing::Values(Narrow{1.25f, i18n::Lang::De}, Narrow{1.6f, i18n::Lang::De},
                                           Narrow{1.6f, i18n::Lang::En}),
                         [](const ::testing::TestParamInfo<Narrow>& i) {
                             return std::string(i.param.lang == i18n::Lang::De ? "de" : "en") + "_" +
                                    std::to_string(static_cast<int>(i.param.zoom * 100));
                         });

} // namespace
