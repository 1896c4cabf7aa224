// labels: unit
// The capture content as the user reads it, through the whole tab headless:
// the rates that say "now" follow the clock, other protocols than TCP and UDP
// are named as what they are, a run that waits for its first packet says so,
// frames the kernel dropped are said, and the map keeps the router and the
// switches to one node each.
#include "base/i18n.h"
#include "inventory/watch.h"
#include "kit/dashboard_ui.h"
#include "kit/headless_ui.h"
#include "kit/sort_ui_draw.h"
#include "support/imgui_probe.h"
#include "support/temp_home.h"
#include "traffic/ui.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>

namespace {

using probe::Driver;
using traffic::Source;
using traffic::ui::Frame;
using traffic::ui::Ip;
using traffic::ui::Sample;
namespace stats = traffic::stats;
namespace parse = traffic::parse;

Ip v4(std::uint32_t a)
{
    return Ip::v4(a);
}

class Tab : public ::testing::Test {
protected:
    Tab()
    {
        i18n::LANG = i18n::Lang::En;
        monitor.access = 1;
        view.gateway_cache.looked_up = true;
        ui.frame();
    }
    template <class F> void with_stats(F&& change)
    {
        std::lock_guard lock(monitor.stats->mutex);
        change(monitor.stats->stats);
    }
    std::string drawn() { return ui.drawn(); }
    static double clock()
    {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

    testsupport::TempHome home;
    traffic::Monitor monitor;
    traffic::ui::TrafficView view;
    watch::Inventory inventory;
    Driver ui{[this] { view.ui(monitor, inventory); }, 1400, 2600};
};

// A burst of 10.5 MB a second, then ten seconds of silence: "now" reads 0.
TEST_F(Tab, TheRatesThatSayNowFollowTheClock)
{
    const double burst = clock() - 12;
    with_stats([&](stats::Stats& s) {
        for (int i = 0; i < 3; ++i) s.account(false, 10500000, 1000, burst + i);
    });
    const std::string text = drawn();
    EXPECT_NE(text.find("now 0 B/s"), std::string::npos) << text;
    EXPECT_EQ(text.find("now 10.5 MB/s"), std::string::npos) << text;

    // Traffic of this very second still counts.
    with_stats([&](stats::Stats& s) { s.account(false, 5000000, 10, clock()); });
    EXPECT_NE(drawn().find("now 1.0 MB/s"), std::string::npos);
}

// The chart's series ends at the clock: a 0 for every quiet second up to the
// last whole one, never more than the history's bound in all.
TEST(SeriesUntil, QuietSecondsUpToTheClock)
{
    std::deque<stats::Second> h = {{100, 5, 1}, {101, 7, 2}};
    auto times = [](const std::vector<Sample>& s) {
        std::vector<std::uint64_t> t;
        for (const auto& x : s) t.push_back(x.t);
        return t;
    };
    using T = std::vector<std::uint64_t>;
    EXPECT_EQ(times(traffic::ui::series_until(h, 101.5)), (T{100, 101})) << "the current second";
    EXPECT_EQ(times(traffic::ui::series_until(h, 102.9)), (T{100, 101})) << "still the current second";
    EXPECT_EQ(times(traffic::ui::series_until(h, 105.2)), (T{100, 101, 102, 103, 104}));
    EXPECT_EQ(traffic::ui::series_until(h, 105.2).back().in, 0u);
    EXPECT_EQ(times(traffic::ui::series_until(h, 50)), (T{100, 101})) << "a clock behind adds nothing";
    EXPECT_TRUE(traffic::ui::series_until({}, 105).empty());
    const auto long_quiet = traffic::ui::series_until(h, 101 + 299 + 1);
    ASSERT_EQ(long_quiet.size(), stats::MAX_HISTORY);
    EXPECT_EQ(long_quiet.front().t, 101u) << "the oldest pushed out, the burst still in";
    EXPECT_EQ(long_quiet.back().t, 400u);
    const auto very_long = traffic::ui::series_until(h, 10000);
    ASSERT_EQ(very_long.size(), stats::MAX_HISTORY);
    EXPECT_EQ(very_long.front().t, 9700u);
    EXPECT_EQ(very_long.back().t, 9999u);
}

// 2,000 pings and ICMP from flow export (type 8 in the port field) read as
// ICMP in the services list, the Sankey and the connections table.
TEST_F(Tab, OtherProtocolsAreNamedAsWhatTheyAre)
{
    monitor.source = Source::Mirror;
    with_stats([&](stats::Stats& s) {
        s = stats::Stats::for_lan(*stats::Lan::from_cidr("10.0.0.0/24"));
        traffic::flow::Record ping;
        ping.src = v4(0x0A000002);
        ping.dst = v4(0x08080808);
        ping.proto = parse::Proto::from_ip(1);
        ping.dst_port = 0x0800;
        ping.bytes = 4000000;
        ping.packets = 2000;
        s.add_flow(ping, 1000);
        traffic::flow::Record gre = ping;
        gre.proto = parse::Proto::from_ip(47);
        gre.dst_port = 0;
        gre.bytes = 3000;
        gre.packets = 2;
        s.add_flow(gre, 1000);
    });
    const std::string text = drawn();
    const auto& c = view.frame_cache->capture;
    ASSERT_EQ(c.top.services.size(), 2u);
    EXPECT_EQ(c.top.services[0].label, "ICMP");
    EXPECT_EQ(c.top.services[1].label, "IP 47");
    std::vector<std::string> middle;
    for (const auto& n : c.sankey.columns[1]) middle.push_back(n.name);
    EXPECT_EQ(middle, (std::vector<std::string>{"ICMP", "IP 47"}));
    ASSERT_EQ(c.rows.size(), 2u);
    EXPECT_EQ(c.rows[0].service, "ICMP");
    EXPECT_EQ(c.rows[0].key->remote_port, 0) << "no type and code as a port";
    EXPECT_NE(text.find("| 8.8.8.8 | ICMP |"), std::string::npos)
        << "no port in the address column: " << text;
    EXPECT_EQ(text.find("TCP"), std::string::npos) << text;
    EXPECT_EQ(text.find("8.8.8.8:"), std::string::npos) << text;
}

// A capture that runs without a packet yet says that it waits for one.
TEST_F(Tab, ARunWaitingForItsFirstPacketSaysSo)
{
    EXPECT_NE(drawn().find("Click \"Start capture\""), std::string::npos);
    monitor.running->store(true);
    const std::string text = drawn();
    EXPECT_NE(text.find("waiting for the first packet"), std::string::npos) << text;
    EXPECT_EQ(text.find("Click \"Start capture\""), std::string::npos) << text;
    monitor.running->store(false);
}

// Frames the kernel dropped are said in both languages, and nothing is said
// while it dropped none; one looked-up name is one.
TEST_F(Tab, FramesTheKernelDroppedAreSaidAndOneNameIsOne)
{
    const double now = clock();
    with_stats([&](stats::Stats& s) {
        s.account(false, 1000, 1, now);
        s.lookups["one.test"] = 1;
    });
    std::string text = drawn();
    EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
    EXPECT_NE(text.find("1 name looked up"), std::string::npos) << text;
    with_stats([&](stats::Stats& s) { s.dropped = 11370; });
    text = drawn();
    EXPECT_NE(text.find("The kernel dropped 11370 frames: the capture could not keep up. The figures here "
                        "leave them out."),
              std::string::npos)
        << text;
    i18n::LANG = i18n::Lang::De;
    text = drawn();
    i18n::LANG = i18n::Lang::En;
    EXPECT_NE(text.find("Der Kernel hat 11370 Frames verworfen: Der Mitschnitt kam nicht nach."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("1 Name abgefragt"), std::string::npos) << text;
    with_stats([&](stats::Stats& s) { s.dropped = 1; });
    EXPECT_NE(drawn().find("The kernel dropped 1 frame: "), std::string::npos);
}

// The router source with flow export: the router talks to every host (DNS,
// SNMP, the export itself) from two of its addresses, sends its own traffic
// out from its provider side, and a switch is polled; none of them becomes a
// loose device next to the hub and the switch's square.
TEST(CaptureMap, RouterAndSwitchAddressesJoinTheirNodes)
{
    i18n::LANG = i18n::Lang::En;
    Frame f;
    f.source = Source::Router;
    f.network = true;
    f.stats = stats::Stats::for_lan(*stats::Lan::from_cidr("192.168.1.0/24"));
    f.router_address = v4(0xC0A80101);
    f.macs[v4(0xC0A80101)] = "AA:AA:AA:AA:AA:01";
    f.macs[v4(0xC0A801FE)] = "AA:AA:AA:AA:AA:01"; // the router's second address
    f.macs[v4(0xC0A80114)] = "BB:BB:BB:BB:BB:14";
    f.router_ips = traffic::ui::router_addresses(f.router_address, f.macs);
    EXPECT_EQ(f.router_ips, (std::vector<Ip>{v4(0xC0A80101), v4(0xC0A801FE)}));
    f.topo.switches.resize(1);
    f.topo.switches[0].name = "office-switch";
    f.topo.switches[0].ip = 0xC0A80105;
    auto add = [&](std::uint32_t local, std::uint32_t remote, std::uint64_t in) {
        stats::FlowKey k{parse::Proto::Udp, 53, 40000, v4(local), v4(remote)};
        f.stats.flows.emplace(k, stats::Flow{}).first->second.bytes = {in, in};
    };
    add(0xC0A80101, 0xC0A80114, 100); // DNS from the router to .20
    add(0xC0A801FE, 0xC0A8011E, 100); // its other address to .30
    add(0xC0A80114, 0xC0A80101, 50);  // .20 to the router
    add(0xC0A80114, 0xC0A80105, 70);  // .20 polls the switch
    add(0x64400001, 0x08080808, 999); // the provider side: outside the local network
    traffic::ui::TrafficView view;
    headless::Context ctx(1300, 2600);
    ctx.frame([&] { traffic::ui::capture_content(f, view); });
    const auto& g = view.frame_cache->capture.graph;
    std::vector<Ip> nodes;
    for (const auto& d : g.devices) nodes.push_back(*d.ip);
    EXPECT_EQ(nodes, (std::vector<Ip>{v4(0xC0A80105), v4(0xC0A80114), v4(0xC0A8011E)}))
        << "no node for the router's addresses nor the provider's";
    EXPECT_EQ(g.router.at(1), 300u);
    EXPECT_EQ(g.router.at(2), 200u);
    ASSERT_EQ(g.device_device.size(), 1u) << "only .20 with the switch";
    ASSERT_EQ(g.peers.size(), 1u);
    EXPECT_EQ(g.peers[0].name, "8.8.8.8");
    // The switch's address is its square.
    const auto sw = traffic::graph_ui::switch_devices(g, f.topo.switches);
    EXPECT_EQ(sw[0], 0u);
    EXPECT_FALSE(sw[1]);
}

// The tab for a mirror port with capture rights, its statistics of the
// local network 10.0.0.0/24 and empty.
struct MirrorTab {
    testsupport::TempHome home;
    traffic::Monitor monitor;
    traffic::ui::TrafficView view;
    watch::Inventory inventory;

    MirrorTab()
    {
        monitor.access = 1;
        monitor.source = Source::Mirror;
        view.gateway_cache.looked_up = true;
        std::lock_guard lock(monitor.stats->mutex);
        monitor.stats->stats = stats::Stats::for_lan(*stats::Lan::from_cidr("10.0.0.0/24"));
    }
};

// At text size 1.6 in windows 1,000 to 1,600 pixels wide every card of the
// capture view has its whole frame inside the window, the names card beside
// the connections table too: with names looked up and without, in both
// languages.
TEST(CaptureCards, WholeAtLargeText)
{
    for (const float width : {1000.0f, 1100.0f, 1232.0f, 1600.0f})
        for (const auto lang : {i18n::Lang::En, i18n::Lang::De})
            for (const bool names : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << width << " " << (lang == i18n::Lang::De ? "de" : "en") << " names " << names);
                i18n::LANG = lang;
                MirrorTab tab;
                auto& [home, monitor, view, inventory] = tab;
                {
                    std::lock_guard lock(monitor.stats->mutex);
                    auto& s = monitor.stats->stats;
                    traffic::flow::Record ping;
                    ping.src = v4(0x0A000002);
                    ping.dst = v4(0x08080808);
                    ping.proto = parse::Proto::from_ip(1);
                    ping.bytes = 29000;
                    ping.packets = 20;
                    s.add_flow(ping, 1000);
                    if (names) {
                        s.lookups.emplace("a-very-long-host-name.of-some-content-delivery.example", 12);
                        s.lookups.emplace("ntp.example", 3);
                    }
                }
                Driver ui([&] { view.ui(monitor, inventory); }, width, 900, 1.6f);
                ui.frame();
                ui.frame();
                float right = 0;
                const ImDrawData* d = ImGui::GetDrawData();
                for (int n = 0; n < d->CmdListsCount; ++n)
                    for (const ImDrawVert& v : d->CmdLists[n]->VtxBuffer)
                        if (v.col == dashboard_ui::CARD_STROKE) right = std::max(right, v.pos.x);
                ASSERT_GT(right, 0.0f) << "no card drawn";
                // The right edge of the tab's scrolling content, left of its
                // scroll bar; a stroke's anti-aliased fringe may reach past it.
                const ImGuiWindow* central = Driver::window("##traffic_central");
                ASSERT_NE(central, nullptr);
                EXPECT_LE(right, central->ContentRegionRect.Max.x + 2.0f) << "a card runs off the window";
            }
    i18n::LANG = i18n::Lang::En;
}

// The connections table's headers at the window and text sizes people use,
// in both languages, with a mirror port's flows: every column holds its
// header whole ("Gegenstelle" too, beside "Adresse" at 1000 pixels and
// text size 1.6), whether or not the table then scrolls sideways.
TEST(ConnectionsTable, HeadersWholeAtEverySize)
{
    struct Size {
        float width, height, zoom;
    };
    for (const Size z : {Size{1000, 535, 1.0f}, Size{1232, 690, 1.25f}, Size{1300, 785, 1.6f},
                         Size{1600, 885, 1.25f}, Size{1000, 535, 1.6f}})
        for (const auto lang : {i18n::Lang::De, i18n::Lang::En}) {
            SCOPED_TRACE(testing::Message()
                         << z.width << " at " << z.zoom << (lang == i18n::Lang::De ? " de" : " en"));
            i18n::LANG = lang;
            MirrorTab tab;
            auto& [home, monitor, view, inventory] = tab;
            {
                std::lock_guard lock(monitor.stats->mutex);
                auto& s = monitor.stats->stats;
                for (std::uint32_t i = 0; i < 8; ++i) {
                    traffic::flow::Record r;
                    r.src = v4(0x0A000002 + i);
                    r.dst = v4(0x5DB8D800 + i);
                    r.proto = parse::Proto::from_ip(6);
                    r.src_port = static_cast<std::uint16_t>(40000 + i);
                    r.dst_port = 443;
                    r.bytes = 1000 * (i + 1);
                    r.packets = 3;
                    s.add_flow(r, 1000);
                }
                s.packets = 24;
            }
            const char* heads[7] = {i18n::tr("Gerät", "Device"),
                                    i18n::tr("Gegenstelle", "Peer"),
                                    i18n::tr("Adresse", "Address"),
                                    i18n::tr("Dienst", "Service"),
                                    "↓",
                                    "↑",
                                    i18n::tr("zuletzt", "last")};
            float head_w[7] = {};
            const ImGuiTable* t = nullptr;
            Driver ui(
                [&] {
                    ImGui::BeginChild("##tab", ImVec2(0, 0), false,
                                      ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoScrollbar);
                    view.ui(monitor, inventory);
                    ImGui::EndChild();
                    for (int c = 0; c < 7; ++c) head_w[c] = sort_ui::header_width(heads[c], false);
                },
                z.width, z.height, z.zoom);
            ui.frame();
            ui.frame();
            // The panel scrolled down to the table, as the user would.
            ImGuiWindow* central = Driver::window("/##traffic_central_");
            ASSERT_NE(central, nullptr);
            ImGui::SetScrollY(central, central->ScrollMax.y);
            ui.frame();
            ui.frame();
            t = ImGui::TableFindByID(ImHashStr("flows", 0, central->ID));
            ASSERT_NE(t, nullptr);
            ASSERT_EQ(t->ColumnsCount, 7);
            for (int c = 0; c < 7; ++c)
                EXPECT_GE(t->Columns[c].WorkMaxX - t->Columns[c].WorkMinX + 0.5f, head_w[c])
                    << heads[c] << " is cut";
        }
    i18n::LANG = i18n::Lang::En;
}

} // namespace
