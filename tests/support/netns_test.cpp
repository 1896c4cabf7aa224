// labels: e2e
#include "support/lan_builder.h"
#include "support/netns.h"

#include "platform/paths.h"
#include "platform/process.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One echo, one second for its answer: for addresses that must not answer.
int ping(const std::string& ip)
{
    return testsupport::run({"/usr/bin/ping", "-c", "1", "-W", "1", ip}).exit_code;
}

// For an address that answers: echoes once a second until the first answer,
// for up to a minute, since on a busy machine the neighbour's resolution and
// the answer may take longer than one echo's wait.
const std::vector<std::string> ANSWERED = {"/usr/bin/ping", "-c", "1", "-i", "1", "-w", "60"};
int ping_answered(const std::string& ip)
{
    auto argv = ANSWERED;
    argv.push_back(ip);
    return testsupport::run(argv).exit_code;
}

bool netns_exists(const std::string& name)
{
    return std::filesystem::exists("/run/netns/" + name);
}

class NetnsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testnet::enter_private_netns()); }
};

TEST_F(NetnsTest, SelfAndPeersReachEachOther)
{
    testnet::Lan lan(2);
    ASSERT_TRUE(lan.ok()) << lan.error();
    EXPECT_EQ(ping_answered(lan.peer_ip(0)), 0);
    EXPECT_EQ(ping_answered(lan.peer_ip(1)), 0);
    auto from_peer = [&](int k, const std::string& to) {
        auto argv = ANSWERED;
        argv.push_back(to);
        return lan.run_in(k, argv);
    };
    EXPECT_EQ(from_peer(1, lan.peer_ip(0)), 0);
    EXPECT_EQ(from_peer(0, lan.self_ip()), 0);

    ASSERT_TRUE(lan.add_address(1, "10.77.0.99"));
    EXPECT_EQ(ping_answered("10.77.0.99"), 0);

    // The peer's MAC is the one its own sysfs shows.
    auto r = lan.exec_in(0, {"/bin/cat", "/sys/class/net/eth0/address"});
    ASSERT_EQ(r.exit_code, 0);
    std::string mac = r.output.substr(0, 17);
    for (auto& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(lan.peer_mac(0), mac);
    EXPECT_NE(mac, "00:00:00:00:00:00");
}

TEST_F(NetnsTest, SilentPeerAnswersArpButNotPing)
{
    testnet::Lan lan(1);
    ASSERT_TRUE(lan.ok()) << lan.error();
    lan.set_silent(0);
    ASSERT_TRUE(lan.ok()) << lan.error();
    EXPECT_NE(ping(lan.peer_ip(0)), 0);

    auto arp = platform::read_file("/proc/net/arp");
    ASSERT_TRUE(arp);
    std::string wanted = lan.peer_ip(0) + " ";
    auto pos = arp->find(wanted);
    ASSERT_NE(pos, std::string::npos) << *arp;
    auto line = arp->substr(pos, arp->find('\n', pos) - pos);
    EXPECT_NE(line.find("0x2"), std::string::npos) << line;
    std::string mac = lan.peer_mac(0);
    for (auto& c : mac) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(line.find(mac), std::string::npos) << line;
}

TEST_F(NetnsTest, TeardownRemovesNamespacesAndDaemons)
{
    std::vector<std::string> names;
    pid_t daemon = -1;
    std::string self_if;
    {
        testnet::Lan lan(2, 78);
        ASSERT_TRUE(lan.ok()) << lan.error();
        names = lan.namespaces();
        ASSERT_EQ(names.size(), 3u);
        for (const auto& n : names) EXPECT_TRUE(netns_exists(n)) << n;
        daemon = lan.spawn_in(0, {"/bin/sleep", "60"});
        ASSERT_GT(daemon, 0);
        self_if = lan.self_if();
        EXPECT_TRUE(std::filesystem::exists("/sys/class/net/" + self_if));
    }
    for (const auto& n : names) EXPECT_FALSE(netns_exists(n)) << n;
    // Reaped: no such child any more.
    EXPECT_EQ(waitpid(daemon, nullptr, WNOHANG), -1);
    EXPECT_FALSE(std::filesystem::exists("/sys/class/net/" + self_if));
}

// Owners are told apart by their locks, never by pids, which repeat across
// pid namespaces: a run inside another pid namespace and one outside keep
// each other's namespaces, and either removes those of an owner that ended.
TEST_F(NetnsTest, OnlyNamespacesOfOwnersThatEndedAreRemoved)
{
    testnet::NamespaceOwner ended, alive;
    ASSERT_TRUE(ended.ok() && alive.ok());
    ASSERT_NE(ended.token(), alive.token());
    const std::string stale = ended.prefix() + "0br", stale_peer = ended.prefix() + "0p0";
    const std::string live = alive.prefix() + "0br";
    for (const auto& n : {stale, stale_peer, live}) {
        const auto added = testsupport::run({"/usr/sbin/ip", "netns", "add", n}, true);
        ASSERT_EQ(added.exit_code, 0) << added.output;
    }
    ended.release();
    const std::string ended_lock = std::string(testnet::OWNER_DIR) + "/" + ended.token();
    ASSERT_TRUE(std::filesystem::exists(ended_lock));
    {
        testnet::Lan lan(0, 79); // sweeps as it starts
        ASSERT_TRUE(lan.ok()) << lan.error();
        // Another run's sweep meanwhile: this process holds its own lock.
        testnet::remove_stale_namespaces();
        for (const auto& n : lan.namespaces()) EXPECT_TRUE(netns_exists(n)) << n;
    }
    EXPECT_FALSE(netns_exists(stale));
    EXPECT_FALSE(netns_exists(stale_peer));
    EXPECT_FALSE(std::filesystem::exists(ended_lock)) << "the lock file goes with its namespaces";
    EXPECT_TRUE(netns_exists(live));
    testsupport::run({"/usr/sbin/ip", "netns", "delete", live});
}

} // namespace

