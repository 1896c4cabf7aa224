// labels: e2e threads
// The router poller and the --router report against real peers: net-snmp's
// snmpd as the router in a peer namespace (two agents: port 161 and 1161,
// told apart by their names), miniupnpd as its internet gateway for the UPnP
// fallback, and a router that answers neither.
#include "traffic/monitor.h"
#include "traffic/router.h"
#include "traffic/upnp.h"

#include "base/i18n.h"
#include "inventory/hourly.h"
#include "platform/process.h"
#include "platform/udp.h"
#include "scanner/lladdr.h"
#include "support/hostile_names.h"
#include "support/netns.h"
#include "support/run.h"
#include "support/snmpd.h"
#include "support/snmpsim.h"
#include "support/temp_home.h"
#include "test_paths.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using traffic::router::Shared;
using traffic::router::State;

std::string upper_mac_of(const std::string& iface)
{
    std::ifstream f("/sys/class/net/" + iface + "/address");
    std::string mac;
    std::getline(f, mac);
    std::transform(mac.begin(), mac.end(), mac.begin(), [](unsigned char c) { return std::toupper(c); });
    return mac;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Runs the poll thread; wait_for polls the state every 20 ms (at most 90 s)
// until `done` holds and keeps that very state in `seen`, since the thread
// goes on polling and a later copy may already show the next cycle.
struct Poller {
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    std::thread thread;

    Poller(const std::string& addr, std::uint16_t port, const std::string& community,
           traffic::router::Options options = {})
    {
        thread = std::thread(
            [=, this] { traffic::router::run(addr, port, community, 0, shared, running, options); });
    }
    ~Poller() { stop(); }
    void stop()
    {
        running->store(false);
        if (thread.joinable()) thread.join();
    }
    State copy() const
    {
        std::lock_guard lock(shared->mutex);
        return shared->state;
    }
    State seen;
    template <class Pred> bool wait_for(Pred done, std::chrono::seconds limit = std::chrono::seconds(90))
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            seen = copy();
            if (done(seen)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

class RouterPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        i18n::LANG = i18n::Lang::En;
        ASSERT_TRUE(lan.ok()) << lan.error();
        ASSERT_TRUE(agent.ok() && agent161.ok());
        ASSERT_TRUE(agent.wait_ready());
        ASSERT_TRUE(agent161.wait_ready());
    }
    testsupport::TempHome home;
    testnet::Lan lan{1, 79};
    testnet::Snmpd agent{lan, 0, 1161, "router-1161"};
    testnet::Snmpd agent161{lan, 0, 161, "router-161"};
};

TEST_F(RouterPeer, PollsInterfacesRatesAndNeighbours)
{
    const std::string router = lan.peer_ip(0);
    traffic::router::Options fast;
    fast.interval = std::chrono::milliseconds(300);
    Poller p(router, 1161, "public", fast);
    ASSERT_TRUE(p.wait_for([](const State& s) { return s.main_history.size() >= 2; })) << p.seen.status;
    p.stop();
    const State s = p.seen;

    EXPECT_EQ(s.method, "SNMP");
    EXPECT_EQ(s.name, "router-1161");
    EXPECT_EQ(s.descr, "Test router of router-1161");
    EXPECT_EQ(s.status, "SNMP · 2 interfaces");
    EXPECT_EQ(s.net_key, "Router " + router + "@" + lan.peer_mac(0));
    ASSERT_EQ(s.ifaces.size(), 2u);
    EXPECT_EQ(s.ifaces[0].name, "lo");
    EXPECT_EQ(s.ifaces[1].name, "eth0");
    EXPECT_TRUE(s.ifaces[1].hc);
    EXPECT_TRUE(s.ifaces[1].up);
    // lo is never the main interface; eth0 carries our requests, so it has rates.
    EXPECT_EQ(s.main, s.ifaces[1].index);
    EXPECT_GT(s.main_history.back().rx, 0.0);
    EXPECT_GT(s.ifaces[1].in_octets, 0u);
    EXPECT_EQ(s.histories.size(), 2u);
    ASSERT_EQ(s.arp.size(), 1u);
    EXPECT_EQ(s.arp[0].second, upper_mac_of(lan.self_if()));
    EXPECT_EQ(s.arp[0].first, *platform::IpAddr::parse(lan.self_ip())->ipv4());

    // The main interface's bytes went to the hourly store under the router's net.
    auto nets = hourly::with([](const hourly::Store& st) { return st.nets("rx"); });
    EXPECT_NE(std::find(nets.begin(), nets.end(), s.net_key), nets.end());
}

TEST_F(RouterPeer, ARouterThatAnswersNeitherSnmpNorUpnp)
{
    // A wrong community: no SNMP answer, and no gateway to discover.
    traffic::router::Options fast;
    fast.interval = std::chrono::milliseconds(100);
    Poller p(lan.peer_ip(0), 1161, "wrong", fast);
    const std::string no_answer = "SNMP: No answer (SNMP off, wrong community or firewall?)";
    const std::string no_gateway = "Router offers no UPnP internet gateway (or UPnP is switched off).";
    ASSERT_TRUE(p.wait_for([&](const State& s) { return s.status.find("UPnP") != std::string::npos; }));
    EXPECT_EQ(p.seen.status, no_answer + " · UPnP: " + no_gateway);
    // The next cycle tries SNMP alone; discovery is never repeated.
    ASSERT_TRUE(p.wait_for([&](const State& s) { return s.status == no_answer; }));
    const State s = p.seen;
    EXPECT_TRUE(s.method.empty());
    EXPECT_TRUE(s.ifaces.empty());
    EXPECT_EQ(s.updated, 0u);
}

TEST_F(RouterPeer, WithoutCommunityOnlyUpnpIsAsked)
{
    Poller p(lan.peer_ip(0), 1161, "");
    ASSERT_TRUE(p.wait_for([](const State& s) { return !s.status.empty(); }));
    EXPECT_EQ(p.seen.status, "Router offers no UPnP internet gateway (or UPnP is switched off).");
}

// A router without ifName and without 64-bit counters, with neighbour rows
// that are no neighbours, served by snmpsim.
TEST(RouterPollSim, FallbackTablesAndNeighbourRows)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    std::string zs; // 300 times "z"
    for (int i = 0; i < 300; ++i) zs += "7a";
    testnet::SnmpSim sim(
        "127.0.0.1", 1163,
        {
            {"1.3.6.1.2.1.1.1.0", "4", "Sim router"},
            {"1.3.6.1.2.1.1.3.0", "67", "12345"},
            // NUL, blank, LF around; an escape sequence, a right-to-left
            // override and more than the longest name kept
            {"1.3.6.1.2.1.1.5.0", "4x", "00201b5b33316d73696d2d726f75746572e280ae" + zs + "0a00"},
            {"1.3.6.1.2.1.2.2.1.2.1", "4", "lo"},
            {"1.3.6.1.2.1.2.2.1.2.2", "4", "wan0"},
            {"1.3.6.1.2.1.2.2.1.2.3", "4", "lan0"},
            {"1.3.6.1.2.1.2.2.1.8.1", "2", "1"},
            {"1.3.6.1.2.1.2.2.1.8.2", "2", "1"},
            {"1.3.6.1.2.1.2.2.1.8.3", "2", "2"},
            {"1.3.6.1.2.1.2.2.1.8.9", "2", "1"}, // no such interface
            {"1.3.6.1.2.1.2.2.1.10.1", "65", "5"},
            {"1.3.6.1.2.1.2.2.1.10.2", "65", "4294967295"},
            {"1.3.6.1.2.1.2.2.1.16.1", "65", "5"},
            {"1.3.6.1.2.1.2.2.1.16.2", "65", "100"},
            {"1.3.6.1.2.1.4.22.1.2.2.192.168.1.10", "4x", "0a1b2c3d4e5f"},
            {"1.3.6.1.2.1.4.22.1.2.2.192.168.1.11", "4x", "000000000000"}, // incomplete
            {"1.3.6.1.2.1.4.22.1.2.2.192.168.1.12", "4x", "0a1b2c3d4e"},   // 5 bytes
            {"1.3.6.1.2.1.31.1.1.1.15.2", "66", "1000"},
        });
    ASSERT_TRUE(sim.ok());
    ASSERT_TRUE(sim.wait_ready());
    auto c = traffic::snmp::Client::make({platform::IpAddr::v4(0x7F000001), 1163}, "public");
    auto r = traffic::router::snmp_poll(std::get<traffic::snmp::Client>(c));
    ASSERT_TRUE(std::holds_alternative<traffic::router::Poll>(r)) << std::get<std::string>(r);
    const auto& poll = std::get<traffic::router::Poll>(r);
    EXPECT_EQ(poll.name, "[31msim-router" + std::string(253 - 14, 'z'));
    EXPECT_EQ(poll.descr, "Sim router");
    EXPECT_EQ(poll.uptime, 12345u);
    using traffic::router::Iface;
    auto f = [](std::uint32_t index, const char* name, bool up, std::uint64_t speed, std::uint64_t in,
                std::uint64_t out) {
        Iface i;
        i.index = index;
        i.name = name;
        i.up = up;
        i.speed = speed;
        i.in_octets = in;
        i.out_octets = out;
        return i;
    };
    EXPECT_EQ(poll.ifaces,
              (std::vector<Iface>{f(1, "lo", true, 0, 5, 5), f(2, "wan0", true, 1000, 4294967295u, 100),
                                  f(3, "lan0", false, 0, 0, 0)}));
    EXPECT_EQ(poll.arp,
              (std::vector<std::pair<std::uint32_t, std::string>>{{0xC0A8010A, "0A:1B:2C:3D:4E:5F"}}));
}

