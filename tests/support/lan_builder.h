// A namespace LAN (support/netns.h) with the daemons and peer threads the
// scanner's end-to-end tests put on it, made from one description:
//
//   LanSpec spec;                      peers, subnet, extra addresses, peers
//   spec.peers = 4;                    that ignore ping, a default route via
//   spec.dns_hosts = "10.77.0.10 a\n"; peer 0, dnsmasq, avahi-daemon, TCP and
//   BuiltLan lan(spec);                NetBIOS peer servers, echo responders,
//   if (!lan.ok()) ... lan.error()     this process's resolv.conf, and the
//                                      conditions that say the LAN is ready
//
// LanSuite<Fixture> shares one BuiltLan across a GoogleTest suite: built in
// SetUpTestSuite from Fixture::spec(), every test fails at once (with the
// set-up's error) when it could not be built, torn down after the last test.
//
// Everything runs in namespaces this process makes; the default route only
// serves route look-ups (our own address), nothing is sent beyond the LAN.
#pragma once

#include "e2e/scan_peer_server.h"
#include "support/echo_responder.h"
#include "support/netns.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testnet {

struct LanSpec {
    int peers = 1;
    int subnet = 77; // 10.S.0.0/24
    // Further addresses of a peer's eth0 ("10.77.0.20"; /24 when no prefix).
    std::vector<std::pair<int, std::string>> addresses;
    // Peers that answer ARP but not ping (Lan::set_silent).
    std::vector<int> silent;
    // A default route via peer 0: our address then counts as this computer's.
    bool default_route = false;
    // Lines of a hosts file ("10.77.0.10 alpha.lan\n"); when set, dnsmasq on
    // peer 0 answers forward and reverse look-ups for them (and nothing else).
    std::string dns_hosts;
    // When set, avahi-daemon on peer 1 publishes this host name over
    // multicast DNS (IPv4 only, no D-Bus, no rate limit).
    std::string mdns_name;
    // TCP listeners and a NetBIOS name service on a peer (scantest::PeerServer).
    struct Server {
        int peer = 0;
        std::vector<std::uint16_t> tcp_ports;
        std::vector<netbios::Name> netbios_names;
    };
    std::vector<Server> servers;
    // Our own ICMP echo responders on silent peers: {peer, decoy source address}.
    std::vector<std::pair<int, std::string>> echo_responders;
    // When set, the whole resolv.conf of this thread and those it starts
    // afterwards (use_resolv_conf).
    std::string resolv_conf;
    // Conditions polled (every 100 ms, each until it has held once) until all
    // hold; the set-up fails with "<name> does not answer" when one never does.
    std::vector<std::pair<std::string, std::function<bool()>>> ready;
    std::chrono::milliseconds ready_limit = testsupport::CHILD_LIMIT;
};

class BuiltLan {
public:
    explicit BuiltLan(const LanSpec& spec);
    ~BuiltLan();
    BuiltLan(const BuiltLan&) = delete;
    BuiltLan& operator=(const BuiltLan&) = delete;

    bool ok() const { return error_.empty(); }
    // What failed while building; "" when everything is up.
    const std::string& error() const { return error_; }

    Lan& lan() { return *lan_; }
    // The k-th echo responder of the spec, in its order.
    EchoResponder& echo(std::size_t k) { return *echoes_.at(k); }

private:
    std::string build(const LanSpec& spec);

    std::string conf_dir_; // hosts file and avahi.conf; removed last
    std::unique_ptr<Lan> lan_;
    std::vector<std::unique_ptr<scantest::PeerServer>> servers_;
    std::vector<std::unique_ptr<EchoResponder>> echoes_;
    std::string error_;
};

// Base of a fixture whose suite shares one BuiltLan made from Fixture::spec().
template <class Fixture> class LanSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { built_ = new BuiltLan(Fixture::spec()); }
    static void TearDownTestSuite()
    {
        delete built_;
        built_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(built_->error(), "") << "test LAN"; }

    static Lan& lan() { return built_->lan(); }
    static BuiltLan& built() { return *built_; }

private:
    static inline BuiltLan* built_ = nullptr;
};

} // namespace testnet
