// labels: e2e threads
// The host-name probe against real name services in network namespaces:
//
//   self   10.79.0.1   this process; resolv.conf names 10.79.0.40 (nobody
//                      there: silent) first, then dnsmasq on peer0
//   peer0  10.79.0.10  dnsmasq: alpha.lan, gamma.lan for peer2, the IDN name
//                      "müller.lan" (dnsmasq serves it as xn--mller-kva.lan)
//   peer1  10.79.0.11  avahi-daemon publishing the UTF-8 name "küche"
//   peer2  10.79.0.12  NetBIOS "GAMMANB", also named in DNS
//   peer3  10.79.0.13  NetBIOS "ONLYNB", no DNS name
//   peer4  10.79.0.14  nothing
#include "support/lan_builder.h"

#include "base/ip_text.h"
#include "scanner/scan.h"
#include "scanner/scan_names.h"

#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;

scan::Ipv4 ip(const std::string& text)
{
    return *ip_text::parse(text);
}

class Names : public testnet::LanSuite<Names> {
public:
    static testnet::LanSpec spec()
    {
        testnet::LanSpec s;
        s.peers = 5;
        s.subnet = 79;
        // Our address becomes 10.79.0.1, so the LAN is the local /24. Only
        // route look-ups use the default route; nothing leaves the namespaces.
        s.default_route = true;
        s.addresses = {{0, "10.79.0.20"}};
        s.dns_hosts = "10.79.0.10 alpha.lan\n10.79.0.12 gamma.lan\n"
                      "10.79.0.20 m\xC3\xBCller.lan\n";
        s.mdns_name = "k\xC3\xBC"
                      "che";
        s.servers = {{2, {}, {{"GAMMANB", 0x20, false}}}, {3, {}, {{"ONLYNB", 0x00, false}}}};
        // No options: one try of 1 s per server, as dig with +time=1 +tries=1.
        s.resolv_conf = "nameserver 10.79.0.40\nnameserver 10.79.0.10\n";
        s.ready = {{"dnsmasq", [] { return scan::hostname(ip("10.79.0.10")) == "alpha.lan"; }},
                   {"avahi", [] { return scan::hostname(ip("10.79.0.11")) != "[n/a]"; }}};
        return s;
    }
};

TEST_F(Names, EverySourceInOrder)
{
    struct Case {
        const char* address;
        const char* name;
        const char* why;
    } cases[] = {
        {"10.79.0.10", "alpha.lan", "reverse DNS from the second resolver; the first is silent"},
        {"10.79.0.20", "xn--mller-kva.lan", "the IDN name as the DNS server serves it"},
        {"10.79.0.11",
         "k\xC3\xBC"
         "che.local",
         "multicast DNS: UTF-8 label bytes, no \\DDD escapes"},
        {"10.79.0.12", "gamma.lan", "reverse DNS before NetBIOS"},
        {"10.79.0.13", "ONLYNB", "NetBIOS when DNS and multicast DNS have no name"},
        {"10.79.0.14", "[n/a]", "nothing answers"},
        {"10.80.0.5", "[n/a]", "outside the /24: reverse DNS only"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan::hostname(ip(c.address)), c.name) << c.address << ": " << c.why;
}

TEST_F(Names, SweepFindsEveryName)
{
    scan::Scanner s;
    s.from = "10.79.0.1";
    s.to = "10.79.0.30";
    s.cfg.ports = "";
    s.cfg.ping_count = 1;
    s.cfg.ping_timeout_ms = 500;
    s.start_scan();
    auto end = std::chrono::steady_clock::now() + 120s;
    while ((s.running->load() || !s.settled()) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(s.running->load());
    std::map<std::string, std::string> names;
    for (const auto& r : s.results()) names[ip_text::dotted(r.ip)] = r.hostname;
    EXPECT_EQ(names["10.79.0.10"], "alpha.lan");
    EXPECT_EQ(names["10.79.0.11"], "k\xC3\xBC"
                                   "che.local");
    EXPECT_EQ(names["10.79.0.12"], "gamma.lan");
    EXPECT_EQ(names["10.79.0.13"], "ONLYNB");
    EXPECT_EQ(names["10.79.0.20"], "xn--mller-kva.lan");
    EXPECT_EQ(names["10.79.0.25"], "[n/s]") << "silent addresses are not probed";
}

// How each source ended, not how long it took: a live address without a
// name must end every source on a definite "no" or a refusal, and only an
// address where nothing answers at all waits out the deadlines. Few queries
// go to each peer: a namespace sends one address at most six ICMP errors in
// a burst, then one a second (net.ipv4.icmp_ratelimit).
TEST_F(Names, SourcesEndOnRefusalNotDeadline)
{
    using E = scan::NameEnd;
    struct Case {
        const char* address;
        const char* resolver;
        std::optional<std::string> name;
        E reverse, mdns, netbios;
        const char* why;
    } cases[] = {
        {"10.79.0.14", "10.79.0.10", std::nullopt, E::NoName, E::Refused, E::Refused,
         "live, nameless: NXDOMAIN, ports 5353 and 137 unreachable"},
        {"10.79.0.13", "10.79.0.10", "ONLYNB", E::NoName, E::Refused, E::Name,
         "NetBIOS wins once both earlier sources said no"},
        {"10.79.0.40", "10.79.0.40", std::nullopt, E::TimedOut, E::TimedOut, E::TimedOut,
         "nobody there: no answer at all"},
    };
    for (const auto& c : cases) {
        scan::NameSources s;
        s.resolvers = {platform::SockAddr{platform::IpAddr::v4(ip(c.resolver)), 53}};
        s.local = true;
        s.own = ip("10.79.0.1");
        scan::NameTrace t;
        EXPECT_EQ(scan::query_names(ip(c.address), s, &t), c.name) << c.address << ": " << c.why;
        EXPECT_EQ(t.reverse, c.reverse) << c.address << " reverse DNS: " << c.why;
        EXPECT_EQ(t.mdns, c.mdns) << c.address << " multicast DNS: " << c.why;
        EXPECT_EQ(t.netbios, c.netbios) << c.address << " NetBIOS: " << c.why;
    }
}

} // namespace