// Every text of a hostile agent is cleaned where the poll reads it: the
// interface names (ifName, and ifDescr when there is no ifName), sysName and
// sysDescr (whose lines stay) reach the cards, charts and reports only as
// the cleaning rule leaves them.
TEST(RouterPollSim, HostileAgentTextsAreCleanedAndCapped)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    const auto names = testnet::hostile_names();
    for (const char* column : {"1.3.6.1.2.1.31.1.1.1.1.", "1.3.6.1.2.1.2.2.1.2."}) { // ifName, ifDescr
        SCOPED_TRACE(column);
        std::vector<testnet::SnmpRow> rows = {
            {"1.3.6.1.2.1.1.1.0", "4x", testnet::hex_bytes("Model\x1b[2J X\u202E\r\nline 2\t")},
            {"1.3.6.1.2.1.1.5.0", "4x", testnet::hex_bytes(names[0].raw)},
        };
        for (std::size_t i = 0; i < names.size(); ++i)
            rows.push_back({column + std::to_string(i + 1), "4x", testnet::hex_bytes(names[i].raw)});
        testnet::SnmpSim sim("127.0.0.1", 1163, rows);
        ASSERT_TRUE(sim.ok());
        ASSERT_TRUE(sim.wait_ready());
        auto c = traffic::snmp::Client::make({platform::IpAddr::v4(0x7F000001), 1163}, "public");
        auto r = traffic::router::snmp_poll(std::get<traffic::snmp::Client>(c));
        ASSERT_TRUE(std::holds_alternative<traffic::router::Poll>(r)) << std::get<std::string>(r);
        const auto& poll = std::get<traffic::router::Poll>(r);
        EXPECT_EQ(poll.name, names[0].clean);
        EXPECT_EQ(poll.descr, "Model[2J X\nline 2");
        ASSERT_EQ(poll.ifaces.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(poll.ifaces[i].index, i + 1);
            EXPECT_EQ(poll.ifaces[i].name, names[i].clean) << names[i].raw;
        }
    }
}