namespace {

TEST_F(NetnsTest, ResolverPointsAtPeerDnsmasq)
{
    testnet::Lan lan(1, 80);
    ASSERT_TRUE(lan.ok()) << lan.error();
    ASSERT_GT(lan.spawn_in(0, {"/usr/sbin/dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                               "--bind-interfaces", "--listen-address=" + lan.peer_ip(0),
                               "--address=/probe.test/10.80.0.42", "--user=root", "--pid-file="}),
              0);
    ASSERT_TRUE(testnet::use_resolver(lan.peer_ip(0)));
    auto conf = platform::read_file("/etc/resolv.conf");
    ASSERT_TRUE(conf);
    EXPECT_NE(conf->find("nameserver " + lan.peer_ip(0)), std::string::npos);
    // dnsmasq may still be starting: ask again until it answers.
    std::string answer;
    const auto end = std::chrono::steady_clock::now() + testsupport::CHILD_LIMIT;
    while (answer != "10.80.0.42\n" && std::chrono::steady_clock::now() < end) {
        answer = testsupport::run({"/usr/bin/dig", "+short", "+time=1", "+tries=1", "probe.test"}).output;
        if (answer != "10.80.0.42\n") usleep(100000);
    }
    EXPECT_EQ(answer, "10.80.0.42\n");
}

TEST_F(NetnsTest, BuiltLanNamesWhatNeverAnsweredAndLeavesNothingBehind)
{
    testnet::LanSpec spec;
    spec.peers = 2;
    spec.silent = {1};
    spec.dns_hosts = "10.77.0.10 alpha.lan\n";
    spec.ready = {{"quick", [] { return true; }}, {"mute", [] { return false; }}};
    spec.ready_limit = std::chrono::milliseconds(300);
    std::vector<std::string> made;
    {
        testnet::BuiltLan built(spec);
        EXPECT_EQ(built.error(), "mute does not answer");
        made = built.lan().namespaces();
        ASSERT_EQ(made.size(), 3u);
        for (const auto& ns : made) EXPECT_TRUE(netns_exists(ns)) << ns;
        EXPECT_EQ(ping_answered(built.lan().peer_ip(0)), 0) << "peer 0 answers";
        EXPECT_NE(ping(built.lan().peer_ip(1)), 0) << "peer 1 is silent";
    }
    // The daemon's namespace and every other one are gone with it.
    for (const auto& ns : made) EXPECT_FALSE(netns_exists(ns)) << ns;
}

} // namespace
