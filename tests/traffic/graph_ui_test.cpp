// The connection map: slots, angles, peer boxes, switch places and parent
// chains, volumes, insets, labels and clicks as tables; then headless frames
// that check what is painted where for a small graph.
#include "traffic/graph_ui.h"

#include "base/i18n.h"
#include "kit/headless_ui.h"
#include "support/imgui_probe.h"
#include "support/snmp_print.h"
#include "traffic/ui_kpi.h"

#include <gtest/gtest.h>

#include <imgui.h>

#include <cfloat>
#include <cmath>

namespace {

using traffic::graph::Graph;
using traffic::graph::Ip;
using traffic::graph_ui::Topo;
using traffic::topology::SwitchInfo;

Ip v4(std::uint8_t d)
{
    return Ip::v4(0xC0A80100u | d);
}

Graph devices(std::size_t n)
{
    Graph g;
    for (std::size_t i = 0; i < n; ++i) {
        traffic::graph::Device d;
        d.label = "d" + std::to_string(i);
        d.ip = v4(static_cast<std::uint8_t>(10 + i));
        g.devices.push_back(d);
    }
    return g;
}

TEST(MapLayout, SlotsAnglesAndBoxes)
{
    // The own device at index 0 of five moves to the middle.
    auto g = devices(5);
    g.devices[0].own = true;
    EXPECT_EQ(traffic::graph_ui::slots(g, nullptr), (std::vector<std::size_t>{2, 0, 1, 3, 4}));
    // With topology: by switch, unplaced last, ties by index; a stale index counts as unplaced.
    const std::vector<SwitchInfo> sw(2);
    Topo t;
    t.switches = sw;
    t.device_ports = {std::pair<std::uint64_t, std::string>{1, "p1"}, std::nullopt,
                      std::pair<std::uint64_t, std::string>{0, "p2"},
                      std::pair<std::uint64_t, std::string>{7, "x"}};
    EXPECT_EQ(traffic::graph_ui::slots(g, &t), (std::vector<std::size_t>{1, 2, 0, 3, 4}));
    // An empty switch list is no topology.
    Topo none;
    none.device_ports = t.device_ports;
    EXPECT_EQ(traffic::graph_ui::slots(g, &none), traffic::graph_ui::slots(g, nullptr));

    EXPECT_FLOAT_EQ(traffic::graph_ui::device_angle(0, 1), 90);
    EXPECT_FLOAT_EQ(traffic::graph_ui::device_angle(0, 5), 160);
    EXPECT_FLOAT_EQ(traffic::graph_ui::device_angle(4, 5), 20);

    struct Case {
        float width;
        std::size_t m;
        float want;
    } boxes[] = {{1000, 0, 150}, {1000, 8, 111.25f}, {300, 9, 20}, {100, 30, 0}, {10, 1, 0}};
    for (const auto& c : boxes)
        EXPECT_FLOAT_EQ(traffic::graph_ui::peer_box_width(c.width, c.m), c.want) << c.m;

    // One device sits straight below the router, 220 lower.
    const auto l = traffic::graph_ui::layout(devices(1), nullptr, 800);
    EXPECT_FLOAT_EQ(l.device[0].x, 400);
    EXPECT_FLOAT_EQ(l.device[0].y, 150 + 220);
    EXPECT_FLOAT_EQ(l.radius[0], 5); // no traffic: the smallest disc
}

TEST(MapLayout, SwitchesChainsAndVolumes)
{
    // Three switches: 0 under the router, 1 under 0, 2 without devices; a
    // device on switch 1 with 400 bytes to the router.
    std::vector<SwitchInfo> sw(3);
    sw[1].parent = 0;
    auto g = devices(2);
    g.router[0] = 400;
    g.device_peer[{1, 0}] = 100;
    g.peers.push_back({"peer", 100, false});
    Topo t;
    t.switches = sw;
    t.device_ports = {std::pair<std::uint64_t, std::string>{1, "p"}, std::nullopt};
    const auto l = traffic::graph_ui::layout(g, &t, 1000);
    const float rx = 420, a2 = 160 - 2.5f * 140 / 3;
    EXPECT_NEAR(l.switches[2].x, 500 + 0.55f * rx * std::cos(a2 * 3.14159265f / 180), 1e-2);
    EXPECT_NEAR(l.switches[2].y, 150 + 110 * std::sin(a2 * 3.14159265f / 180), 1e-2);
    EXPECT_NEAR(l.switches[1].x, 500 + 0.55f * rx * std::cos(l.angle[0] * 3.14159265f / 180), 1e-2);

    auto v = traffic::graph_ui::volumes(g, &t, std::nullopt);
    EXPECT_EQ(v.device, (std::vector<std::uint64_t>{400, 100}));
    EXPECT_EQ(v.sw, (std::vector<std::uint64_t>{400, 400, 0}));
    EXPECT_EQ(v.edge_max, 400u);
    // With device 1 highlighted only it counts, and its peer volume is its own.
    v = traffic::graph_ui::volumes(g, &t, 1);
    EXPECT_EQ(v.sw, (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_EQ(v.peer, (std::vector<std::uint64_t>{100}));
    v = traffic::graph_ui::volumes(g, &t, 0);
    EXPECT_EQ(v.peer, (std::vector<std::uint64_t>{0}));

    // Two devices on one leaf switch sum beyond edge_max: a line wider than 8.
    g.router[1] = 400;
    t.device_ports[1] = std::pair<std::uint64_t, std::string>{1, "q"};
    v = traffic::graph_ui::volumes(g, &t, std::nullopt);
    EXPECT_EQ(v.sw[1], 900u);
    EXPECT_GT(traffic::graph_ui::line_width(v.sw[1], v.edge_max), 8.0f);

    // A cycle of parents ends; a parent naming itself or nothing listed hangs below the router.
    sw[0].parent = 1;
    EXPECT_EQ(traffic::graph_ui::chain(sw, 1), (std::vector<std::size_t>{1, 0}));
    sw[2].parent = 2;
    EXPECT_EQ(traffic::graph_ui::parent_of(sw, 2), std::nullopt);
    sw[2].parent = 9;
    EXPECT_EQ(traffic::graph_ui::parent_of(sw, 2), std::nullopt);
    t.switches = sw;
    v = traffic::graph_ui::volumes(g, &t, std::nullopt); // terminates
    EXPECT_EQ(v.sw[0], 900u);
}

TEST(MapGeometry, InsetsWidthsAndLabels)
{
    const auto seg = traffic::graph_ui::inset(ImVec2(0, 0), ImVec2(100, 0), 10, 16);
    ASSERT_TRUE(seg);
    EXPECT_FLOAT_EQ(seg->min.x, 10);
    EXPECT_FLOAT_EQ(seg->max.x, 84);
    EXPECT_FALSE(traffic::graph_ui::inset(ImVec2(0, 0), ImVec2(20, 0), 10, 10)); // insets meet
    EXPECT_FALSE(traffic::graph_ui::inset(ImVec2(5, 5), ImVec2(5, 5), 0, 0));
    EXPECT_FLOAT_EQ(traffic::graph_ui::line_width(0, 0), 1);
    EXPECT_FLOAT_EQ(traffic::graph_ui::line_width(100, 100), 8);
    EXPECT_FLOAT_EQ(traffic::graph_ui::device_radius(25, 100), 10.5f);

    using traffic::graph_ui::shorten;
    EXPECT_EQ(shorten("abcdefghijklmnopqrst", 18), "abcdefghijklmnopq\u2026");
    EXPECT_EQ(shorten("abcdefghijklmnopqr", 18), "abcdefghijklmnopqr");
    EXPECT_EQ(shorten("\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc", 4), "\u00fc\u00fc\u00fc\u2026");
    EXPECT_EQ(shorten("\u00fc\u00fc\u00fc\u00fc", 4), "\u00fc\u00fc\u00fc\u00fc");
}

TEST(MapClicks, DevicesToggleTheGroupNodeDoesNothing)
{
    auto g = devices(2);
    g.devices.push_back({"+3 more", 0, 0, 3, false, std::nullopt});
    using traffic::graph_ui::Target;
    const Target d0{Target::Kind::Device, 0}, d1{Target::Kind::Device, 1}, grp{Target::Kind::Device, 2},
        peer{Target::Kind::Peer, 0};
    using traffic::graph_ui::after_click;
    EXPECT_EQ(after_click(g, std::nullopt, d0), v4(10));
    EXPECT_EQ(after_click(g, v4(10), d0), std::nullopt);
    EXPECT_EQ(after_click(g, v4(10), d1), v4(11));
    EXPECT_EQ(after_click(g, v4(10), grp), v4(10));
    EXPECT_EQ(after_click(g, std::nullopt, grp), std::nullopt);
    EXPECT_EQ(after_click(g, v4(10), peer), v4(10));
    EXPECT_EQ(after_click(g, v4(10), std::nullopt), v4(10));
    // Labels are not unique: the highlight follows the address.
    g.devices[1].label = g.devices[0].label;
    EXPECT_EQ(traffic::graph_ui::highlight_index(g, v4(11)), 1u);
}

// ---- headless frames ----------------------------------------------------------

struct Box {
    float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
    int n = 0;
    float cx() const { return (x0 + x1) / 2; }
    float cy() const { return (y0 + y1) / 2; }
};

// The bounding box of the vertices of one colour, within a region (pixels).
Box box_in(ImU32 colour, ImVec2 lo = {-FLT_MAX, -FLT_MAX}, ImVec2 hi = {FLT_MAX, FLT_MAX})
{
    Box b;
    const ImDrawData* d = ImGui::GetDrawData();
    for (int l = 0; l < d->CmdListsCount; ++l)
        for (const ImDrawVert& v : d->CmdLists[l]->VtxBuffer)
            if (v.col == colour && v.pos.x >= lo.x && v.pos.x <= hi.x && v.pos.y >= lo.y && v.pos.y <= hi.y) {
                b.x0 = std::min(b.x0, v.pos.x), b.y0 = std::min(b.y0, v.pos.y);
                b.x1 = std::max(b.x1, v.pos.x), b.y1 = std::max(b.y1, v.pos.y);
                ++b.n;
            }
    return b;
}

// Around a point: a square of half-side r.
Box box_near(ImU32 colour, ImVec2 at, float r)
{
    return box_in(colour, ImVec2(at.x - r, at.y - r), ImVec2(at.x + r, at.y + r));
}

constexpr ImU32 BLUE = IM_COL32(42, 120, 214, 255), ORANGE = IM_COL32(235, 104, 52, 255),
                GREY = IM_COL32(82, 81, 78, 255), GREEN = IM_COL32(29, 158, 117, 255);

// Two devices (the first with 1000 bytes to a peer, the second 500 to the
// router), 250 bytes between them, one peer.
Graph small()
{
    auto g = devices(2);
    g.devices[0].bytes_in = 1000;
    g.devices[1].bytes_in = 500;
    g.peers.push_back({"example.org", 1000, false});
    g.device_peer[{0, 0}] = 1000;
    g.router[1] = 500;
    g.device_device[{0, 1}] = 250;
    return g;
}

struct Frame {
    headless::Context ctx{1000, 700};
    ImVec2 origin;
    float width = 0;

    void draw(const Graph& g, std::optional<Ip>& highlight, const Topo* topo = nullptr,
              ImVec2 mouse = {-1, -1}, bool down = false)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ctx.frame([&] {
            origin = ImGui::GetCursorScreenPos();
            width = ImGui::GetContentRegionAvail().x;
            traffic::graph_ui::show(g, "Router 192.168.1.1", highlight, nullptr, std::nullopt, topo);
        });
    }
    void click(const Graph& g, std::optional<Ip>& highlight, ImVec2 at)
    {
        draw(g, highlight, nullptr, at, false);
        draw(g, highlight, nullptr, at, true);
        draw(g, highlight, nullptr, at, false);
    }
};

TEST(MapShow, PaintsRouterDevicesPeersAndLines)
{
    i18n::LANG = i18n::Lang::En;
    Frame f;
    std::optional<Ip> hl;
    const auto g = small();
    f.draw(g, hl);
    const auto l = traffic::graph_ui::layout(g, nullptr, f.width);
    auto P = [&](ImVec2 p) { return ImVec2(f.origin.x + p.x, f.origin.y + p.y); };
    // The router disc, radius 16, at (cx, 150).
    const Box router = box_near(GREY, P(l.router), 20);
    EXPECT_NEAR(router.cx(), P(l.router).x, 0.5);
    EXPECT_NEAR(router.cy(), P(l.router).y, 0.5);
    EXPECT_NEAR(router.x1 - router.x0, 32, 1.5);
    // Device discs in blue at their arc places, the larger one with the larger radius.
    EXPECT_GT(l.radius[0], l.radius[1]);
    for (std::size_t i = 0; i < 2; ++i) {
        const Box disc = box_near(BLUE, P(l.device[i]), l.radius[i] + 0.6f);
        EXPECT_NEAR(disc.cx(), P(l.device[i]).x, 0.5) << i;
        EXPECT_NEAR(disc.y1 - disc.y0, 2 * l.radius[i], 1.5) << i;
    }
    // The LAN curve in orange between the two devices, bent up towards the router.
    const Box lan = box_in(ORANGE, f.origin, P(ImVec2(f.width, 410)));
    EXPECT_GT(lan.n, 0);
    EXPECT_GT(lan.x0, P(l.device[0]).x - 10);
    EXPECT_LT(lan.x1, P(l.device[1]).x + 10);
    EXPECT_LT(lan.y0, std::min(P(l.device[0]).y, P(l.device[1]).y));
    // The peer line in blue at 85 % from the router up to its box.
    const Box up = box_in(traffic::ui::at_percent(BLUE, 85));
    EXPECT_NEAR(up.y0, P(ImVec2(0, 60)).y, 1.0);
    EXPECT_NEAR(up.y1, P(ImVec2(0, 150 - 16)).y, 5.0);
    EXPECT_EQ(box_in(traffic::ui::at_percent(BLUE, 15)).n, 0);
    EXPECT_EQ(box_in(GREEN).n, 0); // no topology: no switches
}

TEST(MapShow, ClickHighlightsByAddressAndDims)
{
    Frame f;
    std::optional<Ip> hl;
    auto g = small();
    g.devices.push_back({"solo", 10, 0, 1, false, v4(99)}); // talks to nobody
    g.devices.push_back({"+3 more", 5, 0, 3, false, std::nullopt});
    f.draw(g, hl);
    const auto l = traffic::graph_ui::layout(g, nullptr, f.width);
    auto at = [&](std::size_t i) { return ImVec2(f.origin.x + l.device[i].x, f.origin.y + l.device[i].y); };

    f.click(g, hl, at(3)); // the group node: nothing
    EXPECT_EQ(hl, std::nullopt);
    f.click(g, hl, at(1));
    EXPECT_EQ(hl, v4(11));
    f.draw(g, hl);
    // Device 0 talks to device 1 over the LAN: it keeps its colour; "solo" is dimmed.
    EXPECT_GT(box_in(traffic::ui::at_percent(BLUE, 15)).n, 0);
    const Box ring = box_near(IM_COL32(11, 11, 11, 255), at(1), l.radius[1] + 2);
    EXPECT_NEAR(ring.cx(), at(1).x, 0.5); // the dark ring of the highlighted device
    EXPECT_EQ(box_near(IM_COL32(11, 11, 11, 255), at(0), l.radius[0] + 2).n, 0);

    // The peer it never talked to gets the faint outline and "0 B".
    EXPECT_GT(box_in(traffic::ui::from_premultiplied(102, 102, 99, 114)).n, 0);
    f.click(g, hl, at(1));
    EXPECT_EQ(hl, std::nullopt);

    // A highlighted address that no device has any more is cleared at once.
    hl = v4(200);
    f.draw(g, hl);
    EXPECT_EQ(hl, std::nullopt);
    EXPECT_EQ(box_in(traffic::ui::at_percent(BLUE, 15)).n, 0);
}

// The small graph's two devices on ports 1 and 2 of the first switch.
Topo both_on(const std::vector<SwitchInfo>& sw)
{
    Topo t;
    t.switches = sw;
    t.device_ports = {std::pair<std::uint64_t, std::string>{0, "1"},
                      std::pair<std::uint64_t, std::string>{0, "2"}};
    return t;
}

TEST(MapShow, SwitchesWithCabling)
{
    Frame f;
    std::optional<Ip> hl;
    const auto g = small();
    std::vector<SwitchInfo> sw(1);
    sw[0].name = "core-switch";
    const Topo t = both_on(sw);
    f.draw(g, hl, &t);
    const auto l = traffic::graph_ui::layout(g, &t, f.width);
    const Box green = box_in(GREEN);
    EXPECT_NEAR(green.cx(), f.origin.x + l.switches[0].x, 0.5);
    EXPECT_NEAR(green.cy(), f.origin.y + l.switches[0].y, 0.5);
    EXPECT_GT(box_in(IM_COL32(201, 200, 194, 255)).n, 0);
}

// A switch read in part says so in its tooltip, and why (a line of its
// own, so the tooltip grows by it); a whole one does not.
TEST(MapShow, ASwitchReadInPartSaysWhyInItsTooltip)
{
    using traffic::snmp::End;
    const struct {
        i18n::Lang lang;
        bool cut;
        traffic::topology::Cut why;
        const char* line;
    } cases[] = {
        {i18n::Lang::En, true, {End::Silent, 0}, "Read in part: switch stopped answering"},
        {i18n::Lang::De, true, {End::Silent, 0}, "Nur teilweise gelesen: Switch antwortete nicht mehr"},
        {i18n::Lang::En, true, {End::AgentError, 5}, "Read in part: switch answered SNMP error 5"},
        {i18n::Lang::En, true, {End::Budget, 0}, "Read in part: memory limit for switch data reached"},
        {i18n::Lang::En, false, {}, ""},
    };
    const auto g = small();
    float whole_h = 0, cut_h = 0;
    for (const auto& c : cases) {
        i18n::LANG = c.lang;
        std::vector<SwitchInfo> sw(1);
        sw[0].name = "core-switch";
        sw[0].cut = c.cut;
        sw[0].why = c.why;
        EXPECT_EQ(traffic::graph_ui::cut_line(sw[0]), c.line);
        Frame f;
        std::optional<Ip> hl;
        const Topo t = both_on(sw);
        f.draw(g, hl, &t);
        const auto l = traffic::graph_ui::layout(g, &t, f.width);
        const ImVec2 at(f.origin.x + l.switches[0].x, f.origin.y + l.switches[0].y);
        for (int i = 0; i < 3; ++i) f.draw(g, hl, &t, at);
        const ImGuiWindow* tip = probe::Driver::tooltip();
        ASSERT_NE(tip, nullptr);
        if (!c.cut) whole_h = tip->ContentSize.y;
        if (c.cut) cut_h = tip->ContentSize.y;
    }
    i18n::LANG = i18n::Lang::En;
    EXPECT_GT(cut_h, whole_h + 10) << "the reason's line is drawn";
}

// A switch's management address among the devices is drawn as its square:
// no arc slot, no disc, no hit area of its own; its traffic rides on the
// switch's uplink.
TEST(MapShow, ASwitchsOwnAddressJoinsItsSquare)
{
    Frame f;
    std::optional<Ip> hl;
    // The switch's own address between two devices, the first on its port.
    Graph g;
    g.devices = {{"d0", 1000, 0, 1, false, v4(10)},
                 {"office-switch.home.lan", 300, 0, 1, false, v4(5)},
                 {"d1", 500, 0, 1, false, v4(11)}};
    g.peers.push_back({"example.org", 1000, false});
    g.device_peer[{0, 0}] = 1000;
    g.router[1] = 300;
    g.router[2] = 500;
    g.device_device[{0, 2}] = 250;
    std::vector<SwitchInfo> sw(1);
    sw[0].name = "office-switch";
    sw[0].ip = 0xC0A80105;
    Topo t;
    t.switches = sw;
    t.device_ports = {std::pair<std::uint64_t, std::string>{0, "1"}, std::nullopt, std::nullopt};
    Topo loose = t; // as before: a dot of its own
    t.device_switch = traffic::graph_ui::switch_devices(g, sw);
    ASSERT_EQ(t.device_switch, (std::vector<std::optional<std::uint64_t>>{std::nullopt, 0, std::nullopt}));

    const auto l = traffic::graph_ui::layout(g, &t, 960);
    EXPECT_EQ(l.slot, (std::vector<std::size_t>{0, traffic::graph_ui::NO_SLOT, 1}));
    EXPECT_FLOAT_EQ(l.angle[0], 160) << "two devices on the arc, not three";
    EXPECT_FLOAT_EQ(l.angle[2], 20);
    EXPECT_EQ(l.device[1].x, l.switches[0].x);
    EXPECT_EQ(l.device[1].y, l.switches[0].y);
    const auto hit = traffic::graph_ui::hit(l, l.switches[0].x, l.switches[0].y);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->kind, traffic::graph_ui::Target::Kind::Switch);
    const auto v = traffic::graph_ui::volumes(g, &t, std::nullopt);
    EXPECT_EQ(v.sw[0], 1000u + 300u) << "device 0 below it and its own traffic";

    // Where the loose dot stood (straight below the router) nothing is drawn.
    f.draw(g, hl, &loose);
    const auto ll = traffic::graph_ui::layout(g, &loose, f.width);
    const ImVec2 dot(f.origin.x + ll.device[1].x, f.origin.y + ll.device[1].y);
    EXPECT_GT(box_near(BLUE, dot, ll.radius[1] + 1).n, 0);
    f.draw(g, hl, &t);
    EXPECT_EQ(box_near(BLUE, dot, ll.radius[1] + 1).n, 0);
    const auto lw = traffic::graph_ui::layout(g, &t, f.width);
    EXPECT_GT(box_near(GREEN, ImVec2(f.origin.x + lw.switches[0].x, f.origin.y + lw.switches[0].y), 10).n, 0);
}

// A tooltip with a very long name wraps instead of running out of the window.
TEST(MapShow, TooltipsStayInsideTheWindow)
{
    Frame f;
    std::optional<Ip> hl;
    auto g = small();
    g.devices[1].label = std::string(300, 'x') + ".example";
    g.peers[0].name = std::string(250, 'p') + " " + std::string(250, 'q');
    f.draw(g, hl);
    const auto l = traffic::graph_ui::layout(g, nullptr, f.width);
    const ImVec2 targets[] = {
        ImVec2(f.origin.x + l.device[1].x, f.origin.y + l.device[1].y),
        ImVec2(f.origin.x + (l.peers[0].min.x + l.peers[0].max.x) / 2, f.origin.y + l.peers[0].min.y + 5)};
    for (const ImVec2 at : targets) {
        for (int i = 0; i < 3; ++i) f.draw(g, hl, nullptr, at);
        const ImGuiWindow* tip = probe::Driver::tooltip();
        ASSERT_NE(tip, nullptr);
        EXPECT_GE(tip->Pos.x, 0);
        EXPECT_LE(tip->Pos.x + tip->Size.x, ImGui::GetIO().DisplaySize.x);
        EXPECT_GT(tip->Size.y, 60) << "the long line wraps";
    }
}

} // namespace

namespace {

TEST(MapShow, TwoMapsInOneWindowTakeTheirOwnClicks)
{
    headless::Context ctx(1000, 1100);
    const auto g = small();
    std::optional<Ip> first, second;
    ImVec2 o1;
    float w = 0;
    auto frame = [&](ImVec2 mouse, bool down) {
        ImGui::GetIO().MousePos = mouse;
        ImGui::GetIO().MouseDown[0] = down;
        ctx.frame([&] {
            o1 = ImGui::GetCursorScreenPos();
            w = ImGui::GetContentRegionAvail().x;
            traffic::graph_ui::show(g, "Router", first, nullptr, std::nullopt, nullptr);
            traffic::graph_ui::show(g, "Router", second, nullptr, std::nullopt, nullptr);
        });
    };
    frame({-1, -1}, false);
    const auto l = traffic::graph_ui::layout(g, nullptr, w);
    const ImVec2 at(o1.x + l.device[0].x, o1.y + l.device[0].y);
    frame(at, false);
    frame(at, true);
    frame(at, false);
    EXPECT_EQ(first, v4(10));
    EXPECT_EQ(second, std::nullopt);
}

} // namespace
