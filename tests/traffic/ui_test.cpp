// labels: unit
// The traffic tab's per-frame values, its top lists and the connections
// table's row choice and order; one headless frame of the capture content at
// the statistics' bounds; clicks through the whole tab (source selector,
// Start condition, table headers, the name filter).
#include "base/i18n.h"
#include "base/text.h"
#include "inventory/watch.h"
#include "kit/headless_ui.h"
#include "kit/window.h"
#include "support/imgui_probe.h"
#include "support/temp_home.h"
#include "support/traffic_fixture.h"
#include "traffic/graph.h"
#include "traffic/sankey.h"
#include "traffic/ui.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace {

using traffic::Source;
using traffic::ui::Frame;
using traffic::ui::Ip;
using traffic::ui::parse_ip;
namespace stats = traffic::stats;
namespace parse = traffic::parse;

Ip v4(std::uint32_t a)
{
    return Ip::v4(a);
}

stats::FlowKey key(std::uint32_t remote, std::uint16_t rport, parse::Proto proto = parse::Proto::Tcp,
                   std::uint16_t lport = 50000)
{
    return {proto, lport, rport, v4(0x0A000002), v4(remote)};
}

void add(Frame& f, const stats::FlowKey& k, std::uint64_t in, std::uint64_t out, double last = 0)
{
    auto& fl = f.stats.flows.emplace(k, stats::Flow{}).first->second;
    fl.bytes = {in, out};
    fl.last = last;
}

