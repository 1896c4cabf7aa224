// labels: e2e threads
// Start and Stop clicked through the whole tab, headless, in a private network
// namespace capturing on its loopback: Stop hands the day's bytes over at
// once and ends the capture; Start right after Stop runs one new capture with
// fresh statistics while the old run's worker winds down and counts nothing
// more; the source cannot change while a run goes. And the exporters' target
// address reads "unknown" while this computer has no route.
#include "base/i18n.h"
#include "inventory/watch.h"
#include "platform/process.h"
#include "support/imgui_probe.h"
#include "support/netns.h"
#include "support/run.h"
#include "support/temp_home.h"
#include "traffic/ui.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using probe::Driver;

template <class Pred> bool wait_for(Pred pred, std::chrono::seconds limit = 60s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Packet sockets open in this network namespace: only the code under test opens them here.
int packet_sockets()
{
    std::ifstream in("/proc/net/packet");
    std::string line;
    int n = -1; // the header line
    while (std::getline(in, line)) ++n;
    return n;
}

void udp_to_loopback(int count)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i)
        sendto(s, "ping", 4, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    close(s);
}

std::uint64_t packets(const traffic::StatsRecord& r)
{
    std::lock_guard lock(r.mutex);
    return r.stats.packets;
}

TEST(TrafficTabRun, StopThenStartAtOnceRunsOneFreshCapture)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    i18n::LANG = i18n::Lang::En;
    testsupport::TempHome home;
    traffic::Monitor monitor;
    monitor.iface = "lo";
    monitor.access = 1;
    traffic::ui::TrafficView view;
    watch::Inventory inventory;
    Driver ui([&] { view.ui(monitor, inventory); }, 1200, 600);
    ui.frame();
    const ImRect bar(0, 0, 1200, 40);
    const auto start = ui.find(Driver::id("##headless", "\u25B6 Start capture"), bar);
    const auto mirror = ui.find(Driver::id("##headless", "Mirror port"), bar);
    ASSERT_TRUE(start && mirror);

    ui.click(*start);
    ASSERT_TRUE(monitor.running->load());
    const auto first_flag = monitor.running;
    const auto first_stats = monitor.stats;
    ASSERT_TRUE(wait_for([] { return packet_sockets() == 1; }));
    ASSERT_TRUE(wait_for([&] {
        udp_to_loopback(5);
        return packets(*first_stats) > 0;
    }));

    ui.click(*mirror);
    EXPECT_EQ(monitor.source, traffic::Source::ThisMac) << "no source change while running";

    const auto stop = ui.find(Driver::id("##headless", "\u25A0 Stop"), bar);
    ASSERT_TRUE(stop);
    monitor.last_daily.reset();
    ui.click(*stop);
    EXPECT_FALSE(first_flag->load());
    EXPECT_TRUE(monitor.last_daily) << "Stop hands the day's bytes over at once";

    ui.click(*ui.find(Driver::id("##headless", "\u25B6 Start capture"), bar));
    ASSERT_TRUE(monitor.running->load());
    EXPECT_NE(monitor.running, first_flag);
    EXPECT_NE(monitor.stats, first_stats);
    EXPECT_FALSE(first_flag->load()) << "the old run stays stopped";
    // The old capture ends by itself; the new one goes on alone.
    ASSERT_TRUE(wait_for([] { return packet_sockets() == 1; }));
    const auto old_count = packets(*first_stats);
    ASSERT_TRUE(wait_for([&] {
        udp_to_loopback(5);
        return packets(*monitor.stats) > 0;
    }));
    udp_to_loopback(20);
    ASSERT_TRUE(wait_for([&] { return packets(*monitor.stats) >= 20; }));
    EXPECT_EQ(packets(*first_stats), old_count);

    ui.click(*ui.find(Driver::id("##headless", "\u25A0 Stop"), bar));
    EXPECT_FALSE(monitor.running->load());
    EXPECT_TRUE(wait_for([] { return packet_sockets() == 0; }));
}

TEST(TrafficTabRun, TargetAddressIsUnknownWithoutARoute)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    i18n::LANG = i18n::Lang::En;
    EXPECT_EQ(traffic::ui::target_address(), "unknown");
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(traffic::ui::target_address(), "unbekannt");
    i18n::LANG = i18n::Lang::En;
    // The veth pair goes again at the end (its peer and the route with it),
    // also when a step fails, so a second run starts without a route.
    struct Veth {
        ~Veth() { testsupport::run({"/usr/sbin/ip", "link", "del", "up0"}); }
    } veth;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"link", "add", "up0", "type", "veth", "peer", "name", "up1"},
          {"addr", "add", "10.9.0.2/24", "dev", "up0"},
          {"link", "set", "up0", "up"},
          {"link", "set", "up1", "up"},
          {"route", "add", "default", "via", "10.9.0.1"}}) {
        std::vector<std::string> argv{"/usr/sbin/ip"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(testsupport::run(argv).exit_code, 0) << args[0];
    }
    EXPECT_EQ(traffic::ui::target_address(), "10.9.0.2");
}

} // namespace
