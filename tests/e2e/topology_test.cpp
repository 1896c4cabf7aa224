// labels: e2e
// The poll of one switch against SNMP simulators serving bridge tables that
// this test writes: Q-BRIDGE and the BRIDGE fallback, interface names, LLDP
// chassis ids of several subtypes; a printer that is no bridge, a silent
// address. Everything runs on loopback addresses of a private namespace.
#include "traffic/topology.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/text.h"
#include "inventory/hourly.h"
#include "support/hostile_names.h"
#include "support/netns.h"
#include "support/snmp_agent.h"
#include "support/snmp_print.h"
#include "support/snmpd.h"
#include "support/snmpsim.h"
#include "support/temp_home.h"
#include "test_paths.h"
#include "traffic/snmp.h"

#include "platform/process.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

using namespace traffic::topology;
using testnet::mac_hex;
using testnet::mac_oid;
using testnet::SnmpRow;

namespace {

const std::string R = "02:00:00:00:00:01";
const std::string A = "02:00:00:00:00:0A";
const std::string B = "02:00:00:00:00:0B";
const std::string P = "02:00:00:00:00:50";
const std::string Q = "02:00:00:00:00:51";

// Switch A: Q-BRIDGE forwarding table (two VLANs, a port-0 row), ifName for
// two of three bridge ports, LLDP: the router by MAC chassis id (subtype 4),
// and a neighbour whose 6-byte chassis id is a network address (subtype 5).
std::vector<SnmpRow> switch_a()
{
    return {
        {"1.3.6.1.2.1.1.1.0", "4x", "53776974636820410a6c696e652032"}, // "Switch A\nline 2"
        {"1.3.6.1.2.1.1.5.0", "4x", "7377697463680a61"},               // "switch\na"
        {"1.3.6.1.2.1.17.1.1.0", "4x", mac_hex(A)},
        {"1.3.6.1.2.1.17.1.4.1.2.1", "2", "101"},
        {"1.3.6.1.2.1.17.1.4.1.2.5", "2", "105"},
        {"1.3.6.1.2.1.17.1.4.1.2.7", "2", "107"},
        {"1.3.6.1.2.1.31.1.1.1.1.101", "4", "gi1"},
        {"1.3.6.1.2.1.31.1.1.1.1.105", "4", "gi5"},
        {"1.3.6.1.2.1.17.7.1.2.2.1.2.1." + mac_oid(R), "2", "1"},
        {"1.3.6.1.2.1.17.7.1.2.2.1.2.1." + mac_oid(B), "2", "5"},
        {"1.3.6.1.2.1.17.7.1.2.2.1.2.1." + mac_oid(Q), "2", "7"},
        {"1.3.6.1.2.1.17.7.1.2.2.1.2.20." + mac_oid(Q), "2", "7"}, // same MAC and port in VLAN 20
        {"1.3.6.1.2.1.17.7.1.2.2.1.2.20." + mac_oid(P), "2", "0"}, // port 0: dropped
        {"1.0.8802.1.1.2.1.4.1.1.4.0.1.1", "2", "4"},
        {"1.0.8802.1.1.2.1.4.1.1.4.0.5.2", "2", "5"},
        {"1.0.8802.1.1.2.1.4.1.1.5.0.1.1", "4x", mac_hex(R)},
        {"1.0.8802.1.1.2.1.4.1.1.5.0.5.2", "4x", "01c0a8010a00"},
    };
}

// Switch B: its Q-BRIDGE rows are unusable (short index), so the BRIDGE table
// is read; its bridge address is all zero.
std::vector<SnmpRow> switch_b()
{
    return {
        {"1.3.6.1.2.1.1.5.0", "4", "switch-b"},
        {"1.3.6.1.2.1.17.1.1.0", "4x", "000000000000"},
        {"1.3.6.1.2.1.17.1.4.1.2.3", "2", "3"},
        {"1.3.6.1.2.1.17.1.4.1.2.24", "2", "24"},
        {"1.3.6.1.2.1.31.1.1.1.1.24", "4", "gi1/0/24"},
        {"1.3.6.1.2.1.17.7.1.2.2.1.2.1.2.0.0", "2", "3"},
        {"1.3.6.1.2.1.17.4.3.1.2." + mac_oid(R), "2", "24"},
        {"1.3.6.1.2.1.17.4.3.1.2." + mac_oid(A), "2", "24"},
        {"1.3.6.1.2.1.17.4.3.1.2." + mac_oid(P), "2", "3"},
    };
}

std::uint32_t ip(const char* t)
{
    return *ip_text::parse(t);
}

SwitchData data_of(const PollResult& r)
{
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
    auto* d = std::get_if<std::optional<SwitchData>>(&r);
    if (!d || !*d) {
        ADD_FAILURE() << "no switch data";
        return {};
    }
    return **d;
}

} // namespace