TEST(TrafficFrame, StartConditionAndAddresses)
{
    struct Case {
        Source source;
        const char* host;
        std::uint8_t access;
        bool start;
    } cases[] = {
        {Source::Router, "  192.168.1.1 \t", 0, true},
        {Source::Router, "", 1, false},
        {Source::Router, "router.lan", 1, false},
        {Source::Router, "fd00::1", 0, true},
        {Source::Router, "192.168.1", 1, false},
        {Source::ThisMac, "", 1, true},
        {Source::Mirror, "", 0, false},
        {Source::ThisMac, "10.0.0.1", 2, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(traffic::ui::start_allowed(c.source, c.host, c.access), c.start) << c.host;
    EXPECT_EQ(parse_ip(" 10.0.0.9 ")->text(), "10.0.0.9");
    EXPECT_EQ(parse_ip("2001:DB8::1")->text(), "2001:db8::1");
}

// The top bar's count and the peers tile's names: one is singular in both
// languages.
TEST(TrafficFrame, CountsAgreeWithTheirNumber)
{
    struct Case {
        i18n::Lang lang;
        std::uint64_t n;
        const char* packets;
        const char* names;
    } cases[] = {
        {i18n::Lang::En, 1, "1 packet", "1 name looked up"},
        {i18n::Lang::En, 2, "2 packets", "2 names looked up"},
        {i18n::Lang::En, 0, "0 packets", "0 names looked up"},
        {i18n::Lang::De, 1, "1 Paket", "1 Name abgefragt"},
        {i18n::Lang::De, 21, "21 Pakete", "21 Namen abgefragt"},
    };
    for (const auto& c : cases) {
        i18n::LANG = c.lang;
        EXPECT_EQ(traffic::ui::packets_text(c.n), c.packets);
        EXPECT_EQ(traffic::ui::lookups_text(c.n), c.names);
    }
    i18n::LANG = i18n::Lang::En;
}

TEST(TrafficFrame, LaterDeviceWinsAndInventoryMacBeatsArp)
{
    watch::Inventory inv;
    watch::Device a;
    a.key = "AA:AA:AA:AA:AA:01";
    a.mac = a.key;
    a.label = "first";
    a.ips = {0x0A000005};
    watch::Device b = a;
    b.key = "AA:AA:AA:AA:AA:02";
    b.mac = b.key;
    b.label = "second";
    watch::Device c;
    c.key = "ip:10.0.0.7";
    c.label = "no mac";
    c.ips = {0x0A000007};
    inv.devices = {a, b, c};
    const auto names = traffic::ui::device_names(inv);
    EXPECT_EQ(names.at(v4(0x0A000005)), "second");
    EXPECT_EQ(names.at(v4(0x0A000007)), "no mac");
    const auto macs =
        traffic::ui::device_macs(inv, {{0x0A000005, "BB:BB:BB:BB:BB:BB"}, {0x0A000009, "CC:CC:CC:CC:CC:CC"}});
    EXPECT_EQ(macs.at(v4(0x0A000005)), "AA:AA:AA:AA:AA:02");
    EXPECT_EQ(macs.at(v4(0x0A000009)), "CC:CC:CC:CC:CC:CC");
    EXPECT_FALSE(macs.count(v4(0x0A000007)));
}

TEST(TrafficFrame, ServiceLabelsAndMulticast)
{
    EXPECT_EQ(traffic::ui::svc_label(key(1, 443)), "HTTPS");
    EXPECT_EQ(traffic::ui::svc_label({parse::Proto::Udp, 53, 40000, v4(1), v4(2)}), "DNS");
    EXPECT_EQ(traffic::ui::svc_label(key(1, 40001, parse::Proto::Udp, 40002)), "UDP 40001");
    // Protocols without ports are named as what they are, whatever the port field holds.
    EXPECT_EQ(traffic::ui::svc_label(key(1, 0, parse::Proto(parse::Proto::Other, 1), 0)), "ICMP");
    EXPECT_EQ(traffic::ui::svc_label(key(1, 2048, parse::Proto(parse::Proto::Other, 1), 0)), "ICMP");
    EXPECT_EQ(traffic::ui::svc_label(key(1, 0, parse::Proto::from_ip(58), 0)), "ICMPv6");
    EXPECT_EQ(traffic::ui::svc_label(key(1, 0, parse::Proto::from_ip(47), 0)), "IP 47");
    EXPECT_EQ(traffic::ui::endpoint(key(0x01020304, 2048, parse::Proto::from_ip(1), 0)), "1.2.3.4");
    EXPECT_EQ(traffic::ui::endpoint(key(0x01020304, 443)), "1.2.3.4:443");
    EXPECT_TRUE(traffic::ui::multicast_or_broadcast(v4(0xE0000001)));
    EXPECT_TRUE(traffic::ui::multicast_or_broadcast(v4(0x0A0000FF)));
    EXPECT_FALSE(traffic::ui::multicast_or_broadcast(v4(0x0A000001)));
}

TEST(TrafficTopLists, NamedFilterTiesAndOnePeerForOneName)
{
    Frame f;
    f.network = true;
    f.stats = stats::Stats::for_lan(*stats::Lan::from_cidr("10.0.0.0/24"));
    add(f, key(0x01010101, 443), 100, 0);
    add(f, key(0x01010102, 443), 50, 0);
    add(f, key(0x02020202, 80), 100, 0);
    f.stats.pair_names[{v4(0x0A000002), v4(0x01010101)}] = "example.org";
    f.stats.pair_names[{v4(0x0A000002), v4(0x01010102)}] = "example.org";
    const auto all = traffic::ui::top_lists(f, false);
    ASSERT_EQ(all.peers.size(), 2u);
    EXPECT_EQ(all.peers[0].label, "example.org");
    EXPECT_EQ(all.peers[0].value, 150u);
    ASSERT_EQ(all.services.size(), 2u);
    EXPECT_EQ(all.services[0].label, "HTTPS");
    EXPECT_EQ(all.services[1].label, "HTTP");
    const auto named = traffic::ui::top_lists(f, true);
    EXPECT_EQ(named.peers.size(), 1u);
    EXPECT_EQ(named.services.size(), 1u);
}

TEST(TrafficFlows, RowsFilterAndSortColumns)
{
    Frame f;
    for (std::uint32_t i = 0; i < 61; ++i) add(f, key(0x01000000 + i, 443), 1000 + i, 0, i);
    auto rows = traffic::ui::flow_rows(f, false, std::nullopt);
    ASSERT_EQ(rows.size(), 60u);
    EXPECT_EQ(rows.front().flow->bytes[0], 1060u);
    EXPECT_EQ(rows.back().flow->bytes[0], 1001u); // the smallest left out

    Frame g;
    g.stats.programs[{parse::Proto::Tcp, 1}] = "zsh";
    add(g, key(0x0A000009, 80, parse::Proto::Tcp, 1), 6, 0, std::numeric_limits<double>::quiet_NaN());
    add(g, stats::FlowKey{parse::Proto::Tcp, 2, 22, v4(0x0A000002), *parse_ip("::1")}, 5, 0, 3);
    add(g, key(0x0A000009, 22, parse::Proto::Tcp, 3), 9, 0, 2);
    g.stats.flows.at(key(0x0A000009, 22, parse::Proto::Tcp, 3)).name = "tls.example";
    auto order = [&](const traffic::ui::Sort& s) {
        std::vector<std::uint16_t> ports;
        for (const auto& r : traffic::ui::flow_rows(g, false, s)) ports.push_back(r.key->local_port);
        return ports;
    };
    using C = sort_ui::Choice;
    EXPECT_EQ(order(std::nullopt), (std::vector<std::uint16_t>{3, 1, 2}));
    EXPECT_EQ(order(C{0, true}), (std::vector<std::uint16_t>{3, 2, 1})); // no program sorts as empty
    EXPECT_EQ(order(C{1, true}), (std::vector<std::uint16_t>{3, 1, 2})); // empty peers last
    EXPECT_EQ(order(C{1, false}), (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_EQ(order(C{2, true}), (std::vector<std::uint16_t>{3, 1, 2})); // IPv4 first, then by port
    EXPECT_EQ(order(C{6, true}), (std::vector<std::uint16_t>{2, 3, 1})); // NaN as the oldest
    EXPECT_EQ(order(C{9, true}), order(std::nullopt));
    // The TLS name shows, but the filter asks for a known peer name.
    EXPECT_TRUE(traffic::ui::flow_rows(g, true, std::nullopt).empty());
    EXPECT_EQ(traffic::ui::endpoint(*parse_ip("2001:db8::1"), 443), "[2001:db8::1]:443");
    EXPECT_EQ(traffic::ui::endpoint(v4(0x0A000001), 80), "10.0.0.1:80");
}

// The top lists and the connections table's rows summed and ordered the
// plain way (every text made per flow, every row sorted), to hold the
// per-frame shortcuts to: a mixed table of named and unnamed peers, LAN
// flows, and on this computer programs known and unknown.
traffic::ui::TopLists plain_top_lists(const Frame& f, bool only_named)
{
    std::vector<traffic::ui::Row> peers;
    std::unordered_map<std::string, std::size_t> at;
    std::unordered_map<std::string, std::uint64_t> devices, services;
    for (const auto& [k, fl] : f.stats.flows) {
        const auto name = f.peer_name(k.local, k.remote);
        if (only_named && !name) continue;
        const std::uint64_t t = fl.bytes[0] + fl.bytes[1];
        const std::string text = name ? *name : k.remote.text();
        auto [it, fresh] = at.try_emplace(text, peers.size());
        if (fresh) peers.push_back({text, 0, k.remote.text()});
        peers[it->second].value += t;
        std::string device;
        if (f.network)
            device = f.address_label(k.local);
        else if (auto p = f.stats.programs.find({k.proto, k.local_port}); p != f.stats.programs.end())
            device = p->second;
        else
            device = "unknown (too short)";
        devices[device] += t;
        services[traffic::ui::svc_label(k)] += t;
    }
    std::stable_sort(peers.begin(), peers.end(),
                     [](const auto& a, const auto& b) { return a.value > b.value; });
    if (peers.size() > 10) peers.resize(10);
    auto sorted = [](const std::unordered_map<std::string, std::uint64_t>& m) {
        std::vector<traffic::ui::Row> rows;
        for (const auto& [k, v] : m) rows.push_back({k, v, {}});
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.value != b.value ? a.value > b.value : a.label < b.label;
        });
        if (rows.size() > 10) rows.resize(10);
        return rows;
    };
    return {peers, sorted(devices), sorted(services)};
}

// The connections table's rows made the plain way: every row's texts, all
// rows sorted by bytes and then by the column, the first 60 kept.
int three_way(const std::string& a, const std::string& b)
{
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

template <class T> int larger_first(T a, T b)
{
    return a > b ? -1 : (a < b ? 1 : 0);
}

// Latest first; a NaN time sorts as the smallest (oldest).
int later_first(double a, double b)
{
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return larger_first(a, b);
}

int compare(std::size_t column, const traffic::ui::FlowRow& a, const traffic::ui::FlowRow& b)
{
    switch (column) {
    case 0:
        return three_way(a.label_key, b.label_key);
    case 1:
        if (a.peer_key.empty() != b.peer_key.empty()) return a.peer_key.empty() ? 1 : -1;
        return three_way(a.peer_key, b.peer_key);
    case 2: {
        const auto ka = traffic::graph::ip_key(a.key->remote), kb = traffic::graph::ip_key(b.key->remote);
        if (ka != kb) return ka < kb ? -1 : 1;
        return a.key->remote_port < b.key->remote_port ? -1
                                                       : (a.key->remote_port > b.key->remote_port ? 1 : 0);
    }
    case 3:
        return three_way(a.service, b.service);
    case 4:
        return larger_first(a.flow->bytes[0], b.flow->bytes[0]);
    case 5:
        return larger_first(a.flow->bytes[1], b.flow->bytes[1]);
    case 6:
        return later_first(a.flow->last, b.flow->last);
    default:
        return 0;
    }
}

std::vector<traffic::ui::FlowRow> plain_flow_rows(const Frame& f, bool only_named,
                                                  const traffic::ui::Sort& sort)
{
    std::vector<traffic::ui::FlowRow> rows;
    for (const auto& [k, fl] : f.stats.flows) {
        const auto known = f.peer_name(k.local, k.remote);
        if (only_named && !known) continue;
        traffic::ui::FlowRow r;
        r.key = &k;
        r.flow = &fl;
        if (f.network)
            r.label = f.address_label(k.local);
        else if (auto it = f.stats.programs.find({k.proto, k.local_port}); it != f.stats.programs.end())
            r.label = it->second;
        r.peer = fl.name ? *fl.name : known.value_or(std::string());
        r.label_key = text::lower(r.label);
        r.peer_key = text::lower(r.peer);
        const auto svc = stats::service(k.proto, k.remote_port);
        r.service = std::string(svc.empty() ? stats::proto_name(k.proto) : svc);
        rows.push_back(std::move(r));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.flow->bytes[0] + a.flow->bytes[1] > b.flow->bytes[0] + b.flow->bytes[1];
    });
    sort_ui::apply(rows, sort, compare);
    if (rows.size() > 60) rows.resize(60);
    return rows;
}

std::string text_of(const std::vector<traffic::ui::Row>& rows)
{
    std::string s;
    for (const auto& r : rows) s += r.label + " " + std::to_string(r.value) + " " + r.detail + "\n";
    return s;
}

std::string text_of(const std::vector<traffic::ui::FlowRow>& rows)
{
    std::string s;
    for (const auto& r : rows)
        s += r.key->remote.text() + ":" + std::to_string(r.key->local_port) + "|" + r.label + "|" +
             r.label_key + "|" + r.peer + "|" + r.peer_key + "|" + r.service + "\n";
    return s;
}

TEST(TrafficContent, TopListsAndRowsAsThePlainWayOnAMixedTable)
{
    i18n::LANG = i18n::Lang::En;
    auto v = traffic_fixture::make(300, 3000, 1700000000);
    for (const bool network : {true, false}) {
        Frame f;
        f.network = network;
        f.stats = v.stats;
        for (std::uint32_t i = 0; i < 300; i += 3)
            f.names[Ip::v4(0xC0A80100u + 10 + i % 240)] = "Device " + std::to_string(i % 7);
        f.names[Ip::v4(0xCB007105u)] =
            "video.example.com"; // an address whose inventory name equals a learned one
        for (std::uint16_t p = 40000; p < 60000; p += 97)
            f.stats.programs[{parse::Proto::Tcp, p}] = "prog" + std::to_string(p % 5);
        // Names that read exactly as another address's text: a device's (of
        // an unnamed device) and a learned peer name (of an unnamed peer).
        f.names[Ip::v4(0xC0A8010Eu)] = "192.168.1.11";
        f.stats.pair_names[{Ip::v4(0xC0A8010Au), Ip::v4(0xCB007102u)}] = "203.0.113.9";
        // Two ports of one service, a service by the local port only, another
        // protocol, and the two peers of one text above: large enough for
        // the top ten.
        const auto tcp = parse::Proto(parse::Proto::Tcp);
        const stats::FlowKey big[] = {
            {tcp, 40001, 25, Ip::v4(0xC0A8010Bu), Ip::v4(0xCB0071F0u)},
            {tcp, 40002, 465, Ip::v4(0xC0A8010Bu), Ip::v4(0xCB0071F0u)},
            {tcp, 22, 50022, Ip::v4(0xC0A8010Bu), Ip::v4(0xCB0071F0u)},
            {tcp, 40003, 22, Ip::v4(0xC0A8010Bu), Ip::v4(0xCB0071F0u)},
            {parse::Proto(parse::Proto::Other, 47), 0, 0, Ip::v4(0xC0A8010Bu), Ip::v4(0xCB0071F0u)},
            {parse::Proto(parse::Proto::Other, 50), 0, 0, Ip::v4(0xC0A8010Bu), Ip::v4(0xCB0071F0u)},
            {tcp, 40004, 443, Ip::v4(0xC0A8010Au), Ip::v4(0xCB007102u)},
            {tcp, 40005, 443, Ip::v4(0xC0A8013Cu), Ip::v4(0xCB007109u)},
        };
        for (const auto& k : big) f.stats.flows.emplace(k, stats::Flow{}).first->second.bytes = {90000000, 1};
        // TLS names on some flows, in mixed case, for the peer column.
        std::size_t nth = 0;
        for (auto& [k, fl] : f.stats.flows)
            if (++nth % 37 == 0) fl.name = "Tls" + std::to_string(nth % 5) + ".Example";
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::string(network ? "network" : "this computer") + (named ? ", named only" : ""));
            // The map's graph as the content derives it, against the builder
            // run with the callbacks over the filtered flows.
            traffic::ui::TrafficView view;
            view.only_named = named;
            headless::Context ctx(1300, 2400);
            ctx.frame([&] { traffic::ui::capture_content(f, view); });
            traffic::graph::BuildCtx gc;
            gc.is_inside = [&](const Ip& ip) { return f.inside(ip); };
            gc.is_router = [&](const Ip& ip) { return f.stats.lan && f.stats.lan->excluded.count(ip) != 0; };
            gc.is_router_local = [&](const Ip& ip) {
                return gc.is_router(ip) || (f.stats.lan && !f.stats.lan->contains(ip));
            };
            gc.label = [&](const Ip& ip) { return f.node_label(ip); };
            gc.is_own = [&](const Ip& ip) { return !network && f.stats.local.count(ip) != 0; };
            gc.peer_name = [&](const Ip& l, const Ip& r) -> std::optional<std::string> {
                if (auto n = f.stats.name_for(l, r)) return std::string(*n);
                return std::nullopt;
            };
            std::vector<std::pair<stats::FlowKey, stats::Flow>> shown;
            for (const auto& [k, fl] : f.stats.flows)
                if (!named || f.known_name(k.local, k.remote) || f.inside(k.remote))
                    shown.emplace_back(k, fl);
            const auto want_graph = traffic::graph::build(shown, gc);
            const auto& got_graph = view.frame_cache->capture.graph;
            ASSERT_EQ(got_graph.devices.size(), want_graph.devices.size());
            for (std::size_t i = 0; i < got_graph.devices.size(); ++i) {
                EXPECT_EQ(got_graph.devices[i].label, want_graph.devices[i].label);
                EXPECT_EQ(got_graph.devices[i].bytes_in, want_graph.devices[i].bytes_in);
            }
            ASSERT_EQ(got_graph.peers.size(), want_graph.peers.size());
            for (std::size_t i = 0; i < got_graph.peers.size(); ++i) {
                EXPECT_EQ(got_graph.peers[i].name, want_graph.peers[i].name);
                EXPECT_EQ(got_graph.peers[i].bytes, want_graph.peers[i].bytes);
            }
            EXPECT_EQ(got_graph.device_peer, want_graph.device_peer);
            EXPECT_EQ(got_graph.device_device, want_graph.device_device);
            EXPECT_EQ(got_graph.router, want_graph.router);
            // The Sankey likewise, against its rows made flow by flow.
            std::vector<traffic::sankey::Row> sankey_rows;
            for (const auto& [k, fl] : f.stats.flows) {
                const std::uint64_t t = fl.bytes[0] + fl.bytes[1];
                if (t == 0 || traffic::ui::multicast_or_broadcast(k.remote)) continue;
                if (named && !f.known_name(k.local, k.remote)) continue;
                std::string device = f.address_label(k.local);
                if (!network) {
                    const auto p = f.stats.programs.find({k.proto, k.local_port});
                    device = p != f.stats.programs.end() ? p->second : "unknown (too short)";
                }
                const auto learned = f.stats.name_for(k.local, k.remote);
                sankey_rows.push_back({device, traffic::ui::svc_label(k),
                                       f.inside(k.remote) ? f.address_label(k.remote)
                                       : learned          ? traffic::sankey::domain(*learned)
                                                          : k.remote.text(),
                                       t});
            }
            const auto want_sankey = traffic::sankey::build(sankey_rows, 8, "other");
            const auto& got_sankey = view.frame_cache->capture.sankey;
            for (std::size_t c = 0; c < 3; ++c) {
                ASSERT_EQ(got_sankey.columns[c].size(), want_sankey.columns[c].size()) << c;
                for (std::size_t i = 0; i < got_sankey.columns[c].size(); ++i) {
                    EXPECT_EQ(got_sankey.columns[c][i].name, want_sankey.columns[c][i].name);
                    EXPECT_EQ(got_sankey.columns[c][i].bytes, want_sankey.columns[c][i].bytes);
                }
            }
            EXPECT_EQ(got_sankey.links, want_sankey.links);
            EXPECT_EQ(got_sankey.total, want_sankey.total);

            const auto got = traffic::ui::top_lists(f, named);
            const auto want = plain_top_lists(f, named);
            EXPECT_EQ(text_of(got.peers), text_of(want.peers));
            EXPECT_EQ(text_of(got.devices), text_of(want.devices));
            EXPECT_EQ(text_of(got.services), text_of(want.services));
            // Every column both ways, and the default order, against the plain rows.
            for (std::size_t c = 0; c <= 7; ++c)
                for (const bool up : {true, false}) {
                    const traffic::ui::Sort sort =
                        c == 7 ? traffic::ui::Sort{} : traffic::ui::Sort{sort_ui::Choice{c, up}};
                    const auto rows = traffic::ui::flow_rows(f, named, sort);
                    EXPECT_EQ(rows.size(), 60u);
                    EXPECT_EQ(text_of(rows), text_of(plain_flow_rows(f, named, sort))) << c << " " << up;
                }
        }
    }
}

