// The connection graph builder: broadcast and multicast left out, device and
// peer caps with their group nodes, edges to grouped nodes, the router, the
// address order, devices-only maps, the same-network test and neighbours.
#include "traffic/graph.h"

#include "base/i18n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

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

// The router answering DNS, being polled over SNMP and sending its own
// traffic out: its address is the hub, never a device node with LAN lines.
TEST(GraphBuild, TheRouterAsTheLocalSideJoinsTheHub)
{
    Flows f;
    const Ip router = v4(192, 168, 1, 1), a = v4(192, 168, 1, 20), b = v4(192, 168, 1, 30);
    flow(f, router, a, 10, 40);            // DNS answers to a
    flow(f, router, b, 5, 0);              // b polls it
    flow(f, router, v4(9, 9, 9, 9), 7, 3); // its own traffic to the internet
    flow(f, router, router, 1, 1);         // between its own addresses: nothing
    flow(f, a, router, 2, 2);              // the usual direction
    const auto g = traffic::graph::build(f, ctx());
    ASSERT_EQ(g.devices.size(), 2u);
    EXPECT_EQ(g.devices[0].ip, a);
    EXPECT_EQ(g.devices[0].bytes_in, 42u) << "what the router sent, a received";
    EXPECT_EQ(g.devices[0].bytes_out, 12u);
    EXPECT_EQ(g.devices[1].ip, b);
    EXPECT_TRUE(g.device_device.empty()) << "no LAN lines from a router node";
    EXPECT_EQ(g.router, (std::map<std::size_t, std::uint64_t>{{0, 54}, {1, 5}}));
    ASSERT_EQ(g.peers.size(), 1u);
    EXPECT_EQ(g.peers[0].name, "9.9.9.9");
    EXPECT_EQ(g.peers[0].bytes, 10u) << "the line from the hub";
    EXPECT_TRUE(g.device_peer.empty());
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

// The graph built the plain way, every sum keyed by address or by text, so
// a peer is its name or its address text: a name that reads as an address
// is that address's peer.
traffic::graph::Graph plain_graph(const Flows& flows, const traffic::graph::BuildCtx& c)
{
    using K = std::pair<std::uint8_t, traffic::graph::u128>;
    std::map<K, std::pair<Ip, std::pair<std::uint64_t, std::uint64_t>>> dev;
    std::map<K, std::uint64_t> router;
    std::map<std::pair<K, K>, std::uint64_t> pairs;
    std::map<std::string, std::uint64_t> peer;
    std::map<std::pair<K, std::string>, std::uint64_t> dev_peer;
    auto k = traffic::graph::ip_key;
    for (const auto& [key, counts] : flows) {
        const auto [in, out] = std::pair(counts.bytes[0], counts.bytes[1]);
        if (traffic::graph::is_broadcast(key.remote, c.broadcasts)) continue;
        if (c.is_router(key.local)) { // the hub's own traffic: never a device of its own
            if (c.is_router(key.remote)) continue;
            if (c.is_inside(key.remote)) {
                auto& r =
                    dev.try_emplace(k(key.remote), key.remote, std::pair<std::uint64_t, std::uint64_t>{})
                        .first->second;
                r.second.first += out;
                r.second.second += in;
                router[k(key.remote)] += in + out;
            } else {
                peer[c.peer_name(key.local, key.remote).value_or(key.remote.text())] += in + out;
            }
            continue;
        }
        auto& d =
            dev.try_emplace(k(key.local), key.local, std::pair<std::uint64_t, std::uint64_t>{}).first->second;
        d.second.first += in;
        d.second.second += out;
        if (c.is_router(key.remote)) {
            router[k(key.local)] += in + out;
        } else if (c.is_inside(key.remote)) {
            auto& r = dev.try_emplace(k(key.remote), key.remote, std::pair<std::uint64_t, std::uint64_t>{})
                          .first->second;
            r.second.first += out;
            r.second.second += in;
            pairs[std::minmax(k(key.local), k(key.remote))] += in + out;
        } else {
            const std::string name = c.peer_name(key.local, key.remote).value_or(key.remote.text());
            peer[name] += in + out;
            dev_peer[{k(key.local), name}] += in + out;
        }
    }
    traffic::graph::Graph g;
    std::vector<std::pair<K, std::pair<Ip, std::pair<std::uint64_t, std::uint64_t>>>> ds(dev.begin(),
                                                                                         dev.end());
    std::stable_sort(ds.begin(), ds.end(), [](const auto& x, const auto& y) {
        return x.second.second.first + x.second.second.second >
               y.second.second.first + y.second.second.second;
    });
    const std::size_t kept = std::min<std::size_t>(c.max_devices, ds.size());
    std::sort(ds.begin(), ds.begin() + static_cast<std::ptrdiff_t>(kept));
    std::map<K, std::size_t> node;
    for (std::size_t i = 0; i < ds.size(); ++i) {
        node[ds[i].first] = std::min(i, kept);
        if (i < kept) {
            const Ip& ip = ds[i].second.first;
            g.devices.push_back(
                {c.label(ip), ds[i].second.second.first, ds[i].second.second.second, 1, c.is_own(ip), ip});
        } else if (i == kept) {
            g.devices.push_back({"+" + std::to_string(ds.size() - kept) + " more", 0, 0, ds.size() - kept,
                                 false, std::nullopt});
        }
        if (i >= kept) {
            g.devices.back().bytes_in += ds[i].second.second.first;
            g.devices.back().bytes_out += ds[i].second.second.second;
        }
    }
    std::vector<std::pair<std::string, std::uint64_t>> ps(peer.begin(), peer.end());
    std::stable_sort(ps.begin(), ps.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    std::map<std::string, std::size_t> peer_node;
    for (std::size_t i = 0; i < ps.size(); ++i) {
        peer_node[ps[i].first] = std::min<std::size_t>(i, c.max_peers);
        if (i < c.max_peers)
            g.peers.push_back({ps[i].first, ps[i].second, false});
        else if (i == c.max_peers)
            g.peers.push_back({"other", ps[i].second, true});
        else
            g.peers.back().bytes += ps[i].second;
    }
    for (const auto& [dp, bytes] : dev_peer) g.device_peer[{node[dp.first], peer_node[dp.second]}] += bytes;
    for (const auto& [pr, bytes] : pairs) {
        const auto [i, j] = std::minmax(node[pr.first], node[pr.second]);
        if (i != j) g.device_device[{i, j}] += bytes;
    }
    for (const auto& [d, bytes] : router) g.router[node[d]] += bytes;
    return g;
}

void expect_same(const traffic::graph::Graph& got, const traffic::graph::Graph& want)
{
    ASSERT_EQ(got.devices.size(), want.devices.size());
    for (std::size_t i = 0; i < got.devices.size(); ++i) {
        const auto &a = got.devices[i], &b = want.devices[i];
        EXPECT_EQ(std::tie(a.label, a.bytes_in, a.bytes_out, a.count, a.own, a.ip),
                  std::tie(b.label, b.bytes_in, b.bytes_out, b.count, b.own, b.ip))
            << i;
    }
    ASSERT_EQ(got.peers.size(), want.peers.size());
    for (std::size_t i = 0; i < got.peers.size(); ++i)
        EXPECT_EQ(std::tie(got.peers[i].name, got.peers[i].bytes, got.peers[i].other),
                  std::tie(want.peers[i].name, want.peers[i].bytes, want.peers[i].other))
            << i;
    EXPECT_EQ(got.device_peer, want.device_peer);
    EXPECT_EQ(got.device_device, want.device_device);
    EXPECT_EQ(got.router, want.router);
}

// Random small tables with many equal byte counts (ties at every cut), names
// shared by several addresses, names that read as another peer's address
// (one peer with it; "01.0.0.3" and upper-case IPv6 do not read as one), and
// flows of 0 bytes (still an edge); fed through the callbacks, with the
// caller's keys, and with keys on some flows only.
TEST(GraphBuild, AsThePlainSumsByAddressAndText)
{
    i18n::LANG = i18n::Lang::En;
    auto c = ctx();
    const Ip v6_peer = v6({0x20, 0x01, 0x0d, 0xb8}, 7);
    c.peer_name = [&](const Ip& local, const Ip& remote) -> std::optional<std::string> {
        if (remote.v6) return local.bytes[3] % 2 ? std::optional<std::string>("2001:DB8::7") : std::nullopt;
        switch (remote.bytes[3] % 8) {
        case 1:
            return "shared.example";
        case 2:
            return "1.0.0." + std::to_string(remote.bytes[3] + 1); // another peer's address text
        case 4:
            return local.bytes[3] % 2 ? remote.text() : std::string("01.0.0.3");
        case 6:
            return "2001:db8::7";
        default:
            return std::nullopt;
        }
    };
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        Flows f;
        const int n = 1 + static_cast<int>(rng() % 120);
        for (int i = 0; i < n; ++i) {
            // Now and then the router itself as the local side.
            const Ip local = v4(192, 168, 1, static_cast<std::uint8_t>(rng() % 8 ? 2 + rng() % 30 : 1));
            Ip remote;
            switch (rng() % 6) {
            case 0:
                remote = v4(192, 168, 1, static_cast<std::uint8_t>(1 + rng() % 30));
                break;
            case 1:
                remote = rng() % 4 ? v4(1, 0, 0, static_cast<std::uint8_t>(rng() % 20)) : v6_peer;
                break;
            default:
                remote = v4(1, 0, 0, static_cast<std::uint8_t>(rng() % 20));
                break;
            }
            flow(f, local, remote, rng() % 3 * 5, rng() % 2 * 5);
        }
        c.max_devices = rng() % 2 ? 4 : 100;
        c.max_peers = rng() % 4 ? 1 + rng() % 6 : 100;
        const auto want = plain_graph(f, c);
        expect_same(traffic::graph::build(f, c), want);

        for (const bool some : {false, true}) {
            SCOPED_TRACE(some ? "keys on some flows" : "keys on every flow");
            std::map<Ip, std::uint32_t> address_key;
            std::map<std::string, std::uint32_t> name_key;
            traffic::graph::Builder b(c);
            using Builder = traffic::graph::Builder;
            for (std::size_t i = 0; i < f.size(); ++i) {
                const auto& [local, remote] = f[i].first;
                const auto& bytes = f[i].second.bytes;
                const Builder::Remote kind = c.is_router(remote)   ? Builder::Remote::Router
                                             : c.is_inside(remote) ? Builder::Remote::Inside
                                                                   : Builder::Remote::Peer;
                std::optional<std::string> name;
                if (kind == Builder::Remote::Peer) name = c.peer_name(local, remote);
                Builder::Keys keys;
                if (!some || i % 3 != 0) {
                    keys.local = address_key.try_emplace(local, address_key.size()).first->second;
                    keys.remote = address_key.try_emplace(remote, address_key.size()).first->second;
                    if (name) keys.name = name_key.try_emplace(*name, name_key.size()).first->second;
                }
                const auto named = name ? std::optional<std::string_view>(*name) : std::nullopt;
                if (c.is_router(local))
                    b.add_from_router(remote, bytes[0], bytes[1], kind, named, keys);
                else
                    b.add_classified(local, remote, bytes[0], bytes[1], kind, named, keys);
            }
            expect_same(b.finish(), want);
        }
    }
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