TEST(RouterStop, AStopDuringAnExchangeEndsTheRunWithoutAFailure)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    // A silent agent on loopback that tells us when the first request came.
    auto sock = platform::UdpSocket::open(false);
    ASSERT_TRUE(std::holds_alternative<platform::UdpSocket>(sock));
    auto& agent = std::get<platform::UdpSocket>(sock);
    Poller p("127.0.0.1", agent.local_port(), "public");
    auto got = agent.receive(std::chrono::steady_clock::now() + std::chrono::seconds(30), 2048);
    ASSERT_TRUE(got);
    p.stop(); // mid-exchange: no failure text, no discovery
    const State s = p.copy();
    EXPECT_EQ(s.status, "");
    EXPECT_TRUE(s.method.empty());
}

// A router that answers nothing, on loopback: while no gateway is known SNMP
// is asked every cycle (not only every retry cycle), and the gateway is
// searched for once per run. The agent and the SSDP port count what arrives.
TEST(RouterRun, ASilentRouterGetsSnmpEveryCycleAndOneSearch)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    auto agent_sock = platform::UdpSocket::open(false);
    auto ssdp_sock = platform::UdpSocket::open(false, 1900);
    ASSERT_TRUE(std::holds_alternative<platform::UdpSocket>(agent_sock));
    ASSERT_TRUE(std::holds_alternative<platform::UdpSocket>(ssdp_sock));
    auto& agent = std::get<platform::UdpSocket>(agent_sock);
    auto& ssdp = std::get<platform::UdpSocket>(ssdp_sock);
    traffic::router::Options fast;
    fast.interval = std::chrono::milliseconds(100);
    fast.snmp_retry_cycles = 1000; // the retry rule alone would not ask again in this test
    Poller p("127.0.0.1", agent.local_port(), "public", fast);
    // Three polls of two attempts each: the third cycle's SNMP began after
    // the second cycle's end, where a repeated search would have been sent.
    int requests = 0, searches = 0;
    auto drain_searches = [&](std::chrono::milliseconds wait) {
        while (ssdp.receive(std::chrono::steady_clock::now() + wait, 2048)) ++searches;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (requests < 6 && std::chrono::steady_clock::now() < until) {
        if (agent.receive(std::chrono::steady_clock::now() + std::chrono::milliseconds(100), 2048))
            ++requests;
        drain_searches(std::chrono::milliseconds(0));
    }
    ASSERT_EQ(requests, 6) << p.copy().status;
    p.stop();
    drain_searches(std::chrono::milliseconds(0));
    EXPECT_EQ(searches, 1);
}