TEST(TrafficCapture, FullTablesDrawHeadless)
{
    Frame f;
    f.source = Source::Mirror;
    f.network = true;
    f.stats = stats::Stats::for_lan(*stats::Lan::from_cidr("10.0.0.0/16"));
    for (std::uint32_t i = 0; i < stats::MAX_FLOWS; ++i) {
        add(f, key(0x0A000000 + (i % 300), static_cast<std::uint16_t>(i), parse::Proto::Tcp, 1), i, i / 2, i);
        f.stats.pair_names[{v4(0x0A000002), v4(0x0A000000 + (i % 300))}] = "n" + std::to_string(i % 300);
    }
    for (std::uint64_t s = 0; s < stats::MAX_HISTORY; ++s) f.stats.history.push_back({1000 + s, s, s});
    f.stats.packets = 10000;
    traffic::ui::TrafficView view;
    view.only_named = true;
    headless::Context ctx;
    for (int i = 0; i < 2; ++i) ctx.frame([&] { traffic::ui::capture_content(f, view); });
    // What the frames drew from: the whole history in the chart, every peer,
    // and the connections table's 60 rows out of the full flow table.
    ASSERT_TRUE(view.frame_cache);
    const auto& drawn = view.frame_cache->capture;
    EXPECT_EQ(traffic::ui::series_until(f.stats.history, f.now).size(), stats::MAX_HISTORY);
    EXPECT_EQ(drawn.peers, 300u);
    EXPECT_EQ(drawn.rows.size(), 60u);
}

