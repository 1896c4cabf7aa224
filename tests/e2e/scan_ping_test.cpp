// labels: e2e threads
// The ping probe's three paths and the neighbour look-up against real peers:
//
//   self   10.79.0.1   this process (ICMP datagram sockets allowed for every
//                      group in this namespace unless a test closes them)
//   peer0  10.79.0.10  answers ping (the kernel, TTL 64)
//   peer1  10.79.0.11  ignores ping, answers ARP
//   peer2  10.79.0.12  ignores ping; our responder answers 20 ms late
//   peer3  10.79.0.13  ignores ping; our responder forges replies from it and
//                      from its second address 10.79.0.30
//   every other address is silent
#include "support/child.h"
#include "support/lan_builder.h"

#include "base/ip_text.h"
#include "platform/neigh.h"
#include "platform/net.h"
#include "platform/sock.h"
#include "scanner/scan_ping.h"

#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using scan::Ipv4;
using scan::PingPath;
using Mode = testnet::EchoResponder::Mode;

Ipv4 ip(const std::string& text)
{
    return *ip_text::parse(text);
}

// ping_group_range of this process's own namespace: "0 2147483647" lets
// every group open ICMP datagram sockets, "1 0" (a new namespace's default)
// none.
bool set_ping_groups(const char* range)
{
    std::ofstream f("/proc/sys/net/ipv4/ping_group_range");
    f << range;
    f.close();
    return f.good();
}
constexpr const char* OPEN = "0 2147483647";
constexpr const char* CLOSED = "1 0";

class PingLan : public testnet::LanSuite<PingLan> {
public:
    static testnet::LanSpec spec()
    {
        testnet::LanSpec s;
        s.peers = 4;
        s.subnet = 79;
        s.silent = {1, 2, 3};
        s.addresses = {{2, "10.79.0.29"}, {3, "10.79.0.30"}};
        // Late replies from peer2; forged ones from peer3 and its second address.
        s.echo_responders = {{2, "10.79.0.29"}, {3, "10.79.0.30"}};
        return s;
    }

protected:
    void SetUp() override
    {
        LanSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(set_ping_groups(OPEN)) << "ping_group_range";
    }
    static testnet::EchoResponder& forger() { return built().echo(1); }
};

const char* name(PingPath p)
{
    return p == PingPath::Datagram ? "datagram" : p == PingPath::Raw ? "raw" : "program";
}

TEST_F(PingLan, EveryPathAnswersWaitsAndReadsTheTtl)
{
    for (PingPath path : {PingPath::Datagram, PingPath::Raw, PingPath::Program}) {
        SCOPED_TRACE(name(path));
        auto p = scan::ping_via(path, ip(lan().peer_ip(0)), 3, 2000);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->ttl, "64");
        EXPECT_LE(p->mean_ms, p->max_ms);

        // A reply 20 ms late is a reply, and its time says so.
        auto late = scan::ping_via(path, ip(lan().peer_ip(2)), 2, 2000);
        ASSERT_TRUE(late);
        EXPECT_GE(late->max_ms, 20u);
        EXPECT_GE(late->mean_ms, 20u);

        EXPECT_EQ(scan::ping_via(path, ip(lan().peer_ip(1)), 3, 300), std::nullopt); // ignores ping
        EXPECT_EQ(scan::ping_via(path, ip("10.79.0.40"), 3, 300), std::nullopt);     // nobody there
    }
    // Our own address answers through loopback.
    auto own = scan::ping(ip(lan().self_ip()), 1, 1000);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->ttl, "64");
}

TEST_F(PingLan, RepliesMatchAddressIdentifierAndSequence)
{
    auto& forger = PingLan::forger();
    for (PingPath path : {PingPath::Datagram, PingPath::Raw}) {
        SCOPED_TRACE(name(path));
        // Replies with a wrong identifier, a wrong sequence (one either
        // side) or from another address are not answers.
        forger.mode = Mode::Decoys;
        const int before = forger.requests.load();
        EXPECT_EQ(scan::ping_via(path, ip(lan().peer_ip(3)), 3, 500), std::nullopt);
        EXPECT_EQ(forger.requests.load(), before + 1); // an unanswered first try is the only one

        // The same decoys ahead of the true reply: the true one is taken, as
        // its TTL shows, on every try.
        forger.mode = Mode::DecoysThenReply;
        forger.ttl = 77;
        auto p = scan::ping_via(path, ip(lan().peer_ip(3)), 3, 2000);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->ttl, "77");
        EXPECT_EQ(forger.requests.load(), before + 4);
    }
}