// --router as the program runs it: the identity line, then poll blocks.
platform::RunResult run_router(std::vector<std::string> args)
{
    args.insert(args.begin(), {OMBRIX_BINARY, "--lang", "en", "--router"});
    platform::RunOptions o;
    // Three polls 5 s apart take some 15 s on a quiet machine.
    o.deadline = std::chrono::minutes(3);
    return platform::run(args, o);
}

TEST_F(RouterPeer, RouterReportLines)
{
    const std::string router = lan.peer_ip(0);
    const std::string identity = "router identity: " + router + "@" + lan.peer_mac(0);
    // Without an address: the default gateway, port 161, three polls.
    ASSERT_EQ(std::system(("/usr/sbin/ip route replace default via " + router).c_str()), 0);

    auto alone = std::async(std::launch::async, [&] { return run_router({}); });
    auto nonstandard = std::async(std::launch::async, [&] { return run_router({router, "+1161", "2"}); });
    auto port_too_big = std::async(std::launch::async, [&] { return run_router({router, "70000", "1"}); });
    auto bad_numbers = std::async(std::launch::async, [&] { return run_router({router, "-5", "x"}); });
    auto none = run_router({router, "161", "0"});

    ASSERT_EQ(none.exit_code, 0);
    EXPECT_EQ(lines_of(none.output), std::vector<std::string>{identity});

    const std::regex main_line(
        R"(  main "eth0": in \d+(\.\d+)? [KMG]?B/s out \d+(\.\d+)? [KMG]?B/s \(total \d+(\.\d+)? [KMG]?B / \d+(\.\d+)? [KMG]?B\))");
    auto check = [&](const platform::RunResult& r, const char* name, std::size_t polls, const char* what) {
        ASSERT_EQ(r.exit_code, 0) << what;
        auto lines = lines_of(r.output);
        ASSERT_EQ(lines.size(), 1 + 3 * polls) << what << "\n" << r.output;
        EXPECT_EQ(lines[0], identity) << what;
        for (std::size_t n = 1; n <= polls; ++n) {
            const std::size_t at = 1 + 3 * (n - 1);
            EXPECT_EQ(lines[at], "poll " + std::to_string(n) + ": method \"SNMP\" name \"" + name +
                                     "\" status \"SNMP · 2 interfaces\"")
                << what;
            EXPECT_TRUE(std::regex_match(lines[at + 1], main_line)) << what << ": " << lines[at + 1];
            // One neighbour (this namespace); a history point per poll after the first.
            EXPECT_TRUE(std::regex_match(lines[at + 2],
                                         std::regex(R"(  interfaces 2, ARP entries 1, history points \d+)")))
                << what << ": " << lines[at + 2];
        }
    };
    check(nonstandard.get(), "router-1161", 2, "+1161 2");
    check(port_too_big.get(), "router-161", 1, "70000 1");
    check(bad_numbers.get(), "router-161", 3, "-5 x");
    auto a = alone.get();
    check(a, "router-161", 3, "alone");
    EXPECT_NE(lines_of(a.output).back(), "  interfaces 2, ARP entries 1, history points 0");
    // A report writes no files: not a single poll went to the hourly store.
    EXPECT_FALSE(std::filesystem::exists(*hourly::path()));
}