// The connections table in a narrow and a wide card: every column keeps its
// least width (the device and peer columns, which share the rest, theirs),
// also after a border was dragged below it; a narrow card scrolls the table
// sideways, and in a window tall enough for all 60 rows never up and down.
TEST(TrafficFlows, ColumnsKeepTheirLeastWidthsAndTheTableItsRows)
{
    i18n::LANG = i18n::Lang::En;
    Frame f;
    for (std::uint32_t i = 0; i < 61; ++i) add(f, key(0x01000000 + i, 443), 1000 + i, 0, i);
    f.stats.packets = 61;
    for (const float zoom : {1.0f, 1.6f}) {
        for (const float window : {560.0f, 2400.0f}) {
            SCOPED_TRACE(std::to_string(window) + " px at " + std::to_string(zoom));
            traffic::ui::TrafficView view;
            headless::Context ctx(window * zoom, 2800 * zoom, zoom);
            ImGuiTable* table = nullptr;
            auto frame = [&] {
                ctx.frame([&] {
                    traffic::ui::capture_content(f, view);
                    table = ImGui::GetCurrentContext()->Tables.GetByKey(ImGui::GetID("flows"));
                });
            };
            frame();
            frame();
            ASSERT_NE(table, nullptr);
            table->Columns[6].WidthRequest = 2; // a border dragged far to the left
            frame();
            for (int c = 0; c < 7; ++c)
                EXPECT_GE(table->Columns[c].WidthGiven + 1,
                          (c < 2 ? traffic::ui::FLOW_SHARED_MIN : 36) * zoom)
                    << c; // whole pixels
            EXPECT_GE(table->Columns[2].WidthGiven + 1, 170 * zoom) << "an undragged column keeps its width";
            ImGuiWindow* inner = table->InnerWindow;
            EXPECT_EQ(inner->ScrollMax.y, 0.0f);
            EXPECT_LE(inner->ContentSize.y, inner->InnerRect.GetHeight() + 0.5f) << "the last row is cut off";
            EXPECT_EQ(inner->ScrollMax.x > 0, window < 1000) << "sideways only when narrow";
        }
    }
}

} // namespace