TEST(TopologyPoll, ReadsTheBridgeTablesOfRealAgents)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    i18n::LANG = i18n::Lang::En;
    testnet::SnmpSim a("127.0.0.11", 161, switch_a());
    testnet::SnmpSim b("127.0.0.12", 161, switch_b());
    testnet::SnmpSim printer("127.0.0.13", 161, {{"1.3.6.1.2.1.1.5.0", "4", "printer"}});
    ASSERT_TRUE(a.wait_ready());
    ASSERT_TRUE(b.wait_ready());
    ASSERT_TRUE(printer.wait_ready());

    auto da = data_of(poll_switch(ip("127.0.0.11"), 161, "public", A)); // the ARP MAC equals the bridge's
    EXPECT_EQ(da.name, "switch a");
    EXPECT_EQ(da.descr, "Switch A\nline 2");
    EXPECT_EQ(da.macs, std::vector<std::string>{A});
    EXPECT_EQ(da.port_names, (std::map<std::uint32_t, std::string>{{1, "gi1"}, {5, "gi5"}, {7, "Port 7"}}));
    EXPECT_EQ(da.fdb, (std::vector<std::pair<std::string, std::uint32_t>>{{R, 1}, {B, 5}, {Q, 7}}));
    EXPECT_EQ(da.lldp, (std::vector<std::pair<std::string, std::uint32_t>>{{R, 1}, {"", 5}}));
    EXPECT_EQ(da.ip, ip("127.0.0.11"));

    auto db = data_of(poll_switch(ip("127.0.0.12"), 161, "public", B));
    EXPECT_EQ(db.macs, std::vector<std::string>{B});
    EXPECT_EQ(db.port_names, (std::map<std::uint32_t, std::string>{{3, "Port 3"}, {24, "gi1/0/24"}}));
    EXPECT_EQ(db.fdb, (std::vector<std::pair<std::string, std::uint32_t>>{{R, 24}, {A, 24}, {P, 3}}));
    EXPECT_TRUE(db.lldp.empty());

    // Placement of the two real polls: B hangs below A, P sits on B port 3.
    auto t = assign({da, db}, {R});
    EXPECT_EQ(t.switches[1].parent, std::optional<std::size_t>(0));
    EXPECT_EQ(t.switches[1].uplink, std::optional<std::string>("gi1/0/24"));
    EXPECT_EQ(t.placed.at(P), (std::pair<std::size_t, std::string>{1, "Port 3"}));

    // Answers SNMP but has no bridge ports: none.
    auto pr = poll_switch(ip("127.0.0.13"), 161, "public", std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::optional<SwitchData>>(pr));
    EXPECT_FALSE(std::get<std::optional<SwitchData>>(pr).has_value());
    // The sweep before the polls: who answers at all (a wrong community does not).
    auto answered = sweep({{ip("127.0.0.11"), "public"},
                           {ip("127.0.0.12"), "public"},
                           {ip("127.0.0.13"), "public"},
                           {ip("127.0.0.99"), "public"},
                           {ip("127.0.0.11"), "wrong"}},
                          161);
    EXPECT_EQ(answered,
              (std::vector<Heard>{Heard::Bridge, Heard::Bridge, Heard::Other, Heard::Silent, Heard::Silent}));
    // A cycle of real polls: the neighbour the sweep found silent is a recent
    // try too, so the next cycle asks only the switch that answered.
    {
        Options o;
        o.community = [](std::uint32_t) { return std::string("public"); };
        Memory mem;
        Shared shared;
        const ArpList arp = {{ip("127.0.0.11"), A}, {ip("127.0.0.99"), "02:00:00:00:00:99"}};
        cycle(ip("127.0.0.1"), {}, 161, arp, shared, mem, o);
        EXPECT_EQ(shared.topology.switches.size(), 1u);
        EXPECT_EQ(candidates(ip("127.0.0.1"), {}, arp, mem, std::chrono::steady_clock::now(), o.retry),
                  std::vector<std::uint32_t>{ip("127.0.0.11")});
    }

    // A wrong community and a silent address: the client's no-answer text.
    for (auto* silent : {"127.0.0.11", "127.0.0.99"}) {
        auto r = poll_switch(ip(silent), 161, std::string(silent) == "127.0.0.11" ? "wrong" : "public",
                             std::nullopt);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << silent;
        EXPECT_EQ(std::get<std::string>(r), "No answer (SNMP off, wrong community or firewall?)");
    }
}

