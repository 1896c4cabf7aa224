// The connection graph builder: broadcast and multicast left out, device and
// peer caps with their group nodes, edges to grouped nodes, the router, the
// address order, devices-only maps, the same-network test and neighbours.
#include "traffic/graph.h"

#include "base/i18n.h"

#include <gtest/gtest.h>

namespace {

using traffic::graph::Ip;

Ip v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return Ip::v4((std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d);
}

Ip v6(std::initializer_list<std::uint8_t> head, std::uint8_t last)
{
    std::array<std::uint8_t, 16> b{};
    std::size_t i = 0;
    for (auto x : head) b[i++] = x;
    b[15] = last;
    return Ip::from_v6(b);
}

// A flow as the builder reads it from a flow table.
struct Key {
    Ip local, remote;
};
struct Counts {
    std::array<std::uint64_t, 2> bytes{};
};
using Flows = std::vector<std::pair<Key, Counts>>;

void flow(Flows& f, Ip local, Ip remote, std::uint64_t in, std::uint64_t out)
{
    f.push_back({{local, remote}, {{in, out}}});
}

// The network 192.168.1.0/24 is inside; .1 is the router; .2 this computer.
traffic::graph::BuildCtx ctx()
{
    traffic::graph::BuildCtx c;
    c.is_inside = [](const Ip& ip) {
        return !ip.v6 && ip.bytes[0] == 192 && ip.bytes[1] == 168 && ip.bytes[2] == 1;
    };
    c.is_router = [](const Ip& ip) { return ip == v4(192, 168, 1, 1); };
    c.label = [](const Ip& ip) { return "dev " + ip.text(); };
    c.is_own = [](const Ip& ip) { return ip == v4(192, 168, 1, 2); };
    c.peer_name = [](const Ip&, const Ip& remote) -> std::optional<std::string> {
        if (remote == v4(8, 8, 8, 8) || remote == v4(8, 8, 4, 4)) return std::string("dns.google");
        return std::nullopt;
    };
    c.broadcasts = {*traffic::graph::directed_broadcast(0xC0A80100, 0xFFFFFF00)};
    return c;
}

TEST(GraphBuild, BroadcastAndMulticastAddNothing)
{
    // A /23 network: 192.168.0.255 is an ordinary host there, 192.168.1.255 the broadcast.
    auto c = ctx();
    c.broadcasts = {*traffic::graph::directed_broadcast(0xC0A80000, 0xFFFFFE00)};
    c.is_inside = [](const Ip&) { return false; };
    Flows f;
    for (Ip to : {v4(192, 168, 1, 255), v4(255, 255, 255, 255), v4(239, 255, 255, 250), v4(224, 0, 0, 251),
                  v6({0xff, 0x02}, 0xfb)})
        flow(f, v4(192, 168, 0, 7), to, 10, 20);
    auto g = traffic::graph::build(f, c);
    EXPECT_TRUE(g.devices.empty());
    EXPECT_TRUE(g.peers.empty());
    flow(f, v4(192, 168, 0, 7), v4(192, 168, 0, 255), 10, 20);
    g = traffic::graph::build(f, c);
    ASSERT_EQ(g.devices.size(), 1u);
    EXPECT_EQ(g.devices[0].bytes_in, 10u);
    ASSERT_EQ(g.peers.size(), 1u);
    EXPECT_EQ(g.peers[0].name, "192.168.0.255");

    EXPECT_EQ(traffic::graph::directed_broadcast(0x0A000000, 0xFFFFFFFE), std::nullopt); // /31
    EXPECT_EQ(traffic::graph::directed_broadcast(0x0A000001, 0xFFFFFFFF), std::nullopt); // /32
    EXPECT_EQ(traffic::graph::directed_broadcast(0x0A000000, 0xFFFFFFFC), 0x0A000003u);  // /30
}

TEST(GraphBuild, DeviceCapGroupsTheSmallestAndKeepsAddressOrder)
{
    for (auto lang : {i18n::Lang::En, i18n::Lang::De}) {
        i18n::LANG = lang;
        Flows f;
        // 30 devices, device .k with k × 10 bytes in and k bytes out; all talk to one peer.
        for (std::uint8_t k = 10; k < 40; ++k) flow(f, v4(192, 168, 1, k), v4(1, 1, 1, 1), k * 10u, k);
        const auto g = traffic::graph::build(f, ctx());
        ASSERT_EQ(g.devices.size(), 25u);
        EXPECT_EQ(*g.devices[0].ip, v4(192, 168, 1, 16)); // .10–.15 are the six smallest
        EXPECT_EQ(*g.devices[23].ip, v4(192, 168, 1, 39));
        EXPECT_EQ(g.devices[0].label, "dev 192.168.1.16");
        const auto& grp = g.devices[24];
        EXPECT_EQ(grp.label, lang == i18n::Lang::En ? "+6 more" : "+6 weitere");
        EXPECT_EQ(grp.count, 6u);
        EXPECT_FALSE(grp.ip.has_value());
        EXPECT_EQ(grp.bytes_in, 10u * (10 + 11 + 12 + 13 + 14 + 15));
        EXPECT_EQ(grp.bytes_out, 10u + 11 + 12 + 13 + 14 + 15);
        EXPECT_EQ(g.device_peer.at({24, 0}), 11u * (10 + 11 + 12 + 13 + 14 + 15));
        f.resize(24);
        EXPECT_EQ(traffic::graph::build(f, ctx()).devices.size(), 24u);
    }
    i18n::LANG = i18n::Lang::En;
}

TEST(GraphBuild, TiesAndFamilies)
{
    auto c = ctx();
    c.max_devices = 1;
    Flows f;
    flow(f, v4(192, 168, 1, 9), v4(1, 1, 1, 1), 5, 5);
    flow(f, v4(192, 168, 1, 8), v4(1, 1, 1, 1), 5, 5);
    auto g = traffic::graph::build(f, c);
    EXPECT_EQ(*g.devices[0].ip, v4(192, 168, 1, 8));

    c.max_devices = 24;
    f.clear();
    flow(f, v6({0xfe, 0x80}, 1), v4(1, 1, 1, 1), 500, 0);
    flow(f, v4(192, 168, 1, 200), v4(1, 1, 1, 1), 1, 0);
    flow(f, v4(192, 168, 1, 2), v4(1, 1, 1, 1), 1, 0);
    g = traffic::graph::build(f, c);
    ASSERT_EQ(g.devices.size(), 3u);
    EXPECT_EQ(*g.devices[0].ip, v4(192, 168, 1, 2));
    EXPECT_TRUE(g.devices[0].own);
    EXPECT_FALSE(g.devices[1].own);
    EXPECT_TRUE(g.devices[2].ip->v6);

    EXPECT_LT(traffic::graph::ip_key(v4(255, 255, 255, 255)), traffic::graph::ip_key(v6({0, 0}, 0)));
    EXPECT_LT(traffic::graph::ip_key(v4(10, 0, 0, 2)), traffic::graph::ip_key(v4(10, 0, 1, 1)));
    EXPECT_EQ(traffic::graph::ip_key(v6({0x20, 0x01}, 1)).first, 6);
}

TEST(GraphBuild, PeersCapNamesAndRouter)
{
    Flows f;
    const Ip a = v4(192, 168, 1, 20), b = v4(192, 168, 1, 30);
    // Ten peers 1.0.0.k with k × 100 bytes; 1.0.0.5 and 1.0.0.6 swapped to tie at 550.
    for (std::uint8_t k = 1; k <= 10; ++k) flow(f, a, v4(1, 0, 0, k), k * 100u, 0);
    f[4].second.bytes[0] = 550;
    f[5].second.bytes[0] = 550;
    // Two addresses named alike, from two devices: one peer of 650 bytes.
    flow(f, a, v4(8, 8, 8, 8), 300, 0);
    flow(f, b, v4(8, 8, 4, 4), 350, 0);
    // The router only feeds `router` and its device's totals.
    flow(f, b, v4(192, 168, 1, 1), 7, 3);
    for (auto lang : {i18n::Lang::En, i18n::Lang::De}) {
        i18n::LANG = lang;
        const auto g = traffic::graph::build(f, ctx());
        ASSERT_EQ(g.peers.size(), 9u);
        const char* want[] = {"1.0.0.10",   "1.0.0.9", "1.0.0.8", "1.0.0.7",
                              "dns.google", "1.0.0.5", "1.0.0.6", "1.0.0.4"};
        for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(g.peers[i].name, want[i]) << i;
        EXPECT_EQ(g.peers[4].bytes, 650u);
        EXPECT_EQ(g.peers[8].name, lang == i18n::Lang::En ? "other" : "andere");
        EXPECT_TRUE(g.peers[8].other);
        EXPECT_EQ(g.peers[8].bytes, 600u);
        ASSERT_EQ(g.devices.size(), 2u); // no node for the router
        EXPECT_EQ(g.devices[1].bytes_in, 357u);
        EXPECT_EQ(g.devices[1].bytes_out, 3u);
        EXPECT_EQ(g.router.size(), 1u);
        EXPECT_EQ(g.router.at(1), 10u);
        EXPECT_EQ(g.device_peer.at({0, 4}), 300u);
        EXPECT_EQ(g.device_peer.at({1, 4}), 350u);
    }
    i18n::LANG = i18n::Lang::En;
}

TEST(GraphBuild, EdgesToTheGroupNodeAndInsideTraffic)
{
    auto c = ctx();
    c.max_devices = 2;
    Flows f;
    const Ip big1 = v4(192, 168, 1, 50), big2 = v4(192, 168, 1, 60), s1 = v4(192, 168, 1, 70),
             s2 = v4(192, 168, 1, 80);
    flow(f, big1, v4(1, 1, 1, 1), 1000, 1000);
    flow(f, big2, v4(1, 1, 1, 1), 900, 900);
    flow(f, s1, s2, 3, 4);   // both grouped: no edge
    flow(f, big1, s1, 5, 6); // kept to grouped: an edge to the group node
    flow(f, big1, big2, 1, 2);
    const auto g = traffic::graph::build(f, c);
    ASSERT_EQ(g.devices.size(), 3u);
    EXPECT_EQ(g.device_device.size(), 2u);
    EXPECT_EQ(g.device_device.at({0, 2}), 11u);
    EXPECT_EQ(g.device_device.at({0, 1}), 3u);
    // A device only ever seen as the remote side gets the reversed counts.
    EXPECT_EQ(g.devices[2].bytes_in, 3u + 6 + 4); // s1: 3 as local, 6 sent by big1; s2: 4 sent by s1
    EXPECT_EQ(g.devices[1].bytes_in, 900u + 2);
}

TEST(GraphBuild, NeighboursMixPeersAndDevices)
{
    Flows f;
    const Ip a = v4(192, 168, 1, 20);
    flow(f, a, v4(1, 1, 1, 1), 50, 0);
    flow(f, a, v4(2, 2, 2, 2), 10, 0);
    flow(f, a, v4(3, 3, 3, 3), 40, 0);
    flow(f, a, v4(192, 168, 1, 30), 45, 0);
    flow(f, v4(192, 168, 1, 40), a, 20, 0);
    flow(f, a, v4(192, 168, 1, 1), 999, 0); // router bytes are not neighbours
    const auto g = traffic::graph::build(f, ctx());
    const auto top = g.top_peers(0, 4);
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[0].first, "1.1.1.1");
    EXPECT_EQ(top[0].second, 50u);
    EXPECT_EQ(top[1].first, "dev 192.168.1.30");
    EXPECT_EQ(top[1].second, 45u);
    EXPECT_EQ(top[2].first, "3.3.3.3");
    EXPECT_EQ(top[3].first, "dev 192.168.1.40");
    EXPECT_EQ(g.router.at(0), 999u);
}

