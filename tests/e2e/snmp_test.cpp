// labels: e2e
// The SNMP client against real agents: net-snmp's snmpd in a peer namespace
// (system group, IF-MIB, ipNetToMediaTable, a wrong community) and snmpsim
// serving edge values on loopback of this test's private namespace.
#include "traffic/snmp.h"

#include "base/i18n.h"
#include "platform/process.h"
#include "support/netns.h"
#include "support/snmpd.h"
#include "support/snmpsim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using namespace traffic::snmp;

Client client_for(const std::string& ip, std::uint16_t port, const std::string& community)
{
    auto c = Client::make({*platform::IpAddr::parse(ip), port}, community);
    if (auto* e = std::get_if<std::string>(&c)) ADD_FAILURE() << *e;
    return std::move(std::get<Client>(c));
}

template <class T> T ok(Result<T> r)
{
    if (auto* e = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << *e;
        return T{};
    }
    return std::move(std::get<T>(r));
}

std::string upper_mac_of(const std::string& iface)
{
    std::ifstream f("/sys/class/net/" + iface + "/address");
    std::string mac;
    std::getline(f, mac);
    std::transform(mac.begin(), mac.end(), mac.begin(), [](unsigned char c) { return std::toupper(c); });
    return mac;
}

class SnmpAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lan.ok()) << lan.error();
        ASSERT_TRUE(agent.ok());
        ASSERT_TRUE(agent.wait_ready());
    }
    testnet::Lan lan{1, 78};
    testnet::Snmpd agent{lan, 0, 1161, "ombrix-router"};
};

TEST_F(SnmpAgent, SystemGroupInterfacesAndNeighbours)
{
    Client c = client_for(lan.peer_ip(0), 1161, "public");
    auto sys = ok(c.get({"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.3.0"}));
    ASSERT_EQ(sys.size(), 3u);
    EXPECT_EQ(sys[0].text(), "ombrix-router");
    EXPECT_EQ(sys[1].text(), "Test router of ombrix-router");
    EXPECT_TRUE(std::holds_alternative<std::uint64_t>(sys[2].v)); // TimeTicks

    // A missing object is an exception value, not an error.
    auto missing = ok(c.get({"1.3.6.1.2.1.1.5.1"}));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_TRUE(missing[0].is_exception());

    auto names = ok(c.walk("1.3.6.1.2.1.31.1.1.1.1"));
    std::vector<std::string> texts;
    for (const auto& [suffix, v] : names) {
        EXPECT_EQ(suffix.size(), 1u);
        texts.push_back(v.text());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"lo", "eth0"}));
    auto hc = ok(c.walk("1.3.6.1.2.1.31.1.1.1.6"));
    ASSERT_EQ(hc.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<std::uint64_t>(hc[1].second.v));
    EXPECT_GT(std::get<std::uint64_t>(hc[1].second.v), 0u); // eth0 has carried our requests

    // The peer's neighbour table holds this namespace's address and MAC.
    auto arp = ok(c.walk("1.3.6.1.2.1.4.22.1.2"));
    ASSERT_EQ(arp.size(), 1u);
    const auto& [suffix, mac] = arp[0];
    ASSERT_EQ(suffix.size(), 5u);
    EXPECT_EQ(oid_text(Oid(suffix.begin() + 1, suffix.end())), lan.self_ip());
    std::string text;
    for (std::uint8_t b : std::get<Bytes>(mac.v)) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X:", b);
        text += hex;
    }
    EXPECT_EQ(text, upper_mac_of(lan.self_if()) + ":");
}

