// labels: e2e threads
// The host probes and a whole sweep against real peers in network namespaces:
//
//   self   10.77.0.1   this process (default route via .10, so it counts as
//                      our own address; nothing is sent beyond the LAN)
//   peer0  10.77.0.10  dnsmasq (reverse names), TCP listeners on 8080 and 2222;
//                      also answers as .20 (named) and .21 (unnamed)
//   peer1  10.77.0.11  avahi-daemon publishing "mdnspeer"
//   peer2  10.77.0.12  NetBIOS name service with the server name "NB<bell>PEER"
//   peer3  10.77.0.13  ignores ping, answers ARP
//   every other address up to .40 is silent
#include "support/child.h"
#include "support/lan_builder.h"
#include "test_paths.h"

#include "base/ip_text.h"
#include "platform/neigh.h"
#include "platform/paths.h"
#include "platform/sock.h"
#include "scanner/lladdr.h"
#include "scanner/scan.h"
#include "scanner/vendor.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <map>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using scan::Ipv4;

Ipv4 ip(const std::string& text)
{
    return *ip_text::parse(text);
}

class ScanLan : public testnet::LanSuite<ScanLan> {
public:
    static testnet::LanSpec spec()
    {
        testnet::LanSpec s;
        s.peers = 4;
        s.subnet = 77;
        s.addresses = {{0, "10.77.0.20"}, {0, "10.77.0.21"}};
        // With a default route our own address is 10.77.0.1, so the probes take
        // the LAN as the local /24. Only route lookups use it; no packet leaves.
        s.default_route = true;
        s.silent = {3};
        s.dns_hosts = "10.77.0.10 alpha.lan\n10.77.0.20 extra.lan\n";
        s.mdns_name = "mdnspeer";
        s.servers = {
            {0, {8080, 2222}, {}},
            // The bell inside the server name must not reach a row.
            {2, {}, {{"WORKGROUP", 0x00, true}, {"NB\aPEER", 0x20, false}, {"NBPEER", 0x00, false}}}};
        s.resolv_conf = "nameserver 10.77.0.10\noptions timeout:1 attempts:1\n";
        s.ready = {{"dnsmasq", [] { return scan::hostname(ip("10.77.0.10")) == "alpha.lan"; }},
                   {"avahi", [] { return scan::hostname(ip("10.77.0.11")) == "mdnspeer.local"; }}};
        return s;
    }
};

std::string own_mac(const testnet::Lan& lan)
{
    return lladdr::own_mac(ip(lan.self_ip())).value_or("?");
}

TEST_F(ScanLan, HostProbes)
{
    // First contact with peer2: no ARP entry yet, so the probe knocks first.
    EXPECT_EQ(scan::mac(ip(lan().peer_ip(2))), lan().peer_mac(2));
    EXPECT_EQ(scan::local_ip(), ip(lan().self_ip()));
    EXPECT_EQ(scan::mac(ip(lan().self_ip())), own_mac(lan()));
    EXPECT_EQ(scan::mac(ip(lan().peer_ip(3))), lan().peer_mac(3)); // ignores ping, answers ARP
    EXPECT_EQ(scan::mac(ip("10.77.0.20")), lan().peer_mac(0));
    EXPECT_EQ(scan::mac(ip("10.77.0.33")), std::nullopt);

    auto p = scan::ping(ip(lan().peer_ip(0)), 2, 1000);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ttl, "64");
    EXPECT_LE(p->mean_ms, p->max_ms);
    EXPECT_LT(p->max_ms, 1000u);
    EXPECT_EQ(scan::ping(ip(lan().peer_ip(3)), 3, 300), std::nullopt);
    EXPECT_EQ(scan::ping(ip("10.77.0.34"), 1, 200), std::nullopt);

    struct Case {
        std::string address;
        std::string name;
    } cases[] = {
        {lan().self_ip(), platform::host_label() + ".local"},
        {lan().peer_ip(0), "alpha.lan"},      // reverse DNS
        {"10.77.0.20", "extra.lan"},          // reverse DNS, extra address
        {lan().peer_ip(1), "mdnspeer.local"}, // multicast DNS asked of the host
        {lan().peer_ip(2), "NBPEER"},         // NetBIOS node status
        {lan().peer_ip(3), "[n/a]"},
        {"10.77.0.35", "[n/a]"},
        {"10.78.0.5", "[n/a]"}, // outside the /24: one DNS query only
    };
    for (const auto& c : cases) EXPECT_EQ(scan::hostname(ip(c.address)), c.name) << c.address;
}

