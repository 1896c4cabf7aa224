// labels: unit
// The router content driven through the whole tab, headless: a radio button of
// the interface table fixes the main interface (saved, carried into the router
// state in the same frame, its chart restarted), "Main interface automatic"
// gives the choice back, and the table's headers cycle their sort choice; a
// run whose hourly figures another running copy keeps from being saved says so.
#include "base/data_dir.h"
#include "base/i18n.h"
#include "base/text.h"
#include "inventory/watch.h"
#include "kit/dashboard_ui.h"
#include "kit/sort_ui.h"
#include "kit/sort_ui_draw.h"
#include "platform/udp.h"
#include "support/held_lock.h"
#include "support/imgui_probe.h"
#include "support/netns.h"
#include "support/temp_home.h"
#include "traffic/ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace {

using probe::Driver;

traffic::router::Iface iface(std::uint32_t index, const char* name, std::uint64_t octets)
{
    traffic::router::Iface i;
    i.index = index;
    i.name = name;
    i.up = true;
    i.in_octets = octets;
    return i;
}

class RouterContent : public ::testing::Test {
protected:
    RouterContent()
    {
        i18n::LANG = i18n::Lang::En;
        monitor.source = traffic::Source::Router;
        monitor.access = 1;
        monitor.opts.router_host = "10.0.0.1";
        view.gateway_cache.looked_up = true;
        auto& st = monitor.router->state;
        st.method = "SNMP";
        st.name = "gw";
        st.ifaces = {iface(1, "eth0", 900), iface(2, "eth1", 500), iface(3, "eth2", 100)};
        for (std::uint32_t i = 1; i <= 3; ++i) st.histories[i] = {{100, 10.0 * i, 1.0}, {101, 20.0, 2.0}};
        st.main = traffic::router::pick_main(st.ifaces, 0);
        st.preferred_main = 0;
        st.main_history = {{100, 1.0, 1.0}};
        ui.frame();
        ui.frame();
    }

