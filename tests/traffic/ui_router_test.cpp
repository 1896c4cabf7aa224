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
#include "platform/udp.h"
#include "support/held_lock.h"
#include "support/imgui_probe.h"
#include "support/netns.h"
#include "support/temp_home.h"
#include "traffic/ui.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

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