// Real LLDP rows: lldpd in two namespaces joined by their own veth pair, the
// first one an AgentX subagent of snmpd there. snmpd gives the LLDP-MIB and
// IF-MIB; one bridge port is configured on it, so the poll takes it for a
// switch and reads the neighbour's chassis id (a MAC, subtype 4).
TEST(TopologyPoll, ReadsRealLldpNeighbours)
{
    testnet::Lan lan(2, 62);
    ASSERT_TRUE(lan.ok()) << lan.error();
    ASSERT_EQ(lan.run_in(0, {"/usr/sbin/ip", "link", "add", "l0", "type", "veth", "peer", "name", "l1",
                             "netns", lan.peer_ns(1)}),
              0);
    ASSERT_EQ(lan.run_in(0, {"/usr/sbin/ip", "link", "set", "l0", "up"}), 0);
    ASSERT_EQ(lan.run_in(1, {"/usr/sbin/ip", "link", "set", "l1", "up"}), 0);
    auto sys = [&](int i, const std::string& path) {
        auto r = lan.exec_in(i, {"/usr/bin/cat", path});
        while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
        return r.output;
    };
    auto l0_index = sys(0, "/sys/class/net/l0/ifindex");
    auto upper = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    std::set<std::string> neighbour_macs = {upper(sys(1, "/sys/class/net/l1/address")), lan.peer_mac(1)};

    auto dir = testsupport::make_temp_folder("ombrix-lldp"); // 0755
    std::filesystem::create_directories("/run/lldpd");       // lldpd's privilege-separation root
    auto conf = dir / "snmpd.conf";
    std::ofstream(conf) << "agentAddress udp:" << lan.peer_ip(0)
                        << ":161\nrocommunity public\nsysName lldp-switch\n"
                        << "master agentx\nagentXSocket unix:" << (dir / "agentx.sock").string()
                        << "\n"
                        // snmpd closes the session of a subagent that misses its AgentX
                        // timeout (1 s by default), and the LLDP tables are gone until
                        // lldpd connects again: on a busy machine it may answer later.
                        << "agentXTimeout 60\n"
                        << "override 1.3.6.1.2.1.17.1.4.1.2." << l0_index << " integer " << l0_index << "\n";
    ASSERT_GT(lan.spawn_in(0, {"/usr/sbin/snmpd", "-C", "-c", conf.string(), "-I", "-smux", "-Ln", "-p",
                               (dir / "snmpd.pid").string(), "-f"}),
              0);
    auto agent = *ip_text::parse(lan.peer_ip(0));
    // snmpd must listen before its subagent connects.
    bool agent_up = false;
    const auto agent_limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!agent_up && std::chrono::steady_clock::now() < agent_limit)
        agent_up = std::holds_alternative<std::optional<SwitchData>>(
            poll_switch(agent, 161, "public", std::nullopt));
    ASSERT_TRUE(agent_up);
    ASSERT_GT(lan.spawn_in(0, {"/usr/sbin/lldpd", "-d", "-x", "-X", "unix:" + (dir / "agentx.sock").string(),
                               "-u", (dir / "a.ctl").string()}),
              0);
    ASSERT_GT(lan.spawn_in(1, {"/usr/sbin/lldpd", "-d", "-u", (dir / "b.ctl").string()}), 0);

    // lldpd starts paused and is resumed by the lldpcli it runs on its own
    // configuration. `lldpcli update` reads the whole configuration, paused
    // flag included, and writes it back: one that read it before that resume
    // and writes after it pauses lldpd again, for good (a loaded machine
    // stretches the gap between the two). So updates start only once the
    // neighbour has sent on l1, which it does only when resumed.
    const auto resumed_limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    auto sent_on_l1 = [&] {
        auto r = lan.exec_in(
            1, {"/usr/sbin/lldpcli", "-u", (dir / "b.ctl").string(), "-f", "keyvalue", "show", "statistics"});
        const std::string sent = "lldp.l1.tx.tx=";
        auto at = r.output.find(sent);
        return r.exit_code == 0 && at != std::string::npos &&
               std::strtoul(r.output.c_str() + at + sent.size(), nullptr, 10) > 0;
    };
    bool resumed = sent_on_l1();
    while (!resumed && std::chrono::steady_clock::now() < resumed_limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        resumed = sent_on_l1();
    }
    ASSERT_TRUE(resumed) << "the second lldpd never sent on l1";

    // Poll until the neighbour shows up as one row with its chassis MAC
    // (lldpcli update makes it send at once). While lldpd replaces a
    // neighbour entry (its addresses settle), a walk may see two rows, or the
    // subtype and id columns under different indexes: the next poll is whole.
    // Two lldpd start-ups and an AgentX registration can take long on a busy
    // machine: the limit is only for a neighbour that never comes.
    SwitchData d;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < give_up) {
        lan.run_in(1, {"/usr/sbin/lldpcli", "-u", (dir / "b.ctl").string(), "update"});
        auto r = poll_switch(agent, 161, "public", std::nullopt);
        if (auto* got = std::get_if<std::optional<SwitchData>>(&r);
            got && *got && (*got)->lldp.size() == 1 && !(*got)->lldp[0].first.empty()) {
            d = **got;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_EQ(d.lldp.size(), 1u);
    EXPECT_TRUE(neighbour_macs.count(d.lldp[0].first)) << d.lldp[0].first;
    EXPECT_EQ(std::to_string(d.lldp[0].second), l0_index);
    EXPECT_EQ(d.name, "lldp-switch");
    auto port = static_cast<std::uint32_t>(std::stoul(l0_index));
    EXPECT_EQ(d.port_names, (std::map<std::uint32_t, std::string>{{port, "l0"}}));

    // Placed as the router's neighbour, that port becomes the uplink.
    auto t = assign({d}, {d.lldp[0].first});
    EXPECT_EQ(t.switches[0].uplink, std::optional<std::string>("l0"));
    std::filesystem::remove_all(dir);
}

namespace {

// The router: one interface and an ARP table naming itself, both switches,
// two devices and a silent neighbour.
std::vector<SnmpRow> router_rows()
{
    std::vector<SnmpRow> rows = {
        {"1.3.6.1.2.1.1.1.0", "4", "gateway"},
        {"1.3.6.1.2.1.1.3.0", "67", "100"},
        {"1.3.6.1.2.1.1.5.0", "4", "gw"},
        {"1.3.6.1.2.1.2.2.1.8.1", "2", "1"},
        {"1.3.6.1.2.1.31.1.1.1.1.1", "4", "wan"},
        {"1.3.6.1.2.1.31.1.1.1.6.1", "70", "1000"},
        {"1.3.6.1.2.1.31.1.1.1.10.1", "70", "2000"},
        {"1.3.6.1.2.1.31.1.1.1.15.1", "66", "1000"},
    };
    for (auto& [addr, mac] :
         std::vector<std::pair<std::string, std::string>>{{"127.0.0.10", R},
                                                          {"127.0.0.11", A},
                                                          {"127.0.0.12", B},
                                                          {"127.0.0.50", P},
                                                          {"127.0.0.51", Q},
                                                          {"127.0.0.60", "02:00:00:00:00:60"}})
        rows.push_back({"1.3.6.1.2.1.4.22.1.2.1." + addr, "4x", mac_hex(mac)});
    return rows;
}

platform::RunResult run_program(std::vector<std::string> args)
{
    args.insert(args.begin(), OMBRIX_BINARY);
    platform::RunOptions o;
    o.deadline = std::chrono::seconds(120);
    return platform::run(args, o);
}

} // namespace

// --topology against a router and two switches: the exact lines. The router's
// ARP table supplies the router MAC, the switches' own MACs and the device
// addresses; switch-b (not an address) is ignored.
TEST(TopologyReport, PrintsTheSwitchesAndPlacedDevices)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    testnet::SnmpSim router("127.0.0.10", 161, router_rows());
    testnet::SnmpSim a("127.0.0.11", 161, switch_a());
    testnet::SnmpSim b("127.0.0.12", 161, switch_b());
    ASSERT_TRUE(router.wait_ready());
    ASSERT_TRUE(a.wait_ready());
    ASSERT_TRUE(b.wait_ready());

    auto r =
        run_program({"--lang", "en", "--topology", "127.0.0.10", "127.0.0.11", "switch-b", "127.0.0.12"});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output,
              "status: 2 switch(es) \u00B7 2 devices placed\n"
              "switch 0: 127.0.0.11 switch a (Switch A) parent None uplink Some(\"gi1\") ports 3 devices 1\n"
              "switch 1: 127.0.0.12 switch-b () parent Some(0) uplink Some(\"gi1/0/24\") ports 2 devices 1\n"
              "  02:00:00:00:00:51 127.0.0.51      \u2192 switch 0 port Port 7\n"
              "  02:00:00:00:00:50 127.0.0.50      \u2192 switch 1 port Port 3\n");
    // A report writes no files: the router's polls went to no hourly store.
    EXPECT_FALSE(std::filesystem::exists(*hourly::path()));
}