TEST(GraphFromDevices, SortsDropsRepeatsAndGroups)
{
    std::vector<Ip> ips = {v4(10, 0, 0, 3), v4(10, 0, 0, 1), v4(10, 0, 0, 3), v4(10, 0, 0, 3),
                           v4(10, 0, 0, 2)};
    auto g = traffic::graph::from_devices(
        ips, [](const Ip& ip) { return ip.text(); }, 2);
    ASSERT_EQ(g.devices.size(), 3u);
    EXPECT_EQ(g.devices[0].label, "10.0.0.1");
    EXPECT_EQ(g.devices[1].label, "10.0.0.2");
    EXPECT_EQ(g.devices[2].count, 1u);
    EXPECT_FALSE(g.devices[2].ip);
    EXPECT_TRUE(g.peers.empty() && g.device_peer.empty() && g.router.empty());
    ips = {v4(10, 0, 0, 3), v4(10, 0, 0, 3), v4(10, 0, 0, 3)};
    EXPECT_EQ(traffic::graph::from_devices(ips, nullptr, 24).devices.size(), 1u);
}

TEST(GraphSameNet, Table)
{
    const std::unordered_set<Ip, daily::IpHash> own = {v4(127, 0, 0, 1), v4(10, 1, 2, 9)};
    const std::unordered_set<Ip, daily::IpHash> loop = {v4(127, 1, 2, 9)};
    EXPECT_TRUE(traffic::graph::same_net(v4(10, 1, 2, 3), own));
    EXPECT_FALSE(traffic::graph::same_net(v4(10, 1, 3, 3), own));
    EXPECT_FALSE(traffic::graph::same_net(v4(127, 1, 2, 3), loop));
    EXPECT_TRUE(traffic::graph::same_net(v6({0xfd, 0x12}, 1), {}));
    EXPECT_TRUE(traffic::graph::same_net(v6({0xfe, 0xbf}, 1), {}));
    EXPECT_FALSE(traffic::graph::same_net(v6({0xfe, 0xc0}, 1), {}));
    EXPECT_FALSE(traffic::graph::same_net(v6({0x20, 0x01}, 1), own));
}

} // namespace