namespace {

TEST(TrafficRouter, InterfaceOrderLoopbacksAndRates)
{
    std::vector<traffic::router::Iface> ifs;
    for (std::uint32_t i = 1; i <= 30; ++i) {
        traffic::router::Iface f;
        f.index = i;
        f.name = "eth" + std::to_string(i);
        f.up = i > 3;
        f.in_octets = i;
        f.rate_in = i == 30 ? std::nan("") : static_cast<double>(i);
        ifs.push_back(f);
    }
    auto rows = traffic::ui::iface_rows(ifs, std::nullopt);
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(rows.front()->index, 30u);
    EXPECT_EQ(rows.back()->index, 7u); // the three down ones and the quietest up ones are left out
    rows = traffic::ui::iface_rows(ifs, sort_ui::Choice{3, true});
    EXPECT_EQ(rows.front()->index, 29u); // NaN sorts as the smallest rate
    rows = traffic::ui::iface_rows(ifs, sort_ui::Choice{3, false});
    EXPECT_EQ(rows.front()->index, 30u);
    for (const char* n : {"lo", "Lo0", "LOOPBACK", "en1/lo"}) EXPECT_TRUE(traffic::ui::loopback_name(n)) << n;
    for (const char* n : {"eth0", "local", "lo1"}) EXPECT_FALSE(traffic::ui::loopback_name(n)) << n;
    const auto s = traffic::ui::series_of({{5, -1.0, std::nan("")}, {10, 2.9, 1e30}});
    EXPECT_EQ(s[0].in, 0u);
    EXPECT_EQ(s[0].out, 0u);
    EXPECT_EQ(s[1].in, 2u);
    EXPECT_EQ(s[1].out, UINT64_MAX);
}

// The router's ARP table: vendors (a private MAC under its display text),
// names from the inventory (Z to A first), and the router's own MAC.
TEST(TrafficRouter, ArpRowsVendorsNamesAndTheRouterItself)
{
    i18n::LANG = i18n::Lang::En;
    watch::Inventory inv;
    auto device = [&](const char* key, const char* mac, const char* label) {
        watch::Device d;
        d.key = key;
        d.mac = mac;
        d.label = label;
        inv.devices.push_back(d);
    };
    device("ip:10.0.0.30", "02:00:00:00:00:03", "Old");
    device("0C:FF:FF:00:00:20", "0C:FF:FF:00:00:20", "alpha");
    device("02:00:00:00:00:03", "02:00:00:00:00:03", "Zeta"); // the same MAC later: its name is shown
    const std::vector<std::pair<std::uint32_t, std::string>> arp = {
        {0x0A000014, "0C:FF:FF:00:00:20"}, // no vendor
        {0x0A000009, "00:1B:63:00:00:01"}, // Apple, the router's MAC on another address
        {0x0A000003, "02:00:00:00:00:03"}, // private
        {0x0A000004, "02:07:01:00:00:04"}, // RACAL-DATACOM
        {0x0A000001, "00:1B:63:00:00:01"}, // the router
    };
    auto ips = [](const std::vector<traffic::ui::ArpRow>& rows) {
        std::vector<std::uint32_t> out;
        for (const auto& r : rows) out.push_back(r.ip & 0xFF);
        return out;
    };
    auto rows = traffic::ui::arp_rows(arp, inv, " 10.0.0.1 ", std::nullopt);
    EXPECT_EQ(ips(rows), (std::vector<std::uint32_t>{1, 3, 4, 9, 20}));
    EXPECT_EQ(rows[1].name, "Zeta");
    EXPECT_EQ(rows[1].vendor, "Random MAC (private)");
    std::vector<bool> router;
    for (const auto& r : rows) router.push_back(r.router);
    EXPECT_EQ(router, (std::vector<bool>{true, false, false, true, false}));
    for (const auto& r : traffic::ui::arp_rows(arp, inv, "router.lan", std::nullopt)) EXPECT_FALSE(r.router);

    struct Case {
        sort_ui::Choice sort;
        std::vector<std::uint32_t> order;
    } cases[] = {
        {{2, true}, {1, 9, 4, 3, 20}},  // apple, racal-datacom, random mac (private), then none
        {{2, false}, {20, 3, 4, 1, 9}}, // reversed
        {{3, true}, {3, 20, 1, 4, 9}},  // Zeta, alpha, then the unnamed in address order
        {{3, false}, {1, 4, 9, 20, 3}}, // the unnamed, then alpha, Zeta
    };
    for (const auto& c : cases)
        EXPECT_EQ(ips(traffic::ui::arp_rows(arp, inv, "10.0.0.1", c.sort)), c.order)
            << c.sort.column << " " << c.sort.ascending;
}

} // namespace