    std::string file() const
    {
        std::ifstream in(*traffic::opts_path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static ImGuiWindow* central() { return Driver::window("/##traffic_central_"); }
    static ImGuiTable* table() { return ImGui::TableFindByID(ImHashStr("ifaces", 0, central()->ID)); }
    // A point on the text of a header cell of the interface table (labels
    // start at the cell's left edge and may be narrower than the column).
    static ImVec2 header(int column)
    {
        const ImGuiTable* t = table();
        return ImVec2(t->Columns[column].MinX + 10, t->OuterRect.Min.y + 11);
    }
    // The radio button of the row of interface `index`.
    static ImGuiID radio(int index)
    {
        return ImHashStr("##main", 0, ImHashData(&index, sizeof index, table()->ID));
    }
    static sort_ui::Sort sort_choice()
    {
        return sort_ui::decode(central()->StateStorage.GetInt(ImHashStr("traffic_router_ifaces"), 0));
    }
    std::optional<std::uint32_t> live_main()
    {
        std::lock_guard lock(monitor.router->mutex);
        return monitor.router->state.main;
    }

    testsupport::TempHome home;
    traffic::Monitor monitor;
    traffic::ui::TrafficView view;
    watch::Inventory inventory;
    Driver ui{[this] { view.ui(monitor, inventory); }, 1400, 1400};
};

TEST_F(RouterContent, RadioFixesTheMainInterfaceAndAutomaticGivesItBack)
{
    ASSERT_NE(central(), nullptr);
    ASSERT_NE(table(), nullptr) << "the interface table is on the screen";
    EXPECT_EQ(live_main(), 1u) << "automatic: the busiest interface";
    const ImRect rows(table()->Columns[0].MinX, table()->OuterRect.Min.y, table()->Columns[0].MaxX,
                      table()->OuterRect.Max.y);
    const ImGuiID automatic = Driver::id("/##traffic_central_", "Main interface automatic");
    // Below the table, where the button shows.
    auto below = [&] {
        const ImRect t = table()->OuterRect;
        return ImRect(t.Min.x, t.Max.y, t.Max.x, t.Max.y + 30);
    };
    EXPECT_FALSE(ui.find(automatic, below()));

    // The radio of the automatic choice: clicking it fixes it.
    ASSERT_TRUE(ui.find(radio(1), rows));
    ui.click(*ui.find(radio(1), rows));
    EXPECT_EQ(monitor.opts.main_iface, 1u);
    EXPECT_NE(file().find("main_iface=1\n"), std::string::npos);
    {
        std::lock_guard lock(monitor.router->mutex);
        EXPECT_EQ(monitor.router->state.preferred_main, 1u);
        EXPECT_TRUE(monitor.router->state.main_history.empty()) << "the chart starts anew";
    }

    ASSERT_TRUE(ui.find(radio(2), rows));
    ui.click(*ui.find(radio(2), rows));
    EXPECT_EQ(monitor.opts.main_iface, 2u);
    EXPECT_EQ(live_main(), 2u) << "carried into the router state in the frame of the click";
    EXPECT_NE(file().find("main_iface=2\n"), std::string::npos);

    ASSERT_TRUE(ui.find(automatic, below()));
    ui.click(*ui.find(automatic, below()));
    EXPECT_EQ(monitor.opts.main_iface, 0u);
    EXPECT_EQ(live_main(), 1u);
    EXPECT_NE(file().find("main_iface=0\n"), std::string::npos);
    ui.frame();
    EXPECT_FALSE(ui.find(automatic, below()));
}

// An interface name as long as a name from the network may be (253 bytes,
// no blank) is cut with "…" in the two rate tiles, the data-rate title and
// its chart tile, so no card grows past the window.
TEST_F(RouterContent, ALongInterfaceNameIsCutWithinItsCards)
{
    const std::string name(253, 'N');
    {
        std::lock_guard lock(monitor.router->mutex);
        monitor.router->state.ifaces[0].name = name;
    }
    ui.frame();
    ui.frame();
    const std::string drawn = ui.drawn();
    std::size_t cut = 0;
    for (std::size_t at = drawn.find("NNN"); at != std::string::npos; at = drawn.find("NNN", at)) {
        const std::size_t end = drawn.find_first_not_of('N', at);
        if (drawn.compare(end, 3, "\u2026") == 0) ++cut;
        at = end;
    }
    EXPECT_GE(cut, 4u) << "two rate tiles, the title and the chart tile: " << drawn;
    const ImGuiWindow* w = central();
    EXPECT_LE(w->ContentSize.x, w->ContentRegionRect.GetWidth() + 1) << "nothing runs past the window";
}

TEST_F(RouterContent, HeadersCycleTheSortChoiceAndTheRadioColumnHasNone)
{
    ASSERT_NE(table(), nullptr);
    ui.click(header(0));
    EXPECT_EQ(sort_choice(), std::nullopt) << "the radio column cannot be sorted";
    ui.click(header(3));
    EXPECT_EQ(sort_choice(), (sort_ui::Choice{3, true}));
    ui.click(header(3));
    EXPECT_EQ(sort_choice(), (sort_ui::Choice{3, false}));
    ui.click(header(1));
    EXPECT_EQ(sort_choice(), (sort_ui::Choice{1, true}));
    ui.click(header(1));
    ui.click(header(1));
    EXPECT_EQ(sort_choice(), std::nullopt);
}

} // namespace

namespace {

// The router source chosen after a capture of this computer, nothing
// running: the capture is no flow export, and the router content says that
// nothing runs rather than that it asks the router, in both languages and
// with flow export on or off.
TEST(RouterContentIdle, AnEarlierCaptureIsNoFlowExportAndNothingRuns)
{
    testsupport::TempHome home;
    for (const bool flows : {false, true}) {
        traffic::Monitor monitor;
        monitor.access = 1;
        monitor.opts.router_host = "10.0.0.1";
        monitor.opts.router_flows = flows;
        {
            std::lock_guard lock(monitor.stats->mutex);
            auto& s = monitor.stats->stats;
            traffic::stats::FlowKey key{traffic::parse::Proto::Tcp, 40000, 443, traffic::Ip::v4(0x0A000002),
                                        traffic::Ip::v4(0x01010101)};
            s.flows.emplace(key, traffic::stats::Flow{}).first->second.bytes = {100, 50};
            s.packets = 3;
        }
        monitor.source = traffic::Source::Router;
        traffic::ui::TrafficView view;
        view.gateway_cache.looked_up = true;
        watch::Inventory inventory;
        std::string log;
        Driver ui{[&] {
                      ImGui::LogToBuffer();
                      view.ui(monitor, inventory);
                      log = ImGui::GetCurrentContext()->LogBuffer.c_str();
                      ImGui::LogFinish();
                  },
                  1400, 1400};
        for (const auto lang : {i18n::Lang::En, i18n::Lang::De}) {
            i18n::LANG = lang;
            ui.frame();
            ui.frame();
            const bool en = lang == i18n::Lang::En;
            EXPECT_NE(log.find(en ? "Nothing is running. Click \"Start capture\" to ask the router."
                                  : "Es läuft nichts. Auf „Mitschnitt starten“ klicken, um den Router "
                                    "abzufragen."),
                      std::string::npos)
                << log;
            for (const char* absent :
                 {"Asking the router", "Frage den Router ab", "Connections per device (flow export)",
                  "Verbindungen je Gerät (Flow-Export)", "No flow data", "Noch keine Flow-Daten"})
                EXPECT_EQ(log.find(absent), std::string::npos) << absent << " (flows " << flows << ")";
            const ImGuiWindow* central = Driver::window("/##traffic_central_");
            ASSERT_NE(central, nullptr);
            const ImGuiTable* table = ImGui::TableFindByID(ImHashStr("flows", 0, central->ID));
            EXPECT_TRUE(table == nullptr || table->LastFrameActive < ImGui::GetFrameCount())
                << "the capture's connections table is not drawn";
        }
    }
    i18n::LANG = i18n::Lang::En;
}

// A router run while another running copy holds the data folder: the router
// content says that its hourly figures are not saved, in both languages, and
// stops saying so once the other copy has let the folder go.
TEST(RouterContentUnsaved, ARunSaysWhileAnotherCopyKeepsItsFiguresFromBeingSaved)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    auto opened = platform::UdpSocket::open(false); // a router that never answers
    ASSERT_TRUE(std::holds_alternative<platform::UdpSocket>(opened));
    auto other = std::make_unique<testsupport::HeldLock>(*data_dir::path());

