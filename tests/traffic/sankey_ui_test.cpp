// The Sankey painter: layout, ribbon mesh, hit test, kept selection and
// labels as tables; then headless frames that check what is painted where
// and how clicks change the kept selection.
#include "traffic/sankey_ui.h"

#include "base/i18n.h"
#include "base/text.h"
#include "kit/dashboard_ui.h"
#include "kit/headless_ui.h"
#include "support/imgui_probe.h"
#include "support/traffic_fixture.h"
#include "traffic/ui_kpi.h"

#include <gtest/gtest.h>

#include <imgui.h>

#include <cfloat>

namespace {

using traffic::sankey::Row;
using traffic::sankey_ui::Pick;

traffic::sankey::Sankey small()
{
    // Sources a (600), b (400); services https (700), dns (300); destinations x (500), y (500).
    std::vector<Row> rows = {
        {"a", "https", "x", 400}, {"a", "dns", "y", 200}, {"b", "https", "y", 300}, {"b", "dns", "x", 100}};
    return traffic::sankey::build(rows, 8, "other");
}

TEST(SankeyLayout, BarsScalesAndNarrowCanvas)
{
    // A node of 0 bytes still gets a 1.5 bar; the next bar follows 14 below its top.
    traffic::sankey::Sankey s;
    s.columns[0] = {{"big", 100, false}, {"zero", 0, false}, {"small", 10, false}};
    s.columns[1] = {{"svc", 110, false}};
    s.columns[2] = {{"dst", 110, false}};
    s.total = 110;
    auto l = traffic::sankey_ui::layout(s, 1000);
    EXPECT_FLOAT_EQ(l.x[0], 215);
    EXPECT_FLOAT_EQ(l.x[2], 775);
    EXPECT_FLOAT_EQ(l.x[1], 495);
    EXPECT_FLOAT_EQ(l.scale, (340.0f - 2 * 14) / 110);
    const auto& c0 = l.bars[0];
    EXPECT_FLOAT_EQ(c0[1].h, 0);
    EXPECT_FLOAT_EQ(c0[1].drawn_h(), 1.5f);
    EXPECT_FLOAT_EQ(c0[2].top, c0[1].top + 14);
    EXPECT_FLOAT_EQ(c0[0].top, 22); // the fullest column fills the band
    // A single node holding the total: 340 − (L − 1) × 14 high, centred.
    EXPECT_FLOAT_EQ(l.bars[1][0].h, 340 - 2 * 14);
    EXPECT_FLOAT_EQ(l.bars[1][0].top, 22 + 14);

    // Many nodes: the scale never goes below 0.
    traffic::sankey::Sankey many;
    for (int i = 0; i < 40; ++i) many.columns[0].push_back({"n" + std::to_string(i), 1, false});
    many.total = 40;
    EXPECT_EQ(traffic::sankey_ui::layout(many, 1000).scale, 0.0f);
    // A canvas narrower than the columns keeps them in order.
    l = traffic::sankey_ui::layout(s, 100);
    EXPECT_LT(l.x[0], l.x[1]);
    EXPECT_LT(l.x[1], l.x[2]);
}

// The middle column makes room for its labels before the right column's bars:
// it stays halfway while they fit, moves left when not, and keeps MIN_STAGE
// from the left column (the labels are then cut to what is left).
TEST(SankeyLayout, MiddleLabelsEndBeforeTheRightBars)
{
    const auto s = small();
    using traffic::sankey_ui::MID_LABEL_X;
    struct Case {
        float width, label, x1;
    } cases[] = {
        {1000, 80, 495},                           // wide: halfway
        {615, 80, 390 - 4 - 3 - 80 - MID_LABEL_X}, // text 1.6 in a 1000 px window: moved left
        {615, 0, 302.5f},                          // no labels: halfway
        {500, 80, 245},                            // too narrow: halfway, labels cut
        {300, 80, 235},                            // narrower than the columns: 20 apart, no room
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.label);
        const auto l = traffic::sankey_ui::layout(s, c.width, c.label);
        EXPECT_FLOAT_EQ(l.x[1], c.x1);
        EXPECT_LT(l.x[0], l.x[1]);
        EXPECT_LT(l.x[1], l.x[2]);
        const float room = traffic::sankey_ui::mid_label_room(l);
        if (room > 0) {
            EXPECT_LE(l.x[1] + MID_LABEL_X + std::min(room, c.label) + 3, l.x[2] - 4);
        }
        if (l.x[1] > l.x[0] + traffic::sankey_ui::MIN_STAGE) {
            EXPECT_GE(room, c.label);
        }
    }
}