TEST_F(SnmpAgent, WalkMatchesSnmpbulkwalk)
{
    // The whole ifTable and ifXTable, row for row, as net-snmp's own walker sees them.
    for (const char* base : {"1.3.6.1.2.1.2.2", "1.3.6.1.2.1.31.1.1"}) {
        Client c = client_for(lan.peer_ip(0), 1161, "public");
        auto rows = ok(c.walk(base));
        platform::RunOptions o;
        o.deadline = std::chrono::seconds(90);
        auto ref = platform::run(
            {"/usr/bin/snmpbulkwalk", "-v2c", "-cpublic", "-On", "-Cr25", agent.address(), base}, o);
        ASSERT_EQ(ref.exit_code, 0);
        std::vector<std::string> want, got;
        std::istringstream in(ref.output);
        for (std::string line; std::getline(in, line);)
            if (auto eq = line.find(" = "); eq != std::string::npos) want.push_back(line.substr(1, eq - 1));
        for (const auto& [suffix, v] : rows) got.push_back(std::string(base) + "." + oid_text(suffix));
        EXPECT_EQ(got, want) << base;
        EXPECT_GT(got.size(), 20u) << base;
    }
}

TEST_F(SnmpAgent, AWrongCommunityGetsTheNoAnswerText)
{
    i18n::LANG = i18n::Lang::De;
    Client c = client_for(lan.peer_ip(0), 1161, "not-the-community");
    auto r = c.get({"1.3.6.1.2.1.1.5.0"});
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "Keine Antwort (SNMP aus, falsche Community oder Firewall?)");
    EXPECT_EQ(c.requests_sent(), 2u); // the request and one resend
    i18n::LANG = i18n::Lang::En;
    auto w = c.walk("1.3.6.1.2.1.2.2.1.2");
    ASSERT_TRUE(std::holds_alternative<std::string>(w));
    EXPECT_EQ(std::get<std::string>(w), "No answer (SNMP off, wrong community or firewall?)");
}

TEST(SnmpSimulator, EdgeValues)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    std::vector<testnet::SnmpRow> rows = {
        {"1.3.6.1.2.1.1.5.0", "4", "edge"},
        {"1.3.6.1.2.1.31.1.1.1.6.1", "70", "18446744073709551615"},
        {"1.3.6.1.2.1.31.1.1.1.6.2", "70", "0"},
        {"1.3.6.1.2.1.31.1.1.1.6.3", "70", "9223372036854775808"},
        {"1.3.6.1.2.1.31.1.1.1.15.1", "66", "4294967295"},
        // OIDs that go back: the simulator serves them in this order.
        {"1.3.6.1.4.1.99.1.5", "2", "5"},
        {"1.3.6.1.4.1.99.1.3", "2", "3"},
        {"1.3.6.1.4.1.99.1.9", "2", "-9"},
    };
    testnet::SnmpSim sim("127.0.0.1", 1162, rows, "", true);
    ASSERT_TRUE(sim.ok());
    ASSERT_TRUE(sim.wait_ready());
    Client c = client_for("127.0.0.1", 1162, "public");

    auto counters = ok(c.walk("1.3.6.1.2.1.31.1.1.1.6"));
    ASSERT_EQ(counters.size(), 3u);
    EXPECT_EQ(counters[0].second, Value{std::uint64_t{18446744073709551615ull}});
    EXPECT_EQ(counters[1].second, Value{std::uint64_t{0}});
    EXPECT_EQ(counters[2].second, Value{std::uint64_t{9223372036854775808ull}});
    auto gauge = ok(c.get({"1.3.6.1.2.1.31.1.1.1.15.1"}));
    ASSERT_EQ(gauge.size(), 1u);
    EXPECT_EQ(gauge[0].text(), "4294967295");

    // The table whose OIDs go back ends at its first row.
    auto back = ok(c.walk("1.3.6.1.4.1.99"));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(oid_text(back[0].first), "1.5");
    EXPECT_EQ(back[0].second, Value{std::int64_t{5}});

    // Past the end of the data the first answer holds only endOfMibView: no rows, no error.
    auto beyond = ok(c.walk("1.3.6.1.4.1.100"));
    EXPECT_TRUE(beyond.empty());
    auto end = ok(c.exchange(Kind::GetBulk, {parse_oid("1.3.6.1.4.1.100")}));
    ASSERT_FALSE(end.empty());
    EXPECT_TRUE(end[0].second.is_exception());
}

} // namespace