    traffic::Monitor monitor;
    monitor.access = 1;
    monitor.source = traffic::Source::Router;
    monitor.opts.router_host = "127.0.0.1";
    monitor.opts.snmp_port = std::get<platform::UdpSocket>(opened).local_port();
    monitor.start_community = "public";
    traffic::ui::TrafficView view;
    view.gateway_cache.looked_up = true;
    watch::Inventory inventory;
    std::string log;
    Driver ui{[&] {
                  ImGui::LogToBuffer();
                  view.ui(monitor, inventory);
                  log = ImGui::GetCurrentContext()->LogBuffer.c_str();
                  ImGui::LogFinish();
              },
              1400, 1400};
    const std::string en = "The router's hourly figures are not saved: another running copy of the "
                           "program uses the data folder";
    const std::string de = "Die Stundenwerte des Routers werden nicht gespeichert: eine andere laufende "
                           "Kopie des Programms benutzt den Datenordner";
    auto frames_until = [&](auto done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < until) {
            ui.frame();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    i18n::LANG = i18n::Lang::En;
    monitor.start();
    ASSERT_TRUE(monitor.running->load());
    EXPECT_TRUE(frames_until([&] { return log.find(en) != std::string::npos; })) << log;
    i18n::LANG = i18n::Lang::De;
    ui.frame();
    EXPECT_NE(log.find(de), std::string::npos) << log;
    i18n::LANG = i18n::Lang::En;

    other.reset();
    EXPECT_TRUE(frames_until([&] { return log.find("not saved") == std::string::npos; })) << log;
    monitor.running->store(false);
}

} // namespace

namespace {

using traffic::ui::TableColumns;
using traffic::ui::TileHeader;

// The header of a small chart tile: the rates beside the name while the row,
// less the widest rates and the gap, leaves the name what it needs (about ten
// characters); there they keep their width at the right and the name yields
// to them `gap` apart. Else the rates go on a line of their own below and the
// name has the whole row (T less 16 points of padding).
TEST(RouterGeometry, TileRatesGoBelowWhereTheNameWouldNotRead)
{
    struct Case {
        float T, rates_w, rates_most, name_need, gap;
        TileHeader want;
    };
    for (const Case& c : {
             // beside: 200 - 16 - 120 - 12 = 52 of room for a need of 50
             Case{200, 100, 120, 50, 12, {72, 84, false}},
             Case{200, 120, 120, 52, 12, {52, 64, false}}, // the need just met
             Case{200, 120, 120, 53, 12, {184, 0, true}},  // one point short: below
             // this poll's rates narrower than the widest: the name gets their room
             Case{300, 60, 150, 80, 12, {212, 224, false}},
             Case{300, 0, 150, 0, 12, {272, 284, false}}, // no rates text
             // large text (1000 px at 1.6): the widest rates leave "…" or "l…"
             Case{181, 150, 160, 70, 12, {165, 0, true}},
             Case{140, 112, 130, 0, 12, {124, 0, true}}, // even no name: rates past the row
             Case{100, 120, 120, 0, 12, {84, 0, true}},  // rates wider than the row
             Case{16, 10, 10, 10, 12, {0, 0, true}},     // no row at all
             Case{10, 10, 10, 10, 12, {0, 0, true}},     // narrower than its padding
             // rates this poll wider than the widest counted: beside, the name yields
             Case{300, 200, 150, 80, 12, {72, 84, false}},
             Case{300, 400, 150, 80, 12, {0, 0, false}},
         }) {
        const TileHeader h = traffic::ui::tile_header(c.T, c.rates_w, c.rates_most, c.name_need, c.gap);
        const std::string at =
            ::testing::PrintToString(std::vector<float>{c.T, c.rates_w, c.rates_most, c.name_need});
        EXPECT_FLOAT_EQ(h.name_room, c.want.name_room) << at;
        EXPECT_FLOAT_EQ(h.rates_x, c.want.rates_x) << at;
        EXPECT_EQ(h.below, c.want.below) << at;
        if (!h.below && h.name_room > 0) {
            EXPECT_GE(h.rates_x - h.name_room, c.gap) << at << ": name and rates apart";
        }
    }
}

// What a name needs beside the rates: the whole name up to ten characters,
// else its first ten and "…" (or the whole, when that is narrower), counted
// in characters, not bytes. Widths here: 1 a byte, "…" (3 bytes) 1.
TEST(RouterGeometry, TileNameNeedsTenCharacters)
{
    const auto width = [](std::string_view t) {
        float w = 0;
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t.compare(i, 3, "\u2026") == 0) {
                w += 1;
                i += 2;
            } else {
                w += 1;
            }
        return w;
    };
    struct Case {
        const char* name;
        float want;
    };
    for (const Case& c : {
             Case{"", 0},                 // no name
             Case{"lo", 2},               // short: whole
             Case{"lan-client", 10},      // ten: whole
             Case{"lan-host-21", 11},     // eleven: "lan-host-2…" is as wide
             Case{"wan-uplink-vdsl", 11}, // "wan-uplink…"
             Case{"WWWWWWWWWWWWWWW", 11}, // "WWWWWWWWWW…"
             Case{"\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4",
                  21}, // 2 bytes each
         }) {
        EXPECT_FLOAT_EQ(traffic::ui::tile_name_need(c.name, width), c.want) << c.name;
    }
    // A wide last character: the first ten and "…" is the narrower.
    const auto wide_w = [](std::string_view t) { return t.ends_with("W") ? 100.0f : float(t.size()); };
    EXPECT_FLOAT_EQ(traffic::ui::tile_name_need("nnnnnnnnnnW", wide_w), 13); // ten bytes and "…"
    EXPECT_FLOAT_EQ(traffic::ui::tile_name_need("nnnnnnnnnnn", wide_w), 11); // the whole is as narrow
}

// The two tables side by side only when both fit half the row (each card's
// content 30 points narrower than the card), else one below the other.
TEST(RouterGeometry, TablesBesideOnlyWhenBothFitHalfTheRow)
{
    const TableColumns ifaces{{20, 80, 40, 60, 60, 60, 60}, 1}; // 380 + 7 × 9 = 443
    const TableColumns arp{{95, 115, 60, 100}, 2};              // 370 + 4 × 9 = 406
    // Half of W − 12, less 30: 443 needs W ≥ 958.
    EXPECT_TRUE(traffic::ui::router_tables_beside(958, 12, ifaces, arp, 9));
    EXPECT_FALSE(traffic::ui::router_tables_beside(957, 12, ifaces, arp, 9));
    EXPECT_FALSE(traffic::ui::router_tables_beside(957, 12, arp, ifaces, 9)) << "either table decides";
    EXPECT_TRUE(traffic::ui::router_tables_beside(1400, 12, ifaces, arp, 9));
}

// A router of lo, wan0, lan0, an interface whose name is as long as a name
// from the network may be, and the names of a real router's tiles (wide
// letters, names that differ only in their last characters), every one at
// the same rates but wan0, the main one, at rates of the widest texts
// (999.9 MB/s, 12.34 GB/s); an ARP table whose one named device has a name
// longer than the name column holds; and four switches read in part, one
// more than the topology status names.
constexpr const char* TILE_NAMES[] = {"WWWWWWWWWWWWWWW", "lan-client", "lan-host-21", "wan-uplink-vdsl",
                                      "lan-host-20"};
const std::string LONG_NAME(253, 'N');
const std::string ARP_NAME = "living-room-television-upstairs-east-wing";

struct RouterScene {
    RouterScene()
    {
        monitor.source = traffic::Source::Router;
        monitor.access = 1;
        monitor.opts.router_host = "10.0.0.1";
        view.gateway_cache.looked_up = true;
        auto& st = monitor.router->state;
        st.method = "SNMP";
        st.name = "edge-router";
        st.ifaces = {iface(1, "lo", 5'000), iface(2, "wan0", 987'654'321'000), iface(3, "lan0", 7'654'321),
                     iface(4, LONG_NAME.c_str(), 1'000)};
        std::uint32_t index = 5;
        for (const char* name : TILE_NAMES) st.ifaces.push_back(iface(index++, name, 2'000));
        for (auto& i : st.ifaces) {
            i.rate_in = 999.9;
            i.rate_out = 875;
            i.out_octets = i.in_octets / 3;
            st.histories[i.index] = {{100, 999.0, 875.0}, {105, 999.0, 875.0}};
        }
        st.ifaces[1].rate_in = 999.9e6;
        st.ifaces[1].rate_out = 12.34e9;
        st.main = 2;
        st.preferred_main = 0;
        st.arp = {{0x0A000001, "02:00:00:00:00:01"},
                  {0x0A00000A, "02:00:00:00:00:0A"},
                  {0x0A0000C8, "02:00:00:00:00:C8"}};
        for (std::uint32_t ip = 0x0A000002; ip <= 0x0A000005; ++ip) {
            traffic::topology::SwitchInfo sw;
            sw.name = "switch";
            sw.ip = ip;
            sw.cut = true;
            monitor.topology->topology.switches.push_back(sw);
        }
        watch::Device named;
        named.key = "02:00:00:00:00:0A";
        named.mac = named.key;
        named.label = ARP_NAME;
        inventory.devices.push_back(named);
    }
    // The router content in a child window as the traffic tab has it.
    void draw()
    {
        ImGui::BeginChild("##tab", ImVec2(0, 0), false,
                          ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoScrollbar);
        view.ui(monitor, inventory);
        ImGui::EndChild();
    }
    static ImGuiWindow* panel() { return Driver::window("/##traffic_central_"); }
    static const ImGuiTable* table(const char* id)
    {
        return ImGui::TableFindByID(ImHashStr(id, 0, panel()->ID));
    }

    testsupport::TempHome home;
    traffic::Monitor monitor;
    traffic::ui::TrafficView view;
    watch::Inventory inventory;
};

// Scrolls a table that scrolls sideways fully to its right (or left), and
// the last (or first) column's edge and the visible one (pixels).
std::pair<float, float> scrolled_edge(Driver& ui, const char* id, bool right)
{
    ImGui::SetScrollX(RouterScene::table(id)->InnerWindow, right ? 1e6f : 0.0f);
    ui.frame();
    ui.frame();
    const ImGuiTable* t = RouterScene::table(id);
    if (right) return {t->Columns[t->ColumnsCount - 1].WorkMaxX, t->InnerClipRect.Max.x};
    return {t->Columns[0].WorkMinX, t->InnerClipRect.Min.x};
}

// The glyphs of a small chart tile's header: the name's (TEXT_DARK), and the
// rates' (TEXT_GREY) on the name's line or else on the line below it; the
// boxes that hold each and their numbers (pixels).
struct TileGlyphs {
    ImRect name{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX}, rates = name;
    int names = 0, rates_n = 0;
    bool beside = false;
};
TileGlyphs tile_glyphs(const ImGuiWindow* tile, float zoom)
{
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    std::vector<std::pair<ImRect, ImU32>> glyphs; // a glyph is 4 vertices off the white pixel
    const auto& vb = tile->DrawList->VtxBuffer;
    for (int i = 0; i + 3 < vb.Size;) {
        if (vb[i].uv.x == white.x && vb[i].uv.y == white.y) {
            ++i;
            continue;
        }
        ImRect box(vb[i].pos, vb[i].pos);
        for (int k = 1; k < 4; ++k) box.Add(vb[i + k].pos);
        glyphs.emplace_back(box, vb[i].col);
        i += 4;
    }
    TileGlyphs h;
    for (const auto& [box, col] : glyphs)
        if (col == dashboard_ui::TEXT_DARK) {
            h.name.Add(box);
            ++h.names;
        }
    if (!h.names) return h;
    for (const bool beside : {true, false}) {
        for (const auto& [box, col] : glyphs) {
            if (col != dashboard_ui::TEXT_GREY) continue;
            // Beside: centred on the name's line. Below: starting within a
            // line and its spacing under it (a point sits low in the line),
            // above the chart and its peak label.
            const float mid = (box.Min.y + box.Max.y) / 2;
            if (beside ? mid >= h.name.Min.y && mid <= h.name.Max.y
                       : box.Min.y >= h.name.Max.y && box.Min.y < h.name.Max.y + 22 * zoom) {
                h.rates.Add(box);
                ++h.rates_n;
            }
        }
        h.beside = beside;
        if (h.rates_n) break;
    }
    return h;
}

// The small chart tiles, in their rows of the card: each row's tiles from
// left to right.
std::vector<std::vector<ImGuiWindow*>> tile_rows()
{
    std::vector<ImGuiWindow*> tiles;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::strstr(w->Name, "/tile_")) tiles.push_back(w);
    std::sort(tiles.begin(), tiles.end(), [](const ImGuiWindow* a, const ImGuiWindow* b) {
        return a->Pos.y != b->Pos.y ? a->Pos.y < b->Pos.y : a->Pos.x < b->Pos.x;
    });
    std::vector<std::vector<ImGuiWindow*>> rows;
    for (ImGuiWindow* w : tiles) {
        if (rows.empty() || std::abs(rows.back().front()->Pos.y - w->Pos.y) > 0.5f) rows.emplace_back();
        rows.back().push_back(w);
    }
    return rows;
}

// The rate tiles of the main interface (wan0 of the scene) hold its rates
// whole, however narrow the tiles: their caption, value and sub-line in the
// texts one frame drew.
void expect_rate_tiles_whole(const std::string& drawn, const std::string& at)
{
    for (const auto& [caption, value] :
         {std::pair(i18n::tr("Empfangen jetzt", "Receiving now"), "999.9 MB/s"),
          std::pair(i18n::tr("Senden jetzt", "Sending now"), "12.34 GB/s")})
        EXPECT_NE(drawn.find(std::string(caption) + "\n" + value + "\nwan0\n"), std::string::npos)
            << at << caption << " not " << value << "\n"
            << drawn.substr(0, drawn.find("wan0\n", drawn.find(caption)) + 5);
}

// The router content at the window and text sizes people use, in both
// languages, headless in the program's own fonts (the scene above):
//  - each header of both tables has room for its text, with the arrow on
//    whichever column is sorted; the name column of the ARP table holds
//    16 characters, a longer name cut; no column lies out of view;
//  - rates and totals show whole, in the rate tiles too, the long name is
//    cut with "…", and no card runs past the panel;
//  - the connection map lists every switch read in part;
//  - the small chart tiles stand in rows of at most three; each name shows
//    whole or at least its first ten characters and "…"; the rates, whole,
//    stand beside the names 12 points apart, or where the names would not
//    read beside them, on a line of their own below, in every tile alike.
struct Size {
    float width, height, zoom;
    bool beside; // the tiles' rates beside their names
};
void PrintTo(const Size& z, std::ostream* os)
{
    *os << z.width << " x " << z.height << " at " << z.zoom;
}

class RouterSizes : public ::testing::TestWithParam<std::tuple<Size, i18n::Lang>> {};

TEST_P(RouterSizes, TablesAndTilesKeepTheirTextsApart)
{
    const auto [z, lang] = GetParam();
    i18n::LANG = lang;
    RouterScene scene;
    // Headers: each column holds its header's text whole.
    const char* iface_heads[7] = {
        "",    i18n::tr("Anschluss", "Interface"), i18n::tr("Status", "State"),    "↓/s",
        "↑/s", i18n::tr("↓ gesamt", "↓ total"),    i18n::tr("↑ gesamt", "↑ total")};
    const char* arp_heads[4] = {"IP", "MAC", i18n::tr("Hersteller", "Vendor"),
                                i18n::tr("Name (Wächter)", "Name (watch)")};
    // The headers' widths in the program's fonts, without and with the arrow;
    // 16 characters of the tables' text.
    std::map<std::string, float> head_w, sorted_w;
    float sixteen = 0;
    Driver ui{[&] {
                  scene.draw();
                  for (const auto* heads : {+iface_heads, +arp_heads})
                      for (int k = 0; k < (heads == +iface_heads ? 7 : 4); ++k) {
                          head_w[heads[k]] = sort_ui::header_width(heads[k], false);
                          sorted_w[heads[k]] = sort_ui::header_width(heads[k], true);
                      }
                  sixteen = ImGui::CalcTextSize("nnnnnnnnnnnnnnnn").x;
              },
              z.width, z.height, z.zoom};
    ui.frame();
    ui.frame();
    ImGuiWindow* panel = RouterScene::panel();
    ASSERT_NE(panel, nullptr);
    const std::string drawn = ui.drawn();

    struct Check {
        const char* id;
        const char* key; // of its sort choice
        const char* const* heads;
        int n;
    };
    const Check tables[] = {Check{"ifaces", "traffic_router_ifaces", iface_heads, 7},
                            Check{"arp", "traffic_router_arp", arp_heads, 4}};
    // Sorted by each column of each table in turn (none at first): the
    // sorted column's header has room for its arrow too.
    std::vector<std::pair<int, int>> sorts = {{-1, -1}};
    for (int c = 0; c < 2; ++c)
        for (int k = c == 0 ? 1 : 0; k < tables[c].n; ++k) sorts.emplace_back(c, k);
    for (const auto& [sorted_table, sorted_col] : sorts) {
        for (int c = 0; c < 2; ++c) {
            const int col = c == sorted_table ? sorted_col : -1;
            panel->StateStorage.SetInt(
                ImHashStr(tables[c].key),
                col < 0 ? 0 : sort_ui::encode(sort_ui::Choice{static_cast<std::size_t>(col), true}));
        }
        ui.frame();
        ui.frame();
        for (int c = 0; c < 2; ++c) {
            const Check& t = tables[c];
            const ImGuiTable* table = RouterScene::table(t.id);
            ASSERT_NE(table, nullptr) << t.id;
            ASSERT_EQ(table->ColumnsCount, t.n);
            for (int k = 0; k < t.n; ++k) {
                const bool sorted = c == sorted_table && k == sorted_col;
                const float room = table->Columns[k].WorkMaxX - table->Columns[k].WorkMinX;
                EXPECT_GE(room + 0.5f, (sorted ? sorted_w : head_w)[t.heads[k]])
                    << t.id << " " << t.heads[k] << (sorted ? " sorted" : "");
            }
        }
        const ImGuiTable* arp = RouterScene::table("arp");
        const bool by_name = sorted_table == 1 && sorted_col == 3;
        EXPECT_LE(arp->Columns[3].WorkMaxX - arp->Columns[3].WorkMinX,
                  std::max(sixteen, (by_name ? sorted_w : head_w)[arp_heads[3]]) + z.zoom + 0.5f)
            << "the ARP name column holds more than 16 characters";
    }
    for (const Check& t : tables) {
        panel->StateStorage.SetInt(ImHashStr(t.key), 0);
        const ImGuiTable* table = RouterScene::table(t.id);
        EXPECT_FALSE(table->Flags & ImGuiTableFlags_ScrollX) << t.id << " scrolls at this size";
        EXPECT_LE(table->Columns[t.n - 1].WorkMaxX, table->OuterRect.Max.x + 1)
            << t.id << ": columns out of view";
    }
    // Rates and totals whole, and the long names cut with "…".
    for (const char* whole : {"999 B/s", "875 B/s", "987.65 GB", "329.22 GB", "7.7 MB", "2.6 MB"})
        EXPECT_NE(drawn.find(whole), std::string::npos) << whole << "\n" << drawn;
    expect_rate_tiles_whole(drawn, "");
    EXPECT_EQ(drawn.find(LONG_NAME), std::string::npos) << "the long name shown whole";
    EXPECT_NE(drawn.find("NNN\u2026 |"), std::string::npos) << "the long name not cut with …";
    EXPECT_EQ(drawn.find(ARP_NAME), std::string::npos) << "the ARP name not cut";
    EXPECT_NE(drawn.find(ARP_NAME.substr(0, 8)), std::string::npos);
    // No card past the panel.
    EXPECT_LE(panel->ContentSize.x, panel->ContentRegionRect.GetWidth() + 1) << "a card runs past";

    // The map card lists every switch read in part, as many lines as the
    // card's width makes of it.
    const std::string cut_list = traffic::topology::cut_list_text(scene.monitor.topology->topology.switches);
    ASSERT_FALSE(cut_list.empty()) << "four switches read in part";
    std::string joined = drawn;
    std::replace(joined.begin(), joined.end(), '\n', ' ');
    EXPECT_NE(joined.find(cut_list), std::string::npos) << cut_list << "\n" << drawn;

    // Each tile's name, as the card shows it, and whether its rates stand
    // beside it on its line or on the next line (the log has every tile,
    // those out of view too).
    const auto rates_of = [](const std::string& name) {
        return std::string(name == "wan0" ? "\u2193 999.9 MB/s  \u2191 12.34 GB/s"
                                          : "\u2193 999 B/s  \u2191 875 B/s");
    };
    const std::string hint = i18n::tr("Klick auf ein Diagramm: als Hauptanschluss oben zeigen",
                                      "Click a chart: show it as main interface above");
    const std::string map = i18n::tr("Verbindungskarte", "Connection map");
    const std::size_t from = drawn.find('\n', drawn.find(hint)) + 1, to = drawn.find("\n" + map + "\n", from);
    ASSERT_NE(to, std::string::npos) << drawn;
    std::vector<std::string> lines;
    for (std::size_t at = from; at <= to;) {
        const std::size_t end = drawn.find('\n', at);
        lines.push_back(drawn.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::string> want = {"wan0", "lan0", LONG_NAME};
    want.insert(want.end(), std::begin(TILE_NAMES), std::end(TILE_NAMES));
    std::size_t l = 0;
    for (const std::string& name : want) {
        ASSERT_LT(l, lines.size()) << "no tile for " << name << "\n" << drawn;
        const std::string rates = rates_of(name);
        std::string shown = lines[l++];
        const bool beside = shown.ends_with(" " + rates);
        if (beside)
            shown.resize(shown.size() - rates.size() - 1);
        else
            EXPECT_EQ(l < lines.size() ? lines[l++] : "", rates) << name << ": no rates below";
        EXPECT_EQ(beside, z.beside) << name;
        if (shown != name) {
            const std::string of = name.substr(0, 20); // in messages
            EXPECT_TRUE(shown.ends_with("\u2026") && name.starts_with(shown.substr(0, shown.size() - 3)))
                << shown << " for " << of;
            EXPECT_GE(text::chars(shown), traffic::ui::TILE_NAME_CHARS + 1)
                << of << " reads " << shown << ": fewer than ten characters";
        }
    }

    // The tiles in rows of at most three; each seen with the panel scrolled
    // to its row's top: the rates whole, beside the name at least the gap (12
    // points) apart, or on the line below it from the row's left.
    auto rows = tile_rows();
    std::size_t tiles = 0;
    for (const auto& row : rows) {
        EXPECT_LE(row.size(), 3u);
        tiles += row.size();
    }
    EXPECT_EQ(tiles, want.size()) << "every interface but lo, a loopback";
    std::size_t k = 0; // the tiles in the order of `want`
    for (const auto& row : rows) {
        ImGui::SetScrollY(panel, row.front()->Pos.y - panel->Pos.y + panel->Scroll.y - 20);
        ui.frame();
        ui.frame();
        for (const ImGuiWindow* w : row) {
            ASSERT_TRUE(w->Active) << w->Name;
            // Its top, where the header is (the tile may be taller than the panel).
            const ImRect top(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + 60 * z.zoom));
            ASSERT_TRUE(panel->InnerClipRect.Contains(top)) << w->Name << " out of view";
            const TileGlyphs g = tile_glyphs(w, z.zoom);
            const std::string rates = rates_of(k < want.size() ? want[k++] : "");
            EXPECT_EQ(g.rates_n, std::count_if(rates.begin(), rates.end(),
                                               [](char c) { return c != ' ' && (c & 0xC0) != 0x80; }))
                << w->Name << ": rates not whole";
            EXPECT_EQ(g.beside, z.beside) << w->Name;
            if (g.beside) {
                EXPECT_GE(g.rates.Min.x - g.name.Max.x, 12 * z.zoom - 1)
                    << w->Name << ": name and rates run together";
            } else {
                EXPECT_GE(g.rates.Min.y, g.name.Max.y) << w->Name << ": the rates overlap the name";
                EXPECT_NEAR(g.rates.Min.x, g.name.Min.x, 2 * z.zoom) << w->Name << ": rates not at the left";
            }
        }
    }
    i18n::LANG = i18n::Lang::En;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RouterSizes,
    ::testing::Combine(::testing::Values(Size{1000, 535, 1.0f, false}, Size{1232, 690, 1.25f, false},
                                         Size{1300, 785, 1.6f, false}, Size{1600, 885, 1.25f, true},
                                         Size{1000, 535, 1.6f, false}),
                       ::testing::Values(i18n::Lang::De, i18n::Lang::En)),
    [](const auto& p) {
        const Size z = std::get<0>(p.param);
        return std::to_string(static_cast<int>(z.width)) + "_" +
               std::to_string(static_cast<int>(z.zoom * 100)) +
               (std::get<1>(p.param) == i18n::Lang::De ? "_de" : "_en");
    });

// A tile whose rates go on a line of their own below its name is one such
// line taller than a tile whose rates stand beside the name, so its chart
// keeps the same margin above the tile's bottom edge: at text size 1.6, in a
// window of 1000 pixels (below) and of 2000 (beside).
TEST(RouterTiles, RatesBelowTheNameMakeTheTileTaller)
{
    i18n::LANG = i18n::Lang::En;
    struct Tile {
        bool beside = false;
        float height = 0, margin = 0; // pixels
    };
    auto first_tile = [](float width) {
        RouterScene scene;
        Driver ui{[&] { scene.draw(); }, width, 1600, 1.6f};
        ui.frame();
        ui.frame();
        const auto rows = tile_rows();
        Tile t;
        if (rows.empty()) return t;
        const ImGuiWindow* w = rows.front().front();
        t.beside = tile_glyphs(w, 1.6f).beside;
        t.height = w->Size.y;
        // Below the chart, the tile's last item.
        t.margin = w->Pos.y + w->Size.y - w->DC.CursorMaxPos.y;
        return t;
    };
    const Tile below = first_tile(1000), beside = first_tile(2000);
    ASSERT_FALSE(below.beside);
    ASSERT_TRUE(beside.beside);
    EXPECT_NEAR(below.margin, beside.margin, 1.0f) << "the chart's margin to the tile's bottom edge";
    EXPECT_GE(below.height - beside.height, 16 * 1.6f) << "a line of 11.5-point rates and its spacing";
}

// Windows too narrow for the tables, at text sizes above 1 (where points
// and pixels differ): a table wider than its card scrolls sideways, and
// scrolled fully right its last column ends inside the visible part, fully
// left its first starts there; the rate tiles, at their narrowest, hold the
// rates whole.
TEST(RouterNarrow, ATableThatScrollsReachesItsLastColumn)
{
    struct Case {
        float width, height, zoom;
        const char* id;
    };
    i18n::LANG = i18n::Lang::En;
    for (const Case& c : {Case{560, 700, 1.6f, "ifaces"}, Case{560, 700, 1.6f, "arp"},
                          Case{600, 700, 1.25f, "ifaces"}, Case{480, 700, 1.0f, "ifaces"}}) {
        RouterScene scene;
        Driver ui{[&] { scene.draw(); }, c.width, c.height, c.zoom};
        ui.frame();
        ui.frame();
        const std::string at = std::to_string(c.width) + " at " + std::to_string(c.zoom) + " " + c.id;
        expect_rate_tiles_whole(ui.drawn(), at + ": ");
        // The panel scrolled down to the table, as a person would: a table
        // that scrolls is not drawn while out of view.
        ImGuiWindow* panel = RouterScene::panel();
        const ImGuiTable* t = nullptr;
        for (float y = 0; !t && y <= panel->ScrollMax.y + panel->InnerRect.GetHeight();
             y += panel->InnerRect.GetHeight() / 2) {
            ImGui::SetScrollY(panel, y);
            ui.frame();
            ui.frame();
            t = RouterScene::table(c.id);
            if (t && t->LastFrameActive != ImGui::GetFrameCount()) t = nullptr;
        }
        ASSERT_NE(t, nullptr) << at << ": the table not shown";
        ASSERT_TRUE(t->Flags & ImGuiTableFlags_ScrollX) << at << ": the table does not scroll";
        const auto [last, right] = scrolled_edge(ui, c.id, true);
        EXPECT_LE(last, right + 1) << at << ": the last column ends past the visible edge";
        // Beyond it no more than its cell's padding.
        EXPECT_GE(last, right - 8 * c.zoom) << at << ": scrolled past the last column";
        const auto [first, left] = scrolled_edge(ui, c.id, false);
        EXPECT_GE(first, left - 1) << at;
    }
}

} // namespace