namespace {

TEST(TrafficSettings, CommunitySaveEmptiesTheEntryEitherWayAndMirrorList)
{
    std::vector<std::string> calls;
    std::optional<std::string> answer;
    const traffic::ui::KeychainStore fake = [&](const std::string& service, const std::string& account,
                                                const std::string& secret) {
        calls.push_back(service + "|" + account + "|" + secret);
        return answer;
    };
    std::string input = "s3cret";
    const std::string ok = traffic::ui::save_community(" 192.0.2.1 ", input, fake).str();
    EXPECT_TRUE(input.empty());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].substr(0, calls[0].find('|')), traffic::SNMP_SERVICE);
    EXPECT_NE(calls[0].find("|s3cret"), std::string::npos);
    EXPECT_NE(ok.find(calls[0].substr(calls[0].find('|') + 1, calls[0].rfind('|') - calls[0].find('|') - 1)),
              std::string::npos);
    input = "other";
    answer = "keychain error locked";
    const i18n::Text refused = traffic::ui::save_community("192.0.2.1", input, fake);
    const i18n::Lang lang = i18n::LANG;
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(refused.str(), "Schlüsselbund-Fehler: locked");
    i18n::LANG = i18n::Lang::En;
    EXPECT_EQ(refused.str(), "Keychain error: locked");
    i18n::LANG = lang;
    EXPECT_TRUE(input.empty());
    for (const char* n : {"lo", "veth12", "docker0", "br-1a2b", "virbr0", "tun0", "wg0"})
        EXPECT_FALSE(traffic::ui::mirror_candidate(n)) << n;
    for (const char* n : {"eth0", "enp3s0", "wlan0", "bond0"})
        EXPECT_TRUE(traffic::ui::mirror_candidate(n)) << n;
}

} // namespace

namespace {

using probe::Driver;

class TabClicks : public ::testing::Test {
protected:
    TabClicks()
    {
        i18n::LANG = i18n::Lang::En;
        monitor.access = 1;
        view.gateway_cache.looked_up = true;
        ui.frame();
    }
    static ImGuiWindow* central() { return Driver::window("/##traffic_central_"); }
    static ImGuiID top(const char* label) { return Driver::id("##headless", label); }
    static ImRect top_bar() { return ImRect(0, 0, 1400, 40); }

    testsupport::TempHome home;
    traffic::Monitor monitor;
    traffic::ui::TrafficView view;
    watch::Inventory inventory;
    Driver ui{[this] { view.ui(monitor, inventory); }, 1400, 2600};
};

// The whole tab at the largest text sizes, in a region of the window that
// does not scroll by itself (as the program's window below its header),
// drawing the frames something asked for until none is.
struct LargeText {
    testsupport::TempHome home;
    traffic::Monitor monitor;
    traffic::ui::TrafficView view;
    watch::Inventory inventory;
    std::string text; // the texts of the last frame
    Driver ui;