// When the middle column is as far left as it goes and its labels still do
// not fit, the side columns move out into the room their own labels leave
// free, each by half of what is missing while it has room; labels as wide
// as the fixed room (the default) leave the columns where they were.
TEST(SankeyLayout, SideColumnsMakeRoomForTheMiddleLabels)
{
    const auto s = small();
    using traffic::sankey_ui::BAR_W;
    struct Case {
        float width, left, mid, right;
        float x0, x2; // the columns' places
    } cases[] = {
        {1000, 150, 100, 130, 215, 775}, // wide: where they were
        {550, 205, 100, 205, 215, 325},  // side labels that fill their room: cut middle labels
        {550, 150, 100, 130, 189, 351},  // text 1.6 in a 1000 px window: 26 from each side
        {550, 200, 100, 60, 210, 372},   // the left has 5: the right gives the other 47
        {550, 150, 300, 130, 160, 400},  // not enough: both as far out as their labels let them
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.left << " " << c.mid << " " << c.right);
        const auto l = traffic::sankey_ui::layout(s, c.width, c.mid, c.left, c.right);
        EXPECT_FLOAT_EQ(l.x[0], c.x0);
        EXPECT_FLOAT_EQ(l.x[2], c.x2);
        EXPECT_LT(l.x[0], l.x[1]);
        EXPECT_LT(l.x[1], l.x[2]);
        // The side labels stay on the canvas.
        EXPECT_GE(l.x[0] - 6, std::min(c.left, 205.0f) + 4);
        EXPECT_LE(l.x[2] + BAR_W + 6 + std::min(c.right, 205.0f), c.width - 4 + 0.01f);
        const float room = traffic::sankey_ui::mid_label_room(l);
        const float total = l.x[2] - l.x[0];
        if (total >= c.mid + traffic::sankey_ui::MID_LABEL_X + 7 + traffic::sankey_ui::MIN_STAGE) {
            EXPECT_GE(room + 0.01f, c.mid);
        }
    }
}