TEST_F(ScanLan, SweepRows)
{
    scan::Scanner s;
    EXPECT_EQ(s.from, "10.77.0.1");
    EXPECT_EQ(s.to, "10.77.0.254");
    s.to = "10.77.0.40";
    s.cfg.ports = "8080,9,2222";
    s.cfg.ping_count = 2;
    s.cfg.ping_timeout_ms = 500;
    s.cfg.port_timeout_ms = 500;
    s.cfg.max_threads = 64;
    s.cfg.delay_ms = 2;
    s.start_scan();
    // A quiet machine takes a few seconds; a busy one many times that.
    auto end = std::chrono::steady_clock::now() + 120s;
    while ((s.running->load() || !s.settled()) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(s.running->load());
    EXPECT_EQ(s.total, 40u);
    EXPECT_EQ(s.done->load(), 40u);
    std::map<std::string, scan::Row> rows;
    for (auto& r : s.results()) rows[ip_text::dotted(r.ip)] = r;
    ASSERT_EQ(rows.size(), 40u);

    auto vendor_of = [](const std::string& mac) { return vendor::lookup(mac).value_or("[n/a]"); };
    struct Want {
        std::string address, hostname, ports, mac;
        bool pinged;
    } live[] = {
        {lan().self_ip(), platform::host_label() + ".local", "[n/a]", own_mac(lan()), true},
        {lan().peer_ip(0), "alpha.lan", "8080,2222", lan().peer_mac(0), true},
        {lan().peer_ip(1), "mdnspeer.local", "[n/a]", lan().peer_mac(1), true},
        {lan().peer_ip(2), "NBPEER", "[n/a]", lan().peer_mac(2), true},
        {lan().peer_ip(3), "[n/a]", "[n/a]", lan().peer_mac(3), false},
        {"10.77.0.20", "extra.lan", "8080,2222", lan().peer_mac(0), true},
        {"10.77.0.21", "[n/a]", "8080,2222", lan().peer_mac(0), true},
    };
    for (const auto& w : live) {
        const scan::Row& r = rows[w.address];
        SCOPED_TRACE(w.address);
        EXPECT_TRUE(r.alive);
        if (w.pinged) {
            EXPECT_TRUE(r.ping.ends_with(" ms")) << r.ping;
            EXPECT_EQ(r.ttl, "64");
        } else {
            EXPECT_EQ(r.ping, "ARP");
            EXPECT_EQ(r.ttl, "[n/a]");
        }
        EXPECT_EQ(r.hostname, w.hostname);
        EXPECT_EQ(r.ports, w.ports);
        EXPECT_EQ(r.mac, w.mac);
        EXPECT_EQ(r.vendor, vendor_of(w.mac));
        rows.erase(w.address);
    }
    // Everything else is silent.
    EXPECT_EQ(rows.size(), 33u);
    for (const auto& [address, r] : rows)
        EXPECT_EQ(r, (scan::Row{"[n/a]", "[n/a]", "[n/s]", "[n/s]", "[n/s]", "[n/s]", ip(address), false}))
            << address;

    // With scan_silent the silent addresses are looked at too.
    s.from = "10.77.0.30";
    s.to = "10.77.0.31";
    s.cfg.scan_silent = true;
    s.start_scan();
    end = std::chrono::steady_clock::now() + 120s;
    while ((s.running->load() || !s.settled()) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(s.running->load());
    auto silent = s.results();
    ASSERT_EQ(silent.size(), 2u);
    EXPECT_EQ(s.generation, 2u);
    for (const auto& r : silent)
        EXPECT_EQ(r, (scan::Row{"[n/a]", "[n/a]", "[n/a]", "[n/a]", "[n/a]", "[n/a]", r.ip, false}))
            << ip_text::dotted(r.ip);
}

#if defined(__x86_64__)
constexpr std::uint32_t NATIVE_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t NATIVE_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t NATIVE_ARCH = 0;
#endif

// Refuses socket(AF_NETLINK, ...) with EAFNOSUPPORT from here on, as the
// seccomp profiles of some container sandboxes do; everything else passes.
bool refuse_netlink_sockets()
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])), // low half, little-endian
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// In a fresh process that may not open netlink sockets: whether the
// neighbour look-up of args[0] was answered, then the MAC probe's answer for
// each address in args, one after another.
const testsupport::ChildPart
    MACS_WITHOUT_NETLINK("macs-without-netlink", [](const std::vector<std::string>& args) {
        if (!refuse_netlink_sockets()) return std::string("no seccomp filter");
        std::string r =
            platform::neigh_lookup(ip(args.at(0))).answered ? "netlink answered" : "netlink refused";
        for (const auto& a : args) r += " " + scan::mac(ip(a)).value_or("none");
        return r;
    });

TEST_F(ScanLan, MacProbeReadsTheArpTableWhereNetlinkIsRefused)
{
    if (NATIVE_ARCH == 0) GTEST_SKIP() << "no seccomp architecture for this build";
    // First contact: no entry until the knock; then the table has it.
    auto out = MACS_WITHOUT_NETLINK.output({lan().peer_ip(2), lan().peer_ip(3), "10.77.0.34"});
    EXPECT_EQ(out, "netlink refused " + lan().peer_mac(2) + " " + lan().peer_mac(3) + " none");
}

TEST_F(ScanLan, LookupReport)
{
    platform::RunOptions o;
    o.deadline = 90s; // bounds only a run that hangs
    auto r = platform::run({OMBRIX_BINARY, "--lookup", lan().peer_ip(0)}, o);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("MAC: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(lan().peer_mac(0)), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nName: alpha.lan\n"), std::string::npos) << r.output;
}

} // namespace