// The hourly file as written: (received, sent) measurements of a net.
std::pair<std::uint32_t, std::uint32_t> hourly_counts_on_disk(const std::string& net)
{
    std::ifstream in(*hourly::path());
    std::stringstream text;
    text << in.rdbuf();
    const hourly::Store st = hourly::Store::from_tsv(text.str());
    std::uint32_t rx = 0, tx = 0;
    for (const auto& [key, acc] : st.entries) {
        if (key.net != net) continue;
        if (key.metric == "rx") rx += acc.n;
        if (key.metric == "tx") tx += acc.n;
    }
    return {rx, tx};
}

// The traffic tab's router run: while it goes on, a save holds the received
// and sent bytes of a poll together; after Stop, every poll's are in the
// hourly file, both of each, without waiting for the store's timed save or
// the program's end.
TEST_F(RouterPeer, AStoppedRunLeavesItsHourlyBytesWholeOnDisk)
{
    hourly::reset_for_tests();
    traffic::Monitor monitor;
    monitor.opts.router_host = lan.peer_ip(0);
    monitor.opts.snmp_port = 1161;
    monitor.opts.router_flows = false;
    monitor.source = traffic::Source::Router;
    monitor.start();
    ASSERT_TRUE(monitor.running->load());
    const auto router = monitor.router;
    auto polled = [&] {
        std::lock_guard lock(router->mutex);
        return router->state.main_history.size();
    };
    // Two measured polls (5 s apart), so a second one is recorded after the
    // store's first save.
    const auto polls_limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (polled() < 2 && std::chrono::steady_clock::now() < polls_limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GE(polled(), 2u);
    std::string net;
    {
        std::lock_guard lock(router->mutex);
        net = router->state.net_key;
    }
    EXPECT_EQ(net, "Router " + lan.peer_ip(0) + "@" + lan.peer_mac(0));

    // While the run goes on: the first recorded poll was saved at once (the
    // store had not been written yet), with its received and sent bytes both.
    auto during = hourly_counts_on_disk(net);
    const auto save_limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (during.first == 0 && during.second == 0 && std::chrono::steady_clock::now() < save_limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        during = hourly_counts_on_disk(net);
    }
    EXPECT_GE(during.first, 1u);
    EXPECT_EQ(during.first, during.second) << "a save holds both bytes of a poll or neither";

    // Stop, as the tab's button does.
    monitor.daily_tick(true);
    monitor.running->store(false);
    // A poll under way when Stop came may still be taken in and recorded, and
    // the run writes the store as it ends: wait for the run's end (the poll
    // and topology threads let go of the shared state, here and in the
    // monitor only), after which nothing more is recorded, then read both.
    const auto end_limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (router.use_count() > 2 && std::chrono::steady_clock::now() < end_limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(router.use_count(), 2) << "the run did not end";
    const std::uint32_t recorded = hourly::with([&](const hourly::Store& st) {
        std::uint32_t n = 0;
        for (const auto& [key, acc] : st.entries)
            if (key.net == net && key.metric == "rx") n += acc.n;
        return n;
    });
    const auto counts = hourly_counts_on_disk(net);
    EXPECT_GE(counts.first, 2u);
    EXPECT_EQ(counts.first, counts.second) << "received and sent of every poll";
    EXPECT_EQ(counts.first, recorded) << "everything the run recorded is on disk";
}

// The router's identity does not depend on this computer's ARP cache at the
// moment: with the neighbour table flushed the router's MAC is resolved
// again, and only an address that answers no ARP is named by itself.
TEST_F(RouterPeer, TheIdentityOutlivesAFlushedNeighbourTable)
{
    const std::string router = lan.peer_ip(0);
    const auto v4 = *platform::IpAddr::parse(router)->ipv4();
    auto cached = [&] {
        for (const auto& [ip, mac] : lladdr::arp_table())
            if (ip == v4) return true;
        return false;
    };
    ASSERT_EQ(testsupport::run({"/usr/sbin/ip", "-4", "neigh", "flush", "all"}).exit_code, 0);
    ASSERT_FALSE(cached()) << "the flush left the router's entry";
    EXPECT_EQ(traffic::router_identity(" " + router + " "), router + "@" + lan.peer_mac(0));

    // Flushed again, the poll thread's net (the hourly and daily name) is the same.
    ASSERT_EQ(testsupport::run({"/usr/sbin/ip", "-4", "neigh", "flush", "all"}).exit_code, 0);
    ASSERT_FALSE(cached());
    {
        traffic::router::Options fast;
        fast.interval = std::chrono::milliseconds(100);
        Poller p(router, 1161, "public", fast);
        ASSERT_TRUE(p.wait_for([](const State& s) { return !s.net_key.empty(); }));
        EXPECT_EQ(p.seen.net_key, "Router " + router + "@" + lan.peer_mac(0));
    }

    // An address of the LAN that nobody holds answers no ARP.
    EXPECT_EQ(traffic::router_identity("10.79.0.99"), "10.79.0.99");
}

// An address the kernel routes through a gateway is named by itself, and no
// knock goes out for it: the frames leaving this computer's interface hold
// nothing for it up to a marker datagram sent after the look-up (both take
// the same way through the gateway, so the marker cannot overtake a knock).
TEST_F(RouterPeer, NothingIsSentForAnIdentityBehindAGateway)
{
    const std::string gateway = lan.peer_ip(0);
    ASSERT_EQ(
        testsupport::run({"/usr/sbin/ip", "route", "replace", "10.200.0.0/24", "via", gateway}).exit_code, 0);
    // ETH_P_ALL: only such taps see the frames this computer sends.
    const int tap = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    ASSERT_GE(tap, 0);
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(::if_nametoindex(lan.self_if().c_str()));
    ASSERT_EQ(::bind(tap, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    timeval tv{0, 100000};
    ::setsockopt(tap, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    EXPECT_EQ(traffic::router_identity("10.200.0.7"), "10.200.0.7");
    auto marker = platform::UdpSocket::open(false);
    ASSERT_TRUE(std::holds_alternative<platform::UdpSocket>(marker));
    const std::uint8_t m[] = {'m'};
    ASSERT_FALSE(
        std::get<platform::UdpSocket>(marker).send_to({*platform::IpAddr::parse("10.200.0.8"), 9}, m));

    // Ethernet header, then IPv4 with the destination at bytes 16 to 19.
    int to_target = 0;
    bool marker_seen = false;
    std::vector<std::uint8_t> frame(2048);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!marker_seen && std::chrono::steady_clock::now() < until) {
        const ssize_t n = ::recv(tap, frame.data(), frame.size(), 0);
        if (n < 34 || frame[12] != 0x08 || frame[13] != 0x00) continue;
        const std::uint32_t dst = (std::uint32_t{frame[30]} << 24) | (std::uint32_t{frame[31]} << 16) |
                                  (std::uint32_t{frame[32]} << 8) | frame[33];
        if (dst == 0x0AC80007) ++to_target;
        if (dst == 0x0AC80008) marker_seen = true;
    }
    ::close(tap);
    EXPECT_TRUE(marker_seen);
    EXPECT_EQ(to_target, 0) << "frames sent towards 10.200.0.7";
    testsupport::run({"/usr/sbin/ip", "route", "del", "10.200.0.0/24"});
}

TEST(RouterReport, AnAddressThatIsNoIpStillPrintsEveryBlock)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    auto r = run_router({"router.lan", "161", "1"});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(lines_of(r.output),
              (std::vector<std::string>{
                  "router identity: router.lan",
                  "poll 1: method \"\" name \"\" status \"Router address is not an IP address.\"",
                  "  interfaces 0, ARP entries 0, history points 0"}));
}

// miniupnpd as the router's internet gateway: SNMP gets no answer until an
// agent starts, so the poller serves the gateway's totals, tries SNMP every
// few cycles and takes it back from its first answer.
TEST(RouterUpnp, FallsBackToTheGatewayAndBackToSnmp)
{
    i18n::LANG = i18n::Lang::En;
    testsupport::TempHome home;
    testnet::Lan lan(1, 62);
    ASSERT_TRUE(lan.ok()) << lan.error();
    ASSERT_EQ(lan.run_in(0, {"/usr/sbin/ip", "link", "add", "ext0", "type", "veth", "peer", "name", "ext1"}),
              0);
    ASSERT_EQ(lan.run_in(0, {"/usr/sbin/ip", "addr", "add", "192.0.2.2/24", "dev", "ext0"}), 0);
    ASSERT_EQ(lan.run_in(0, {"/usr/sbin/ip", "link", "set", "ext0", "up"}), 0);
    ASSERT_EQ(lan.run_in(0, {"/usr/sbin/ip", "link", "set", "ext1", "up"}), 0);
    auto dir = home.dir() / "upnp";
    std::filesystem::create_directories(dir);
    auto conf = dir / "miniupnpd.conf";
    std::ofstream(conf) << "ext_ifname=ext0\nlistening_ip=eth0\nhttp_port=5000\nenable_upnp=yes\n"
                           "enable_natpmp=no\nsecure_mode=yes\nsystem_uptime=yes\n"
                           "uuid=3d3cec3a-8cf0-11e0-98ee-001a6b5e7e02\nmodel_name=Test Gateway\n"
                           "allow 1024-65535 0.0.0.0/0 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
    ASSERT_GT(
        lan.spawn_in(0, {"/usr/sbin/miniupnpd", "-d", "-f", conf.string(), "-P", (dir / "pid").string()}), 0);

    // Wait (by polling) until the gateway answers a search: the run looks only once.
    const auto router = *platform::IpAddr::parse(lan.peer_ip(0));
    bool ready = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!ready && std::chrono::steady_clock::now() < until)
        ready = std::holds_alternative<traffic::upnp::Igd>(traffic::upnp::discover(router));
    ASSERT_TRUE(ready);

    traffic::router::Options fast;
    fast.interval = std::chrono::milliseconds(200);
    fast.snmp_retry_cycles = 3;
    Poller p(lan.peer_ip(0), 1161, "public", fast);
    ASSERT_TRUE(p.wait_for([](const State& s) { return s.method == "UPnP"; })) << p.seen.status;
    State s = p.seen;
    EXPECT_EQ(s.name, "Test Gateway");
    EXPECT_EQ(s.status, "UPnP · Test Gateway");
    ASSERT_EQ(s.ifaces.size(), 1u);
    EXPECT_EQ(s.ifaces[0].name, "Internet (UPnP)");
    EXPECT_EQ(s.ifaces[0].index, 1u);
    // Traffic out of the gateway's external side (ARP for a neighbour that
    // never answers) moves its totals, so the main chart holds the gateway's
    // points before SNMP takes over.
    const auto moved = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (p.copy().main_history.size() < 2 && std::chrono::steady_clock::now() < moved)
        lan.run_in(0, {"/usr/bin/ping", "-c", "1", "-W", "1", "-I", "ext0", "192.0.2.3"});
    const std::size_t gateway_points = p.copy().main_history.size();
    ASSERT_GE(gateway_points, 2u);

    testnet::Snmpd agent(lan, 0, 1161, "router-late");
    ASSERT_TRUE(agent.wait_ready());
    // The second SNMP poll taken in gives lo (index 1) its first point; the
    // main chart already had points at the first.
    ASSERT_TRUE(p.wait_for([](const State& st) {
        return st.method == "SNMP" && st.histories.contains(1) && !st.histories.at(1).empty();
    })) << p.seen.status;
    s = p.seen;
    // The main chart goes on from the gateway's points.
    ASSERT_TRUE(s.main && s.histories.contains(*s.main));
    EXPECT_GE(s.main_history.size(), gateway_points + s.histories.at(*s.main).size());
    EXPECT_EQ(s.name, "router-late");
    // lo, eth0 and the gateway's two external veth ends.
    ASSERT_EQ(s.ifaces.size(), 4u);
    EXPECT_EQ(s.ifaces[0].name, "lo");
    EXPECT_EQ(s.ifaces[1].name, "eth0");
    // lo (index 1) was never compared with the gateway's totals: its history
    // holds only SNMP points, all near zero.
    for (const auto& pt : s.histories.at(1)) EXPECT_LT(pt.rx, 1e6);
}

} // namespace