// At text size 1.6 in a window 1000 pixels wide (the traffic tab's canvas:
// the window less the central panel's margins and scroll bar and the card's
// 30 points), every middle label of the capture fixture shows its bytes,
// measured in the program's own label font.
TEST(SankeyLayout, MiddleLabelsKeepTheirBytesAtLargeText)
{
    i18n::LANG = i18n::Lang::En;
    const float zoom = 1.6f;
    headless::Context ctx{1000, 650, zoom};
    const auto views = traffic_fixture::make(12, 400, 1'700'000'000);
    ctx.frame([&] {
        const float canvas = (1000 - 2 * 16 * zoom - ImGui::GetStyle().ScrollbarSize) / zoom - 30;
        ImFont* font = dashboard_ui::font(12.0f);
        const text::Width points = [&](std::string_view t) {
            return dashboard_ui::text_size(font, t).x / zoom;
        };
        const auto l = traffic::sankey_ui::layout(views.sankey, canvas, points);
        const float room = traffic::sankey_ui::mid_label_room(l);
        ASSERT_GE(views.sankey.columns[1].size(), 3u);
        for (const auto& node : views.sankey.columns[1]) {
            const std::string shown = traffic::sankey_ui::node_label(node.name, node.bytes, room, points);
            EXPECT_EQ(shown, traffic::sankey_ui::node_label(node.name, node.bytes)) << "room " << room;
        }
        // The side labels stay whole on the canvas.
        for (const auto& node : views.sankey.columns[0])
            EXPECT_LE(points(traffic::sankey_ui::node_label(node.name, node.bytes)) + 6, l.x[0]) << node.name;
        for (const auto& node : views.sankey.columns[2])
            EXPECT_LE(l.x[2] + traffic::sankey_ui::BAR_W + 6 +
                          points(traffic::sankey_ui::node_label(node.name, node.bytes)),
                      canvas)
                << node.name;
    });
}

TEST(SankeyRibbon, MeshAndTopEdge)
{
    const auto r = traffic::sankey_ui::ribbon(ImVec2(10, 20), ImVec2(110, 80), 6, IM_COL32(1, 2, 3, 4));
    EXPECT_EQ(r.top.front().x, 10);
    EXPECT_EQ(r.top.front().y, 20);
    EXPECT_FLOAT_EQ(r.top.back().x, 110);
    EXPECT_FLOAT_EQ(r.top.back().y, 80);
    EXPECT_FLOAT_EQ(r.top[12].x, 60); // the curve is symmetric about its middle
    EXPECT_FLOAT_EQ(r.top[12].y, 50);
    ASSERT_EQ(r.vertices.size(), 50u);
    for (std::size_t k = 0; k < 25; ++k) EXPECT_FLOAT_EQ(r.vertices[2 * k + 1].y, r.vertices[2 * k].y + 6);
    ASSERT_EQ(r.indices.size(), 24u * 6);
    const std::vector<std::uint16_t> first(r.indices.begin(), r.indices.begin() + 6);
    EXPECT_EQ(first, (std::vector<std::uint16_t>{0, 1, 2, 1, 3, 2}));
    for (auto i : r.indices) EXPECT_LT(i, 50);
}

TEST(SankeyHit, BarsFirstThenRibbonsWithAMinimumThickness)
{
    const auto s = small();
    const auto l = traffic::sankey_ui::layout(s, 1000);
    traffic::sankey_ui::RibbonRecord thin{
        0, 0, 1, traffic::sankey_ui::ribbon(ImVec2(225, 100), ImVec2(495, 100), 1, 0).top, 1};
    const std::vector<traffic::sankey_ui::RibbonRecord> recs = {thin};
    struct Case {
        float x, y;
        std::optional<Pick> want;
    } cases[] = {
        {215 + 5, l.bars[0][0].top + 1, Pick::node(0, 0)},
        {215 - 4, l.bars[0][0].top - 3, Pick::node(0, 0)}, // grown 4 left, 3 up
        {215 - 5, l.bars[0][0].top + 1, std::nullopt},
        {l.x[2] + 14, l.bars[2][1].top + 2, Pick::node(2, 1)},
        {360, 100.5f, Pick::link(0, 0, 1)},
        {360, 102.9f, Pick::link(0, 0, 1)}, // thinner than 3: still hit 3 below its top
        {360, 103.2f, std::nullopt},
        {360, 99.5f, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(traffic::sankey_ui::hit(l, recs, c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(SankeyPick, KeepsClicksAndLabels)
{
    const traffic::sankey::Path p{1, 2, 3};
    EXPECT_TRUE(Pick::node(1, 2).keeps(p));
    EXPECT_FALSE(Pick::node(1, 3).keeps(p));
    EXPECT_TRUE(Pick::link(1, 2, 3).keeps(p));
    EXPECT_FALSE(Pick::link(0, 1, 3).keeps(p));
    EXPECT_FALSE(Pick::link(2, 3, 0).keeps(p)); // never stored; keeps nothing
    EXPECT_FALSE(Pick::node(7, 1).keeps(p));

    using traffic::sankey_ui::after_click;
    const auto ribbon = Pick::link(0, 1, 2), node = Pick::node(1, 0);
    EXPECT_EQ(after_click(ribbon, ribbon), std::nullopt);
    EXPECT_EQ(after_click(ribbon, node), node);
    EXPECT_EQ(after_click(ribbon, std::nullopt), std::nullopt);
    EXPECT_EQ(after_click(std::nullopt, node), node);

    using traffic::sankey_ui::node_label;
    EXPECT_EQ(node_label("12345678901234567890", 5), "12345678901234567890 \u00b7 5 B");
    EXPECT_EQ(node_label("123456789012345678901", 5), "1234567890123456789\u2026 \u00b7 5 B");
    // Characters, not bytes: 21 umlauts are cut after 19 of them.
    std::string umlauts;
    for (int i = 0; i < 21; ++i) umlauts += "\u00e4";
    EXPECT_EQ(node_label(umlauts, 0), umlauts.substr(0, 38) + "\u2026 \u00b7 0 B");
}

// A label cut to a room keeps its bytes: the name gives way first.
TEST(SankeyPick, LabelsCutToTheirRoomKeepTheBytes)
{
    using traffic::sankey_ui::node_label;
    const auto width = [](std::string_view t) { return static_cast<float>(text::chars(t)); };
    struct Case {
        const char* name;
        float room;
        std::string want;
    } cases[] = {
        {"ICMP", 12, "ICMP \u00b7 5 B"},                                       // fits whole
        {"https", 10, "htt\u2026 \u00b7 5 B"},                                 // the name cut
        {"123456789012345678901", 30, "1234567890123456789\u2026 \u00b7 5 B"}, // the 20-character rule first
        {"https", 6, "https\u2026"},                                           // not even the bytes fit
        {"https", 0, "\u2026"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(node_label(c.name, 5, c.room, width), c.want) << c.name << " " << c.room;
}

// ---- headless frames ----------------------------------------------------------

struct Box {
    float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
    int n = 0;
};

// The bounding box of every vertex of one colour in the frame's draw lists.
Box box_of(ImU32 colour)
{
    Box b;
    const ImDrawData* d = ImGui::GetDrawData();
    for (int l = 0; l < d->CmdListsCount; ++l)
        for (const ImDrawVert& v : d->CmdLists[l]->VtxBuffer)
            if (v.col == colour) {
                b.x0 = std::min(b.x0, v.pos.x), b.y0 = std::min(b.y0, v.pos.y);
                b.x1 = std::max(b.x1, v.pos.x), b.y1 = std::max(b.y1, v.pos.y);
                ++b.n;
            }
    return b;
}

struct Frame {
    headless::Context ctx{1000, 600};
    ImVec2 origin;

    void draw(const traffic::sankey::Sankey& s, std::optional<Pick>& kept, ImVec2 mouse = {-1, -1},
              bool down = false)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ctx.frame([&] {
            origin = ImGui::GetCursorScreenPos();
            traffic::sankey_ui::show(s, kept, {"Sources", "Services", "Destinations"});
        });
    }
    // A click: a frame with the button down, then one with it up.
    void click(const traffic::sankey::Sankey& s, std::optional<Pick>& kept, ImVec2 at)
    {
        draw(s, kept, at, false);
        draw(s, kept, at, true);
        draw(s, kept, at, false);
    }
};

TEST(SankeyShow, PaintsBarsAndRibbonsWhereTheLayoutSays)
{
    i18n::LANG = i18n::Lang::En;
    Frame f;
    const auto s = small();
    std::optional<Pick> kept;
    f.draw(s, kept);
    const float w = ImGui::GetDrawData()->DisplaySize.x; // whole width minus the window's padding
    const auto l = traffic::sankey_ui::layout(s, 1000 - 2 * (f.origin.x));
    (void)w;
    // Bars: grey, nothing highlighted; the first column's top bar where the layout puts it.
    const Box bars = box_of(IM_COL32(107, 106, 101, 255));
    EXPECT_NEAR(bars.x0, f.origin.x + l.x[0], 0.6); // the fringe of anti-aliased corners
    EXPECT_NEAR(bars.x1, f.origin.x + l.x[2] + 10, 0.6);
    EXPECT_NEAR(bars.y0, f.origin.y + 22, 0.6);
    EXPECT_EQ(box_of(traffic::ui::at_percent(IM_COL32(42, 120, 214, 255), 70)).n, 0);
    // Base ribbons in straight alpha: rgb(135, 135, 129) at alpha 85, four per stage.
    const Box base = box_of(traffic::ui::from_premultiplied(45, 45, 43, 85));
    EXPECT_EQ(base.n, 8 * 50);
    EXPECT_NEAR(base.x0, f.origin.x + l.x[0] + 10, 0.01);
    EXPECT_NEAR(base.x1, f.origin.x + l.x[2], 0.01);

    // Empty data: nothing allocated, the kept selection untouched.
    kept = Pick::node(0, 0);
    f.draw(traffic::sankey::Sankey{}, kept);
    EXPECT_EQ(box_of(IM_COL32(107, 106, 101, 255)).n, 0);
    EXPECT_EQ(box_of(IM_COL32(82, 81, 78, 255)).n, 0); // no headers
    EXPECT_EQ(kept, Pick::node(0, 0));
}

TEST(SankeyShow, HoverHighlightsAndClicksKeep)
{
    Frame f;
    const auto s = small();
    std::optional<Pick> kept;
    f.draw(s, kept);
    const auto l = traffic::sankey_ui::layout(s, 1000 - 2 * f.origin.x);
    const ImVec2 bar_a(f.origin.x + l.x[0] + 5, f.origin.y + l.bars[0][0].top + 5); // source "a"
    const ImU32 blue = IM_COL32(42, 120, 214, 255);
    const ImU32 lit = traffic::ui::at_percent(blue, 70);

    // Hovering source a: its bar, the services and destinations of its paths in blue.
    f.draw(s, kept, bar_a);
    const Box hl = box_of(lit);
    EXPECT_GT(hl.n, 0);
    EXPECT_NEAR(hl.x0, f.origin.x + l.x[0] + 10, 0.01);
    EXPECT_EQ(kept, std::nullopt);

    f.click(s, kept, bar_a);
    EXPECT_EQ(kept, Pick::node(0, 0));
    // Away from the canvas the kept node stays highlighted.
    f.draw(s, kept, ImVec2(5, 590));
    EXPECT_GT(box_of(lit).n, 0);
    // The same node again clears it; empty canvas clears too.
    f.click(s, kept, bar_a);
    EXPECT_EQ(kept, std::nullopt);
    f.click(s, kept, bar_a);
    f.click(s, kept, ImVec2(f.origin.x + 20, f.origin.y + 360));
    EXPECT_EQ(kept, std::nullopt);
    f.draw(s, kept, ImVec2(5, 590));
    EXPECT_EQ(box_of(lit).n, 0);
    EXPECT_EQ(box_of(blue).n, 0);
}

// At text size 1.6 in a window 1000 pixels wide the middle labels (on their
// light backgrounds) end before the right column's bars, which would
// otherwise paint over them.
TEST(SankeyShow, MiddleLabelsClearTheRightBarsAtLargeText)
{
    headless::Context ctx(1000, 800, 1.6f);
    std::vector<Row> rows = {{"laptop", "ICMP", "router.example", 29000},
                             {"laptop", "https", "cdn.example", 900000},
                             {"phone", "dns", "resolver.example", 4000}};
    const auto s = traffic::sankey::build(rows, 8, "other");
    std::optional<Pick> kept;
    ctx.frame([&] { traffic::sankey_ui::show(s, kept, {"Sources", "Services", "Destinations"}); });
    const Box back = box_of(traffic::ui::from_premultiplied(230, 230, 230, 230));
    ASSERT_GT(back.n, 0);
    float right_bars = FLT_MAX; // the left edge of the right column's bars
    const ImDrawData* d = ImGui::GetDrawData();
    for (int n = 0; n < d->CmdListsCount; ++n)
        for (const ImDrawVert& v : d->CmdLists[n]->VtxBuffer)
            if (v.col == IM_COL32(107, 106, 101, 255) && v.pos.x > back.x1 - 200 && v.pos.x > back.x0)
                right_bars = std::min(right_bars, v.pos.x);
    ASSERT_LT(right_bars, FLT_MAX);
    EXPECT_LT(back.x1, right_bars) << "a middle label runs under the right column's bars";
}

// Drawn as the traffic tab draws it at text size 1.6 in a window 1000 pixels
// wide (the canvas as in SankeyLayout.MiddleLabelsKeepTheirBytesAtLargeText),
// where the side columns must move out for the middle labels: each middle
// label's light background is as wide as its whole label, name and bytes.
TEST(SankeyShow, MiddleLabelsKeepTheirBytesAtLargeText)
{
    i18n::LANG = i18n::Lang::En;
    const float zoom = 1.6f;
    headless::Context ctx(1000, 900, zoom);
    const auto views = traffic_fixture::make(12, 400, 1'700'000'000);
    const auto& s = views.sankey;
    ASSERT_GE(s.columns[1].size(), 3u);
    std::optional<Pick> kept;
    std::vector<float> whole; // each middle label's whole text, pixels wide
    ctx.frame([&] {
        const float canvas = (1000 - 2 * 16 * zoom - ImGui::GetStyle().ScrollbarSize) / zoom - 30;
        ImFont* font = dashboard_ui::font(12.0f);
        float widest = 0;
        for (const auto& node : s.columns[1]) {
            whole.push_back(
                dashboard_ui::text_size(font, traffic::sankey_ui::node_label(node.name, node.bytes)).x);
            widest = std::max(widest, whole.back() / zoom);
        }
        // With the side columns where they stand, the labels would be cut.
        EXPECT_LT(traffic::sankey_ui::mid_label_room(traffic::sankey_ui::layout(s, canvas, widest)), widest);
        // A child without border or padding: the canvas takes its whole width.
        ImGui::BeginChild("card", ImVec2(canvas * zoom, 700), false, ImGuiWindowFlags_NoScrollbar);
        traffic::sankey_ui::show(s, kept, {"Sources", "Services", "Destinations"});
        ImGui::EndChild();
    });
    // The backgrounds in drawing order (one per middle node, top to bottom):
    // each a run of vertices in the background's colour, with the
    // transparent fringe of its smoothed edge.
    const ImU32 back = traffic::ui::from_premultiplied(230, 230, 230, 230);
    std::vector<Box> boxes;
    const ImDrawData* d = ImGui::GetDrawData();
    for (int n = 0; n < d->CmdListsCount; ++n) {
        bool in_run = false;
        for (const ImDrawVert& v : d->CmdLists[n]->VtxBuffer) {
            if (v.col == back) {
                if (!in_run) boxes.emplace_back();
                in_run = true;
                Box& b = boxes.back();
                b.x0 = std::min(b.x0, v.pos.x), b.x1 = std::max(b.x1, v.pos.x);
                ++b.n;
            } else if (v.col != (back & ~IM_COL32_A_MASK)) {
                in_run = false;
            }
        }
    }
    ASSERT_EQ(boxes.size(), whole.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        // 3 points beyond the text on each side, the smoothed edge half a
        // pixel inside; a cut label loses at least " · 1 KB".
        EXPECT_NEAR(boxes[i].x1 - boxes[i].x0, whole[i] + 6 * zoom - 1, 1.5f)
            << s.columns[1][i].name << ": its label is cut";
    }
}

// A node with a very long name near the right edge: its tooltip wraps and
// stays inside the window.
TEST(SankeyShow, TooltipsStayInsideTheWindow)
{
    Frame f;
    std::vector<Row> rows = {{"a", "https", std::string(400, 'd') + ".example", 400}, {"b", "dns", "y", 300}};
    const auto s = traffic::sankey::build(rows, 8, "other");
    std::optional<Pick> kept;
    f.draw(s, kept);
    const auto l = traffic::sankey_ui::layout(s, 1000 - 2 * f.origin.x);
    const ImVec2 bar(f.origin.x + l.x[2] + 5, f.origin.y + l.bars[2][0].top + 5);
    for (int i = 0; i < 3; ++i) f.draw(s, kept, bar);
    const ImGuiWindow* tip = probe::Driver::tooltip();
    ASSERT_NE(tip, nullptr);
    EXPECT_GE(tip->Pos.x, 0);
    EXPECT_LE(tip->Pos.x + tip->Size.x, ImGui::GetIO().DisplaySize.x);
}

} // namespace
