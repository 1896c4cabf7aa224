// labels: e2e threads
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "scanner/lladdr.h"
#include "support/netns.h"
#include "support/run.h"

#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

std::uint32_t ip4(const std::string& text)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &a), 1) << text;
    return ntohl(a.s_addr);
}

std::string upper(std::string s)
{
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// One echo, one second for its answer: for addresses that must not answer.
int ping(const std::string& ip)
{
    return testsupport::run({"/usr/bin/ping", "-c", "1", "-W", "1", ip}).exit_code;
}

// For an address that answers: echoes once a second until the first answer,
// for up to a minute, since on a busy machine the neighbour's resolution and
// the answer may take longer than one echo's wait.
int ping_answered(const std::string& ip)
{
    return testsupport::run({"/usr/bin/ping", "-c", "1", "-i", "1", "-w", "60", ip}).exit_code;
}

int ip(std::vector<std::string> args)
{
    args.insert(args.begin(), "/usr/sbin/ip");
    return testsupport::run(args).exit_code;
}

const lladdr::Interface* find(const std::vector<lladdr::Interface>& t, const std::string& name)
{
    auto it = std::find_if(t.begin(), t.end(), [&](const auto& i) { return i.name == name; });
    return it == t.end() ? nullptr : &*it;
}

const std::string* arp_mac(const std::vector<std::pair<std::uint32_t, std::string>>& t, std::uint32_t a)
{
    for (const auto& [addr, mac] : t)
        if (addr == a) return &mac;
    return nullptr;
}

class LladdrLan : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testnet::enter_private_netns()); }
};

TEST_F(LladdrLan, InterfaceTableMatchesTheKernel)
{
    testnet::Lan lan(0);
    ASSERT_TRUE(lan.ok()) << lan.error();
    const auto self = lan.self_if();
    const auto alias = self + ":1";
    ASSERT_EQ(ip({"addr", "add", "10.77.0.2/24", "dev", self, "label", alias}), 0);
    // A link with no IPv4 address at all.
    ASSERT_EQ(ip({"link", "add", "v6only", "type", "veth", "peer", "name", "v6peer"}), 0);

    auto table = lladdr::interfaces();
    auto* lo = find(table, "lo");
    ASSERT_TRUE(lo);
    EXPECT_EQ(lo->ipv4, std::vector<std::uint32_t>{ip4("127.0.0.1")});
    EXPECT_FALSE(lo->mac);

    auto* mine = find(table, self);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->ipv4, (std::vector<std::uint32_t>{ip4(lan.self_ip()), ip4("10.77.0.2")}));
    auto sys = platform::read_file("/sys/class/net/" + self + "/address");
    ASSERT_TRUE(sys);
    ASSERT_TRUE(mine->mac);
    EXPECT_EQ(*mine->mac, upper(*sys));
    EXPECT_FALSE(find(table, alias)) << "alias must fold into " << self;
    EXPECT_EQ(std::count_if(table.begin(), table.end(), [&](const auto& i) { return i.name == self; }), 1);

    auto* v6 = find(table, "v6only");
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->ipv4.empty());
    EXPECT_TRUE(v6->mac);

    EXPECT_EQ(lladdr::own_mac(ip4("10.77.0.2")), mine->mac);
    EXPECT_EQ(lladdr::own_mac(ip4("127.0.0.1")), std::nullopt);
    EXPECT_EQ(lladdr::own_mac(ip4("10.77.0.250")), std::nullopt);
    EXPECT_FALSE(lladdr::blocked());
    ip({"link", "del", "v6only"});
}

TEST_F(LladdrLan, ArpTableHoldsAnsweredNeighboursOnly)
{
    testnet::Lan lan(2);
    ASSERT_TRUE(lan.ok()) << lan.error();
    lan.set_silent(1);
    const std::string nobody = "10.77.0.200";

    EXPECT_EQ(ping_answered(lan.peer_ip(0)), 0);
    EXPECT_NE(ping(lan.peer_ip(1)), 0); // answers ARP, not ping
    EXPECT_NE(ping(nobody), 0);

    auto raw = platform::read_file("/proc/net/arp");
    ASSERT_TRUE(raw);
    ASSERT_NE(raw->find(nobody + " "), std::string::npos) << "the kernel should list the incomplete entry\n"
                                                          << *raw;

    auto table = lladdr::arp_table();
    for (int i = 0; i < 2; ++i) {
        auto sys = lan.exec_in(i, {"/bin/cat", "/sys/class/net/eth0/address"});
        ASSERT_EQ(sys.exit_code, 0);
        auto* mac = arp_mac(table, ip4(lan.peer_ip(i)));
        ASSERT_TRUE(mac) << lan.peer_ip(i);
        EXPECT_EQ(*mac, upper(sys.output));
        EXPECT_EQ(*mac, lan.peer_mac(i));
    }
    EXPECT_FALSE(arp_mac(table, ip4(nobody)));
}

TEST_F(LladdrLan, DefaultRouteAndInterface)
{
    testnet::Lan lan(1);
    ASSERT_TRUE(lan.ok()) << lan.error();
    // No default route yet: the first interface that is up and not loopback.
    EXPECT_FALSE(platform::default_route());
    EXPECT_EQ(platform::default_interface(), lan.self_if());

    ASSERT_EQ(ip({"route", "add", "default", "via", lan.peer_ip(0), "metric", "50"}), 0);
    auto r = platform::default_route();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->gateway, ip4(lan.peer_ip(0)));
    EXPECT_EQ(r->iface, lan.self_if());
    EXPECT_EQ(platform::default_interface(), lan.self_if());
    ASSERT_EQ(ip({"route", "del", "default"}), 0);
}

TEST_F(LladdrLan, TablesFromManyThreadsAtOnce)
{
    testnet::Lan lan(1);
    ASSERT_TRUE(lan.ok()) << lan.error();
    ASSERT_EQ(ping_answered(lan.peer_ip(0)), 0);
    const auto arp = lladdr::arp_table();
    const auto ifs = lladdr::interfaces();
    ASSERT_FALSE(arp.empty());
    std::vector<int> same(64, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 64; ++t)
        threads.emplace_back([&, t] {
            bool ok = true;
            for (int k = 0; k < 20; ++k) {
                ok = ok && lladdr::arp_table() == arp;
                auto i = lladdr::interfaces();
                ok = ok && i.size() == ifs.size() && i.front().name == ifs.front().name;
            }
            same[static_cast<std::size_t>(t)] = ok;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(std::count(same.begin(), same.end(), 1), 64);
}

} // namespace
