// labels: e2e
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
#include "e2e/scan_peer_server.h"
#include "support/netns.h"

#include "base/ip_text.h"
#include "platform/process.h"
#include "scanner/scan.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

scan::Ipv4 ip(const std::string& text)
{
    return *ip_text::parse(text);
}

const std::string CONF_DIR = "/tmp/names-e2e-" + std::to_string(getpid());

struct World {
    std::unique_ptr<testnet::Lan> lan;
    std::unique_ptr<scantest::PeerServer> nb2, nb3;
    std::string error;
};
World* world = nullptr;

std::string setup()
{
    if (!testnet::enter_private_netns()) return "private netns";
    world->lan = std::make_unique<testnet::Lan>(5, 79);
    auto& lan = *world->lan;
    if (!lan.ok()) return lan.error();
    // Our address becomes 10.79.0.1, so the LAN is the local /24. Only
    // route look-ups use the default route; nothing leaves the namespaces.
    auto r = platform::run({"/usr/sbin/ip", "route", "add", "default", "via", lan.peer_ip(0)});
    if (r.exit_code != 0) return "default route: " + r.output;

    std::filesystem::create_directories(CONF_DIR);
    std::ofstream(CONF_DIR + "/hosts") << "10.79.0.10 alpha.lan\n10.79.0.12 gamma.lan\n"
                                          "10.79.0.20 m\xC3\xBCller.lan\n";
    std::ofstream(CONF_DIR + "/avahi.conf") << "[server]\nhost-name=k\xC3\xBC"
                                               "che\nuse-ipv4=yes\nuse-ipv6=no\n"
                                               "enable-dbus=no\nratelimit-interval-usec=0\n"
                                               "[publish]\npublish-addresses=yes\npublish-hinfo=no\n"
                                               "publish-workstation=no\n";
    if (!lan.add_address(0, "10.79.0.20")) return "extra address";
    if (lan.spawn_in(0, {"/usr/sbin/dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                         "--bogus-priv", "--bind-interfaces", "--listen-address=" + lan.peer_ip(0),
                         "--addn-hosts=" + CONF_DIR + "/hosts", "--user=root", "--pid-file="}) < 0)
        return "dnsmasq";
    // avahi-daemon keeps its pid file and socket in /run/avahi-daemon: a
    // private one, so parallel tests do not meet.
    if (lan.spawn_in(1, {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                         "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && exec "
                         "/usr/sbin/avahi-daemon --no-drop-root --no-chroot --no-rlimits -f " +
                             CONF_DIR + "/avahi.conf"}) < 0)
        return "avahi-daemon";
    world->nb2 = std::make_unique<scantest::PeerServer>(lan.peer_ns(2), std::vector<std::uint16_t>{},
                                                        std::vector<netbios::Name>{{"GAMMANB", 0x20, false}});
    world->nb3 = std::make_unique<scantest::PeerServer>(lan.peer_ns(3), std::vector<std::uint16_t>{},
                                                        std::vector<netbios::Name>{{"ONLYNB", 0x00, false}});
    if (!world->nb2->ready() || !world->nb3->ready()) return "NetBIOS peers";
    // No options: one try of 1 s per server, as dig with +time=1 +tries=1.
    if (!testnet::use_resolv_conf("nameserver 10.79.0.40\nnameserver " + lan.peer_ip(0) + "\n"))
        return "resolver";

    // Wait until dnsmasq and avahi answer (avahi probes its name first).
    bool dns = false, mdns = false;
    for (int i = 0; i < 60 && !(dns && mdns); ++i) {
        dns = dns || scan::hostname(ip(lan.peer_ip(0))) == "alpha.lan";
        mdns = mdns || scan::hostname(ip(lan.peer_ip(1))) != "[n/a]";
        if (!(dns && mdns)) std::this_thread::sleep_for(100ms);
    }
    if (!dns) return "dnsmasq does not answer";
    if (!mdns) return "avahi does not answer";
    return {};
}

class Names : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        world = new World;
        world->error = setup();
    }
    static void TearDownTestSuite()
    {
        delete world;
        world = nullptr;
        std::filesystem::remove_all(CONF_DIR);
    }
    void SetUp() override { ASSERT_EQ(world->error, "") << "test LAN"; }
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

} // namespace