TEST_F(PingLan, ConcurrentProbesEachGetTheirReply)
{
    // 256 probes at once, as many as sweep workers, on loopback addresses
    // that all answer: on raw sockets every probe's socket sees the replies
    // of all others unless filtered, and a full receive buffer loses replies.
    for (PingPath path : {PingPath::Datagram, PingPath::Raw}) {
        SCOPED_TRACE(name(path));
        std::atomic<int> answered{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 256; ++t)
            threads.emplace_back([&, t] {
                for (int k = 0; k < 10; ++k)
                    if (scan::ping_via(path, 0x7F000001u + static_cast<Ipv4>((t * 10 + k) % 250), 1, 5000))
                        ++answered;
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(answered.load(), 2560);
    }
}

// Which path a ping of `peer` takes, and the TTL it saw.
std::string probe(Ipv4 peer)
{
    auto p = scan::ping(peer, 1, 2000);
    return std::string(name(scan::ping_path())) + " " + (p ? p->ttl : "none");
}

// The probe of args[0] in a fresh process that has become the user nobody
// (no capabilities, not root).
const testsupport::ChildPart PROBE_AS_NOBODY("probe-as-nobody", [](const std::vector<std::string>& args) {
    if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
        ::setresuid(65534, 65534, 65534) == 0)
        return probe(ip(args.at(0)));
    return std::string("setuid failed");
});

TEST_F(PingLan, PathFollowsWhatTheSystemAllows)
{
    const Ipv4 peer = ip(lan().peer_ip(0));
    // On a thread of its own each time: a thread keeps the datagram socket
    // of its first ping, and this probe is about the choice of a new one.
    // The probes as nobody run in fresh processes, with no socket either.
    auto on_new_thread = [peer] {
        std::string out;
        std::thread([&] { out = probe(peer); }).join();
        return out;
    };
    // Root: datagram sockets while the groups allow them, else raw ones.
    EXPECT_EQ(on_new_thread(), "datagram 64");
    ASSERT_TRUE(set_ping_groups(CLOSED));
    EXPECT_EQ(on_new_thread(), "raw 64");
    // Without capabilities and without a datagram socket, the ping program.
    EXPECT_EQ(PROBE_AS_NOBODY.output({lan().peer_ip(0)}), "program 64");
    ASSERT_TRUE(set_ping_groups(OPEN));
    EXPECT_EQ(PROBE_AS_NOBODY.output({lan().peer_ip(0)}), "datagram 64");
}

TEST_F(PingLan, NeighbourLookupAgreesWithTheTable)
{
    // Knock at each address so the kernel makes an entry (complete, or failed).
    const std::string addresses[] = {lan().peer_ip(0), lan().peer_ip(1), "10.79.0.29", "10.79.0.41"};
    for (const auto& a : addresses) platform::tcp_try_connect(ip(a), 9, 300ms);
    for (const auto& a : addresses) {
        SCOPED_TRACE(a);
        std::optional<std::string> table;
        // A failed entry turns up once resolution has given up: wait for the
        // table to settle on an answer for the complete ones.
        for (int i = 0; i < 100; ++i) {
            for (const auto& r : platform::arp_rows())
                if (r.ip == ip(a)) table = r.mac;
            if (table || a == "10.79.0.41") break;
            std::this_thread::sleep_for(50ms);
        }
        auto n = platform::neigh_lookup(ip(a));
        EXPECT_TRUE(n.answered);
        EXPECT_EQ(n.mac, table);
    }
    EXPECT_EQ(platform::neigh_lookup(ip(lan().peer_ip(1))).mac, lan().peer_mac(1));
    // No route at all: answered, no entry.
    auto off = platform::neigh_lookup(ip("192.0.2.7"));
    EXPECT_TRUE(off.answered);
    EXPECT_EQ(off.mac, std::nullopt);
}

} // namespace
