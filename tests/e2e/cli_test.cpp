// labels: e2e
// The built program's diagnostic modes, run inside namespaces this test makes:
// nothing it sends leaves them.
#include "base/ip_text.h"
#include "platform/process.h"
#include "platform/sock.h"
#include "support/netns.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

namespace {

platform::RunResult run_program(std::vector<std::string> args)
{
    args.insert(args.begin(), OMBRIX_BINARY);
    platform::RunOptions o;
    o.deadline = std::chrono::seconds(90); // bounds only a run that hangs
    return platform::run(args, o);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

class CliE2e : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testnet::enter_private_netns()); }
};

} // namespace

TEST_F(CliE2e, ModesAreTriedInTheirFixedOrder)
{
    struct Case {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        // An invalid --lookup address passes the mode over; the probe runs.
        {{"--lang", "en", "--lookup", "999.1.1.1", "--probe", "127.0.0.1"},
         R"x(tcp 127.0.0.1:80 -> Err("Connection refused (os error 111)"))x"},
        // The lookup comes before the capture, whatever the argument order.
        {{"--capture", "--lookup", "127.0.0.1"}, "MAC: None"},
        // Without a default route the router report still runs.
        {{"--lang", "en", "--router"}, "router identity: "},
        // Without a default route there is no router address for the topology.
        {{"--lang", "de", "--topology"}, "router address is not IPv4"},
    };
    for (auto& c : cases) {
        auto r = run_program(c.args);
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(r.exit_code, 0) << c.first_line;
        auto lines = lines_of(r.output);
        ASSERT_FALSE(lines.empty()) << c.first_line;
        EXPECT_EQ(lines[0], c.first_line);
    }
}

TEST_F(CliE2e, ProbeOfLoopbackListsTheTables)
{
    auto r = run_program({"--probe", "127.0.0.1"});
    ASSERT_EQ(r.exit_code, 0);
    auto lines = lines_of(r.output);
    ASSERT_EQ(lines.size(), 8u) << r.output;
    EXPECT_EQ(lines[3], "arp -> ");
    EXPECT_EQ(lines[4], "mac_blocked -> false");
    EXPECT_EQ(lines[5], "sysctl arp: 0 entries, 0 for 127.0.0.1: None");
    EXPECT_EQ(lines[6], "if lo [127.0.0.1] None");
    EXPECT_EQ(lines[7], "lladdr blocked -> false");
}

TEST_F(CliE2e, ProbeOfAPeerWithAListenerOn80)
{
    testnet::Lan lan(1);
    ASSERT_TRUE(lan.ok()) << lan.error();
    const std::string peer = lan.peer_ip(0);
    ASSERT_GT(lan.spawn_in(0, {"/usr/bin/python3", "-c",
                               "import socket\n"
                               "s = socket.socket()\n"
                               "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                               "s.bind(('0.0.0.0', 80))\n"
                               "s.listen(16)\n"
                               "while True:\n"
                               "    s.accept()[0].close()\n"}),
              0);
    const auto ip = *ip_text::parse(peer);
    bool up = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!up && std::chrono::steady_clock::now() < until) {
        up = platform::tcp_try_connect(ip, 80, std::chrono::milliseconds(200));
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up) << "listener did not start";

    auto r = run_program({"--probe", peer});
    ASSERT_EQ(r.exit_code, 0);
    auto lines = lines_of(r.output);
    ASSERT_EQ(lines.size(), 9u) << r.output; // lo and our veth have addresses
    EXPECT_EQ(lines[0], "tcp " + peer + ":80 -> Ok(\"connected\")");
    EXPECT_EQ(lines[1], "tcp " + peer + ":443 -> Err(\"Connection refused (os error 111)\")");
    EXPECT_EQ(lines[2], "tcp " + peer + ":9 -> Err(\"Connection refused (os error 111)\")");
    EXPECT_EQ(
        lines[3].rfind("arp -> " + peer + " dev " + lan.self_if() + " lladdr " + lower(lan.peer_mac(0)), 0),
        0u)
        << lines[3];
    EXPECT_EQ(lines[4], "mac_blocked -> false");
    EXPECT_EQ(lines[5],
              "sysctl arp: 1 entries, 1 for " + peer + ": Some((" + peer + ", \"" + lan.peer_mac(0) + "\"))");
    EXPECT_EQ(lines[6], "if lo [127.0.0.1] None");
    EXPECT_EQ(lines[7].rfind("if " + lan.self_if() + " [" + lan.self_ip() + "] Some(\"", 0), 0u) << lines[7];
    EXPECT_EQ(lines[8], "lladdr blocked -> false");
}

TEST_F(CliE2e, ProbeOfAnAbsentNeighbourTimesOut)
{
    testnet::Lan lan(1);
    ASSERT_TRUE(lan.ok()) << lan.error();
    // On the LAN's subnet, but nobody answers ARP for it: the connects wait.
    const std::string absent = "10.77.0.200";
    auto r = run_program({"--probe", absent});
    ASSERT_EQ(r.exit_code, 0);
    auto lines = lines_of(r.output);
    ASSERT_GE(lines.size(), 6u) << r.output;
    const char* ports[] = {"80", "443", "9"};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i], "tcp " + absent + ":" + ports[i] + " -> Err(\"connection timed out\")");
    EXPECT_EQ(lines[5].substr(lines[5].find(", ")), ", 0 for " + absent + ": None") << lines[5];
}