// A switch whose texts are hostile: sysName, sysDescr and every ifName are
// cleaned where the poll reads them, so neither the switch data nor the
// lines --topology prints carry an escape, a bidi override or a line break,
// and each name is capped. The router sits on port 1, a device on port 2.
TEST(TopologyPoll, HostileSwitchTextsAreCleanedAndCapped)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    const auto names = testnet::hostile_names();
    std::vector<SnmpRow> rows = {
        {"1.3.6.1.2.1.1.1.0", "4x", testnet::hex_bytes("Model\x1b[2J X\u202E\r\nline 2\t")},
        {"1.3.6.1.2.1.1.5.0", "4x", testnet::hex_bytes(names[0].raw)},
        {"1.3.6.1.2.1.17.1.1.0", "4x", mac_hex(A)},
        {"1.3.6.1.2.1.17.4.3.1.2." + mac_oid(R), "2", "1"},
        {"1.3.6.1.2.1.17.4.3.1.2." + mac_oid(P), "2", "2"},
    };
    std::map<std::uint32_t, std::string> port_names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string port = std::to_string(i + 1), if_index = std::to_string(i + 101);
        rows.push_back({"1.3.6.1.2.1.17.1.4.1.2." + port, "2", if_index});
        rows.push_back({"1.3.6.1.2.1.31.1.1.1.1." + if_index, "4x", testnet::hex_bytes(names[i].raw)});
        port_names[static_cast<std::uint32_t>(i + 1)] = names[i].clean;
    }
    testnet::SnmpSim router("127.0.0.10", 161, router_rows());
    testnet::SnmpSim sw("127.0.0.11", 161, rows);
    ASSERT_TRUE(router.wait_ready());
    ASSERT_TRUE(sw.wait_ready());

    auto d = data_of(poll_switch(ip("127.0.0.11"), 161, "public", A));
    EXPECT_EQ(d.name, names[0].clean);
    EXPECT_EQ(d.descr, "Model[2J X\nline 2");
    EXPECT_EQ(d.port_names, port_names);

    auto r = run_program({"--lang", "en", "--topology", "127.0.0.10", "127.0.0.11"});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "status: 1 switch(es) \u00B7 1 devices placed\n"
                        "switch 0: 127.0.0.11 " +
                            names[0].clean + " (Model[2J X) parent None uplink Some(" +
                            text::debug_quoted(names[0].clean) + ") ports " + std::to_string(names.size()) +
                            " devices 1\n"
                            "  02:00:00:00:00:50 127.0.0.50      \u2192 switch 0 port " +
                            names[1].clean + "\n");
}

