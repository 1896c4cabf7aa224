// labels: unit
// The router content driven through the whole tab, headless: a radio button of
// the interface table fixes the main interface (saved, carried into the router
// state in the same frame, its chart restarted), "Main interface automatic"
// gives the choice back, and the table's headers cycle their sort choice; a
// run whose hourly figures another running copy keeps from being saved says so.
#include "base/data_dir.h"
#include "base/i18n.h"
#include "inventory/watch.h"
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
#include <chrono>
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

// The header row of a small chart tile: the rates keep their width at the
// right, the name yields to them `gap` apart, down to no room; rates wider
// than the row start at its left.
TEST(RouterGeometry, TileNameYieldsToTheRates)
{
    struct Case {
        float T, rates_w, gap;
        TileHeader want;
    };
    for (const Case& c : {
             Case{200, 100, 12, {72, 84}}, // name room: 200 - 16 - 100 - 12
             Case{181, 150, 12, {3, 15}},  // large text: little room left for the name
             Case{140, 112, 12, {0, 12}},  // rates and gap fill the row: the name is "…"
             Case{100, 120, 12, {0, 0}},   // rates wider than the row: both at the left
             Case{300, 0, 12, {272, 284}}, // no rates text
         }) {
        const TileHeader h = traffic::ui::tile_header(c.T, c.rates_w, c.gap);
        EXPECT_FLOAT_EQ(h.name_room, c.want.name_room) << c.T << " " << c.rates_w;
        EXPECT_FLOAT_EQ(h.rates_x, c.want.rates_x) << c.T << " " << c.rates_w;
        // Name and rates apart whenever the rates leave room at all.
        if (h.name_room > 0) {
            EXPECT_GE(h.rates_x - h.name_room, c.gap);
        }
    }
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

// The router content at the window and text sizes people use, in both
// languages, headless in the program's own fonts: a router of lo, wan0,
// lan0 and an interface whose name is as long as a name from the network
// may be. Every header of both tables has room for its text; rates and
// totals show whole; the long name is cut with "…"; no card runs past the
// panel; and in each small chart tile the name and the rates stand apart.
struct Size {
    float width, height, zoom;
};
void PrintTo(const Size& z, std::ostream* os)
{
    *os << z.width << " x " << z.height << " at " << z.zoom;
}

class RouterSizes : public ::testing::TestWithParam<std::tuple<Size, i18n::Lang>> {};

// The horizontal gaps between the glyphs a tile draws in its header row,
// the widest one (pixels).
float widest_header_gap(const ImGuiWindow* tile, float zoom)
{
    // The header row: 12.5 points of text, above the chart's top margin of 14.
    const ImRect row(ImVec2(tile->ContentRegionRect.Min.x, tile->ContentRegionRect.Min.y - 2),
                     ImVec2(tile->ContentRegionRect.Max.x, tile->ContentRegionRect.Min.y + 18 * zoom));
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    std::vector<std::pair<float, float>> glyphs;
    const ImDrawList* dl = tile->DrawList;
    for (int i = 0; i + 3 < dl->VtxBuffer.Size; i += 4) {
        float x0 = 1e9f, x1 = -1e9f;
        bool inside = true, textured = false;
        for (int k = 0; k < 4; ++k) {
            const ImDrawVert& v = dl->VtxBuffer[i + k];
            inside = inside && row.Contains(v.pos);
            textured = textured || v.uv.x != white.x || v.uv.y != white.y;
            x0 = std::min(x0, v.pos.x);
            x1 = std::max(x1, v.pos.x);
        }
        if (inside && textured) glyphs.emplace_back(x0, x1);
    }
    std::sort(glyphs.begin(), glyphs.end());
    float widest = 0, right = glyphs.empty() ? 0 : glyphs.front().second;
    for (const auto& [a, b] : glyphs) {
        widest = std::max(widest, a - right);
        right = std::max(right, b);
    }
    return widest;
}

TEST_P(RouterSizes, TablesAndTilesKeepTheirTextsApart)
{
    const auto [z, lang] = GetParam();
    testsupport::TempHome home;
    traffic::Monitor monitor;
    traffic::ui::TrafficView view;
    watch::Inventory inventory;
    i18n::LANG = lang;
    monitor.source = traffic::Source::Router;
    monitor.access = 1;
    monitor.opts.router_host = "10.0.0.1";
    view.gateway_cache.looked_up = true;
    const std::string long_name(253, 'N');
    {
        auto& st = monitor.router->state;
        st.method = "SNMP";
        st.name = "edge-router";
        st.ifaces = {iface(1, "lo", 5'000), iface(2, "wan0", 987'654'321'000), iface(3, "lan0", 7'654'321),
                     iface(4, long_name.c_str(), 1'000)};
        for (auto& i : st.ifaces) {
            i.rate_in = 999.9;
            i.rate_out = 875;
            i.out_octets = i.in_octets / 3;
        }
        for (std::uint32_t i = 1; i <= 4; ++i) st.histories[i] = {{100, 999.0, 875.0}, {105, 999.0, 875.0}};
        st.main = 2;
        st.preferred_main = 0;
        st.arp = {{0x0A000001, "02:00:00:00:00:01"},
                  {0x0A00000A, "02:00:00:00:00:0A"},
                  {0x0A0000C8, "02:00:00:00:00:C8"}};
    }
    watch::Device named;
    named.key = "02:00:00:00:00:0A";
    named.mac = named.key;
    named.label = "living-room-television-upstairs-east-wing";
    inventory.devices.push_back(named);
    // Headers: each column holds its header's text whole.
    const char* iface_heads[7] = {
        "",    i18n::tr("Anschluss", "Interface"), i18n::tr("Status", "State"),    "↓/s",
        "↑/s", i18n::tr("↓ gesamt", "↓ total"),    i18n::tr("↑ gesamt", "↑ total")};
    const char* arp_heads[4] = {"IP", "MAC", i18n::tr("Hersteller", "Vendor"),
                                i18n::tr("Name (Wächter)", "Name (watch)")};
    std::map<std::string, float> head_w; // the headers' widths in the program's fonts
    Driver ui{[&] {
                  ImGui::BeginChild("##tab", ImVec2(0, 0), false,
                                    ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoScrollbar);
                  view.ui(monitor, inventory);
                  ImGui::EndChild();
                  for (const char* h : iface_heads) head_w[h] = sort_ui::header_width(h, false);
                  for (const char* h : arp_heads) head_w[h] = sort_ui::header_width(h, false);
              },
              z.width, z.height, z.zoom};
    ui.frame();
    ui.frame();
    const ImGuiWindow* central = Driver::window("/##traffic_central_");
    ASSERT_NE(central, nullptr);
    const std::string drawn = ui.drawn();

    struct Check {
        const char* id;
        const char* const* heads;
        int n;
    };
    for (const Check& c : {Check{"ifaces", iface_heads, 7}, Check{"arp", arp_heads, 4}}) {
        const ImGuiTable* t = ImGui::TableFindByID(ImHashStr(c.id, 0, central->ID));
        ASSERT_NE(t, nullptr) << c.id;
        ASSERT_EQ(t->ColumnsCount, c.n);
        for (int k = 0; k < c.n; ++k) {
            const float room = t->Columns[k].WorkMaxX - t->Columns[k].WorkMinX;
            EXPECT_GE(room + 0.5f, head_w[c.heads[k]]) << c.id << " " << c.heads[k];
        }
        EXPECT_LE(t->Columns[c.n - 1].WorkMaxX, t->OuterRect.Max.x + 1) << c.id << ": columns out of view";
    }
    // Rates and totals whole, and the long name cut with "…".
    for (const char* whole : {"999 B/s", "875 B/s", "987.65 GB", "329.22 GB", "7.7 MB", "2.6 MB"})
        EXPECT_NE(drawn.find(whole), std::string::npos) << whole << "\n" << drawn;
    EXPECT_EQ(drawn.find(long_name), std::string::npos) << "the long name shown whole";
    EXPECT_NE(drawn.find("NNN\u2026 |"), std::string::npos) << "the long name not cut with …";
    EXPECT_NE(drawn.find("\u2026 |"), std::string::npos);
    // No card past the panel.
    EXPECT_LE(central->ContentSize.x, central->ContentRegionRect.GetWidth() + 1) << "a card runs past";

    // Each small chart tile: name and rates at least the gap (12 points)
    // apart, seen with the panel scrolled to the tiles.
    ImGuiWindow* panel = Driver::window("/##traffic_central_");
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::strstr(w->Name, "/tile_")) {
            ImGui::SetScrollY(panel, w->Pos.y - panel->Pos.y + panel->Scroll.y - 20);
            break;
        }
    ui.frame();
    ui.frame();
    int tiles = 0;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (!w->Active || !std::strstr(w->Name, "/tile_")) continue;
        ++tiles;
        EXPECT_GE(widest_header_gap(w, z.zoom), 12 * z.zoom - 1)
            << w->Name << ": name and rates run together";
    }
    EXPECT_EQ(tiles, 3) << "wan0, lan0 and the long one; lo is a loopback";
    i18n::LANG = i18n::Lang::En;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RouterSizes,
                         ::testing::Combine(::testing::Values(Size{1000, 535, 1.0f}, Size{1232, 690, 1.25f},
                                                              Size{1300, 785, 1.6f}, Size{1600, 885, 1.25f},
                                                              Size{1000, 535, 1.6f}),
                                            ::testing::Values(i18n::Lang::De, i18n::Lang::En)),
                         [](const auto& p) {
                             const Size z = std::get<0>(p.param);
                             return std::to_string(static_cast<int>(z.width)) + "_" +
                                    std::to_string(static_cast<int>(z.zoom * 100)) +
                                    (std::get<1>(p.param) == i18n::Lang::De ? "_de" : "_en");
                         });

} // namespace