    LargeText(float width, float height, float zoom)
        : ui(
              [this] {
                  ImGui::BeginChild("##tab", ImVec2(0, 0), false,
                                    ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoScrollbar);
                  ImGui::LogToBuffer();
                  view.ui(monitor, inventory);
                  text = ImGui::GetCurrentContext()->LogBuffer.c_str();
                  ImGui::LogFinish();
                  ImGui::EndChild();
              },
              width, height, zoom)
    {
        monitor.source = Source::Mirror;
        view.gateway_cache.looked_up = true;
    }
    void settle()
    {
        ui.frame();
        for (int i = 0; i < 10 && window::take_frame_request(); ++i) ui.frame();
    }
};

// 1000 × 650 in German at text size 1.6 (the tab gets what the program's
// logo and tab bar leave: 535 pixels), the Mirror port source without
// capture rights after a failed setup: the settings and the access panel do
// not fit above the central panel. Nothing is cut off where nothing scrolls,
// and the wheel over the panels brings their end, the command to type by
// hand, into view.
TEST(TrafficTab, TopPanelsScrollAtLargeText)
{
    i18n::LANG = i18n::Lang::De;
    LargeText t(1000, 535, 1.6f);
    t.monitor.access = 0;
    t.monitor.setup_msg->set(traffic::setup_failed("Not authorized", "/opt/q7/bin/q7-ombrix", false));
    t.settle();
    EXPECT_NE(t.text.find("Von Hand im Terminal: sudo setcap cap_net_raw=eip /opt/q7/bin/q7-ombrix"),
              std::string::npos)
        << t.text;
    ImGuiWindow* tab = Driver::window("##tab_");
    ASSERT_NE(tab, nullptr);
    EXPECT_LE(tab->DC.CursorMaxPos.y, tab->Pos.y + tab->Size.y + 1) << "cut off at the bottom";

    // The wheel over the panels, below the controls row.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(500, 200);
    for (int i = 0; i < 20; ++i) {
        io.MouseWheel = -5;
        t.ui.frame();
    }
    io.MouseWheel = 0;
    t.ui.frame();
    const ImGuiWindow* under = ImGui::GetCurrentContext()->HoveredWindow;
    ASSERT_NE(under, nullptr);
    EXPECT_GT(under->ScrollMax.y, 0) << under->Name << " does not scroll";
    EXPECT_EQ(under->Scroll.y, under->ScrollMax.y) << "the wheel does not reach the end";
    // The panels' end stands above the window's bottom.
    EXPECT_LE(under->Pos.y + under->Size.y, tab->Pos.y + tab->Size.y + 1);
    i18n::LANG = i18n::Lang::En;
}

// The connections table at the largest text sizes: every column can be
// brought into view without scrolling past all 60 rows (its columns fit, or
// it is no taller than the scroll area around it, so its sideways scroll bar
// is on screen), its headers stay apart, and peer names too long for their
// cell end in "…".
TEST(TrafficTab, ConnectionsTableColumnsInReachAtLargeText)
{
    const std::string longest = "living-room-media-server.home.example.lan"; // 41 characters
    struct Size {
        float width, height, zoom;
        i18n::Lang lang;
    };
    for (const Size& z : {Size{1000, 535, 1.6f, i18n::Lang::De}, Size{1300, 785, 1.6f, i18n::Lang::De},
                          Size{1232, 690, 1.25f, i18n::Lang::En}}) {
        SCOPED_TRACE(testing::Message() << z.width << " px at " << z.zoom);
        i18n::LANG = z.lang;
        LargeText t(z.width, z.height, z.zoom);
        t.monitor.access = 1;
        {
            auto views = traffic_fixture::make(12, 400, 1'700'000'000);
            int n = 0;
            for (auto& [k, fl] : views.stats.flows) fl.name = ++n % 2 ? "raspberrypi.lan" : longest;
            std::lock_guard lock(t.monitor.stats->mutex);
            t.monitor.stats->stats = std::move(views.stats);
        }
        t.settle();
        ImGuiWindow* central = Driver::window("/##traffic_central_");
        ASSERT_NE(central, nullptr);
        const ImGuiTable* table = ImGui::TableFindByID(ImHashStr("flows", 0, central->ID));
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->ColumnsCount, 7);
        // The central panel scrolled to the table's top, as the user would.
        ImGui::SetScrollY(central, table->OuterRect.Min.y - central->Pos.y + central->Scroll.y);
        t.ui.frame();
        t.ui.frame();
        const bool fit = table->Columns[6].WorkMaxX <= table->OuterRect.Max.x + 1;
        if (!fit) {
            EXPECT_LE(table->OuterRect.GetHeight(), central->InnerRect.GetHeight())
                << "the sideways scroll bar is below rows that do not fit in the scroll area";
        }
        // Each column's texts, its header's too, are clipped at its own edge.
        for (int c = 0; c < 7; ++c)
            EXPECT_LE(table->Columns[c].ClipRect.Max.x, table->Columns[c].MaxX + 1)
                << ImGui::TableGetColumnName(table, c) << " runs into the next column";
        // The long name is cut with "…", never shown whole or cut without it.
        EXPECT_EQ(t.text.find(longest), std::string::npos) << "shown whole";
        EXPECT_NE(t.text.find(longest.substr(0, 4)), std::string::npos) << t.text;
        const std::size_t at = t.text.find(longest.substr(0, 4));
        const std::size_t end = t.text.find(" | ", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(t.text.substr(end - 3, 3), "\u2026") << t.text.substr(at, end - at);
    }
    i18n::LANG = i18n::Lang::En;
}

TEST_F(TabClicks, SourceChoiceTakesEffectFromTheNextFrameAndGatesStart)
{
    monitor.opts.router_host = "router.lan";
    const float central_y = central()->Pos.y;
    const auto mirror = ui.find(top("Mirror port"), top_bar());
    ASSERT_TRUE(mirror);
    ui.hover(*mirror);
    ImGui::GetIO().MouseDown[0] = true;
    ui.frame();
    ImGui::GetIO().MouseDown[0] = false;
    ui.frame(); // the click lands here
    EXPECT_EQ(monitor.source, Source::Mirror);
    EXPECT_EQ(central()->Pos.y, central_y) << "this frame still drew the old source";
    ui.frame();
    EXPECT_GT(central()->Pos.y, central_y + 40) << "the settings panel opens above the content";

    ASSERT_TRUE(ui.click(top("Router")));
    EXPECT_EQ(monitor.source, Source::Router);
    ui.frame();
    const auto start = ui.find(top("\u25B6 Start capture"), top_bar());
    ASSERT_TRUE(start);
    EXPECT_TRUE(Driver::hovered_disabled()) << "a host name keeps Start disabled";
    monitor.opts.router_host = " 192.0.2.1 ";
    ui.hover(*start);
    EXPECT_FALSE(Driver::hovered_disabled());
}

TEST_F(TabClicks, ConnectionsHeadersCycleAndTheNameFilterHidesRows)
{
    {
        std::lock_guard lock(monitor.stats->mutex);
        auto& s = monitor.stats->stats;
        for (std::uint32_t i = 1; i <= 3; ++i) {
            auto& fl = s.flows.emplace(key(0x01010100 + i, 443, parse::Proto::Tcp, 40000), stats::Flow{})
                           .first->second;
            fl.bytes = {100u * i, 0};
        }
        s.names[v4(0x01010101)] = "named.example"; // learned from DNS on this computer
        s.packets = 3;
    }
    ui.frame();
    ASSERT_NE(central(), nullptr);
    const ImGuiTable* table = ImGui::TableFindByID(ImHashStr("flows", 0, central()->ID));
    ASSERT_NE(table, nullptr);
    // On the header's text, which starts at the cell's left edge.
    auto header = [&](int c) { return ImVec2(table->Columns[c].MinX + 8, table->OuterRect.Min.y + 11); };
    using C = sort_ui::Choice;
    ui.click(header(4));
    EXPECT_EQ(view.flows_sort, (C{4, true}));
    ui.click(header(4));
    EXPECT_EQ(view.flows_sort, (C{4, false}));
    ui.click(header(4));
    EXPECT_EQ(view.flows_sort, std::nullopt);
    ui.click(header(2));
    EXPECT_EQ(view.flows_sort, (C{2, true}));
    ui.click(header(0));
    EXPECT_EQ(view.flows_sort, (C{0, true})) << "another column starts ascending";

    const float all_rows = table->OuterRect.GetHeight();
    ASSERT_TRUE(ui.click(top("Only peers with a name")));
    EXPECT_TRUE(view.only_named);
    ui.frame();
    EXPECT_NEAR(table->OuterRect.GetHeight(), all_rows - 2 * 20, 1) << "two unnamed flows hidden";
    EXPECT_EQ(view.flows_sort, (C{0, true})) << "the filter keeps the sort choice";
}

// What the capture content keeps between frames follows every change that
// must show at once: the statistics (a flow, a program, a learned name, a
// whole new run), the language, the source, the inventory's names and the
// name filter.
TEST_F(TabClicks, KeptContentFollowsEveryChangeAtOnce)
{
    auto with_stats = [&](auto&& change) {
        std::lock_guard lock(monitor.stats->mutex);
        change(monitor.stats->stats);
    };
    auto flow = [](stats::Stats& s, std::uint32_t remote, std::uint64_t in) {
        s.flows.emplace(key(remote, 443, parse::Proto::Tcp, 40000), stats::Flow{}).first->second.bytes = {in,
                                                                                                          0};
        s.packets += 1;
    };
    const auto& kept = [&]() -> const traffic::ui::CaptureCache& { return view.frame_cache->capture; };
    auto device = [&] { return kept().top.devices.at(0).label; };
    auto peers = [&] {
        std::vector<std::string> out;
        for (const auto& r : kept().top.peers) out.push_back(r.label);
        return out;
    };
    using V = std::vector<std::string>;

    with_stats([&](stats::Stats& s) {
        for (std::uint32_t i = 1; i <= 3; ++i) flow(s, 0x01010100 + i, 100 * i);
    });
    ui.frame();
    EXPECT_EQ(kept().rows.size(), 3u);
    EXPECT_EQ(device(), "unknown (too short)");

    with_stats([&](stats::Stats& s) { flow(s, 0x01010104, 400); });
    ui.frame();
    EXPECT_EQ(kept().rows.size(), 4u) << "a new flow";
    EXPECT_EQ(peers(), (V{"1.1.1.4", "1.1.1.3", "1.1.1.2", "1.1.1.1"}));

    i18n::LANG = i18n::Lang::De;
    ui.frame();
    EXPECT_EQ(device(), "unbekannt (zu kurz)") << "the language";
    i18n::LANG = i18n::Lang::En;

    with_stats([&](stats::Stats& s) {
        s.programs[{parse::Proto::Tcp, 40000}] = "curl";
        ++s.programs_version; // as the programs thread does
    });
    ui.frame();
    EXPECT_EQ(device(), "curl") << "a program";

    with_stats([&](stats::Stats& s) { s.names[v4(0x01010101)] = "named.example"; });
    ui.frame();
    EXPECT_EQ(peers(), (V{"1.1.1.4", "1.1.1.3", "1.1.1.2", "named.example"})) << "a learned name";

    monitor.source = Source::Mirror;
    ui.frame();
    EXPECT_EQ(device(), "10.0.0.2") << "the source";

    watch::Device laptop;
    laptop.key = "ip:10.0.0.2";
    laptop.label = "laptop";
    laptop.ips = {0x0A000002};
    inventory.devices = {laptop};
    ui.frame();
    EXPECT_EQ(device(), "laptop") << "the inventory's names";

    view.only_named = true;
    ui.frame();
    EXPECT_EQ(kept().rows.size(), 1u) << "the name filter";
    view.only_named = false;

    with_stats([&](stats::Stats& s) {
        s = stats::Stats(); // the next run's value
        flow(s, 0x02020202, 5);
    });
    ui.frame();
    EXPECT_EQ(kept().rows.size(), 1u) << "a new run";
    EXPECT_EQ(peers(), (V{"2.2.2.2"}));
}

// During a run the copy follows the statistics at its own pace, not with
// every frame; a run that starts or ends shows at once.
TEST_F(TabClicks, DuringARunTheCopyFollowsAtItsPace)
{
    auto flow = [&](std::uint32_t remote, std::uint64_t in) {
        std::lock_guard lock(monitor.stats->mutex);
        auto& s = monitor.stats->stats;
        s.flows.emplace(key(remote, 443, parse::Proto::Tcp, 40000), stats::Flow{}).first->second.bytes = {in,
                                                                                                          0};
        s.packets += 1;
    };
    auto top_peer = [&] { return view.frame_cache->capture.top.peers.at(0).label; };
    view.copy_every = std::chrono::hours(1);

    flow(0x01010101, 100);
    ui.frame();
    EXPECT_EQ(top_peer(), "1.1.1.1") << "no run: every frame copies";
    flow(0x01010102, 200);
    monitor.running->store(true);
    ui.frame();
    EXPECT_EQ(top_peer(), "1.1.1.2") << "the first frame of a run copies";
    flow(0x01010103, 300);
    ui.frame();
    ui.frame();
    EXPECT_EQ(top_peer(), "1.1.1.2") << "not yet due";
    view.copy_every = {};
    ui.frame();
    EXPECT_EQ(top_peer(), "1.1.1.3") << "due";
    view.copy_every = std::chrono::hours(1);
    flow(0x01010104, 400);
    monitor.running->store(false);
    ui.frame();
    EXPECT_EQ(top_peer(), "1.1.1.4") << "the run ended: its last counts show at once";
}

} // namespace