namespace {

// A switch with a bridge address, the BRIDGE forwarding table (MAC, port)
// and a bridge port for each port in it (no interface names); its
// description is "Switch " and the upper-case last letter of its name.
std::vector<SnmpRow> bridge_rows(const std::string& name, const std::string& mac,
                                 const std::vector<std::pair<std::string, int>>& fdb)
{
    std::vector<SnmpRow> rows = {
        {"1.3.6.1.2.1.1.1.0", "4", "Switch " + std::string(1, static_cast<char>(std::toupper(name.back())))},
        {"1.3.6.1.2.1.1.5.0", "4", name},
        {"1.3.6.1.2.1.17.1.1.0", "4x", mac_hex(mac)},
    };
    std::set<int> ports;
    for (const auto& [m, port] : fdb) {
        rows.push_back({"1.3.6.1.2.1.17.4.3.1.2." + mac_oid(m), "2", std::to_string(port)});
        ports.insert(port);
    }
    for (int port : ports)
        rows.push_back({"1.3.6.1.2.1.17.1.4.1.2." + std::to_string(port), "2", std::to_string(port)});
    return rows;
}

} // namespace

// The placement example with a real router whose ARP table does not list
// the router itself (net-snmp's never does), and this computer's neighbour
// table flushed before the start: the router's MAC comes from this computer,
// so A's port 1 and B's port 24 are uplinks, B hangs below A, the printer
// sits on B port 3 and the router is no device.
TEST(TopologyReport, ARouterMissingFromItsOwnArpTableIsStillTheRouter)
{
    testsupport::TempHome home;
    testnet::Lan lan(1, 64);
    ASSERT_TRUE(lan.ok()) << lan.error();
    testnet::Snmpd router(lan, 0, 161, "gw");
    ASSERT_TRUE(router.wait_ready());
    const std::string r = lan.peer_mac(0);
    testnet::SnmpSim a("127.0.0.11", 161, bridge_rows("sw-a", A, {{r, 1}, {B, 5}, {P, 5}}));
    testnet::SnmpSim b("127.0.0.12", 161, bridge_rows("sw-b", B, {{r, 24}, {A, 24}, {P, 3}}));
    ASSERT_TRUE(a.wait_ready());
    ASSERT_TRUE(b.wait_ready());
    ASSERT_EQ(testsupport::run({"/usr/sbin/ip", "-4", "neigh", "flush", "all"}).exit_code, 0);

    auto out = run_program({"--lang", "en", "--topology", lan.peer_ip(0), "127.0.0.11", "127.0.0.12"});
    ASSERT_TRUE(out.started) << out.error;
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.output,
              "status: 2 switch(es) \u00B7 1 devices placed\n"
              "switch 0: 127.0.0.11 sw-a (Switch A) parent None uplink Some(\"Port 1\") ports 2 "
              "devices 0\n"
              "switch 1: 127.0.0.12 sw-b (Switch B) parent Some(0) uplink Some(\"Port 24\") ports 2 "
              "devices 1\n"
              "  02:00:00:00:00:50                 \u2192 switch 1 port Port 3\n");
}

namespace {

namespace snmp = traffic::snmp;

using testnet::next_rows;
using testnet::ScriptedAgent;

snmp::Bytes counter64(std::uint64_t v)
{
    snmp::Bytes b = snmp::int_(static_cast<std::int64_t>(v));
    b[0] = 0x46;
    return b;
}

} // namespace

// --topology writes no files, even when its router poller has measured polls
// to record: the router's counters move at every poll, and the switch keeps
// the cycle going (one bridge port per answer) until the router has been
// polled three times, so the poller has had two measured polls before the
// report ends.
TEST(TopologyReport, ARunLongerThanTwoRouterPollsRecordsNothing)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    std::atomic<int> polls{0};
    ScriptedAgent router("127.0.0.10", [&](std::uint8_t pdu, const snmp::Oid& at) {
        if (pdu != 0xA5) {
            ++polls;
            return ScriptedAgent::Binds{
                {snmp::parse_oid("1.3.6.1.2.1.1.5.0"), snmp::tlv(0x04, snmp::Bytes{'g', 'w'})}};
        }
        const auto moved = static_cast<std::uint64_t>(polls.load()) * 100000;
        std::map<snmp::Oid, snmp::Bytes> table = {
            {snmp::parse_oid("1.3.6.1.2.1.2.2.1.8.1"), snmp::int_(1)},
            {snmp::parse_oid("1.3.6.1.2.1.31.1.1.1.1.1"), snmp::tlv(0x04, snmp::Bytes{'w', 'a', 'n'})},
            {snmp::parse_oid("1.3.6.1.2.1.31.1.1.1.6.1"), counter64(moved)},
            {snmp::parse_oid("1.3.6.1.2.1.31.1.1.1.10.1"), counter64(moved / 2)},
        };
        return next_rows(table, at);
    });
    const snmp::Oid bridge = snmp::parse_oid("1.3.6.1.2.1.17.1.4.1.2");
    ScriptedAgent sw("127.0.0.11", [&](std::uint8_t pdu, const snmp::Oid& at) {
        const bool in_bridge =
            at.size() >= bridge.size() && std::equal(bridge.begin(), bridge.end(), at.begin());
        if (pdu != 0xA5 || !in_bridge || polls.load() >= 3) return next_rows({}, at);
        // Paced, so the walk outlasts the router's polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        snmp::Oid next = bridge;
        next.push_back(at.size() > bridge.size() ? at[bridge.size()] + 1 : 1);
        return ScriptedAgent::Binds{{next, snmp::int_(next.back())}};
    });
    ASSERT_TRUE(router.ok() && sw.ok());

    auto r = run_program({"--lang", "en", "--topology", "127.0.0.10", "127.0.0.11"});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output.rfind("status: 1 switch(es)", 0), 0u) << r.output;
    ASSERT_GE(polls.load(), 3) << "the router was polled while the report ran";
    EXPECT_FALSE(std::filesystem::exists(*hourly::path()));
}

TEST(TopologyReport, RouterAddressMustBeDottedIpv4)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    for (const char* bad : {" 127.0.0.10", "fe80::1", "router.lan", "127.0.0.010", ""}) {
        auto r = run_program({"--topology", bad, "127.0.0.11"});
        EXPECT_EQ(r.output, "router address is not IPv4\n") << bad;
    }
}
