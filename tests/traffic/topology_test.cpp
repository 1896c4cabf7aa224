// labels: unit threads
// Port placement, the candidate rules and one whole cycle with scripted
// switch polls; the text helpers.
#include "traffic/topology.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "support/snmp_print.h"
#include "traffic/snmp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace traffic::topology;

namespace {

const std::string R = "02:00:00:00:00:01"; // router
const std::string A = "02:00:00:00:00:0A"; // switch A
const std::string B = "02:00:00:00:00:0B"; // switch B
const std::string P = "02:00:00:00:00:50"; // printer
const std::string Q = "02:00:00:00:00:51"; // another device

std::uint32_t ip(const char* text)
{
    return *ip_text::parse(text);
}

SwitchData sw(const char* addr, std::vector<std::string> macs,
              std::vector<std::pair<std::string, std::uint32_t>> fdb,
              std::map<std::uint32_t, std::string> names = {})
{
    SwitchData d;
    d.ip = ip(addr);
    d.macs = std::move(macs);
    std::sort(fdb.begin(), fdb.end());
    d.fdb = std::move(fdb);
    d.port_names = std::move(names);
    return d;
}

struct LangGuard {
    i18n::Lang old = i18n::LANG.load();
    explicit LangGuard(i18n::Lang l) { i18n::LANG = l; }
    ~LangGuard() { i18n::LANG = old; }
};

} // namespace

// The two-switch network: R on A port 1, B behind A port 5, P alone on B port 3.
TEST(TopologyAssign, TwoSwitchesBelowTheRouter)
{
    auto a = sw("192.168.1.2", {A}, {{R, 1}, {B, 5}, {P, 5}}, {{1, "gi1"}, {5, "gi5"}});
    auto b = sw("192.168.1.3", {B}, {{R, 24}, {A, 24}, {P, 3}}, {{3, "gi3"}});
    auto t = assign({a, b}, {R});
    ASSERT_EQ(t.switches.size(), 2u);
    EXPECT_EQ(t.switches[0].uplink, std::optional<std::string>("gi1"));
    EXPECT_EQ(t.switches[0].parent, std::nullopt); // B's port 24 sees A, but also the router
    EXPECT_EQ(t.switches[0].devices, 0u);
    EXPECT_EQ(t.switches[0].ports, 2u);
    EXPECT_EQ(t.switches[1].uplink, std::optional<std::string>("Port 24")); // no interface name
    EXPECT_EQ(t.switches[1].parent, std::optional<std::size_t>(0));
    EXPECT_EQ(t.switches[1].devices, 1u);
    ASSERT_EQ(t.placed.size(), 1u); // neither router nor switch MACs are placed
    EXPECT_EQ(t.placed.at(P), (std::pair<std::size_t, std::string>{1, "gi3"}));
    EXPECT_EQ(t.status, "");
    EXPECT_EQ(t.updated, 0u);
}

// Without B's own MAC, A's port 5 is no trunk: P still goes to the port with
// fewer MACs, B's MAC becomes a device on A, and B has no parent.
TEST(TopologyAssign, SwitchWithoutOwnMac)
{
    auto a = sw("192.168.1.2", {A}, {{R, 1}, {B, 5}, {P, 5}});
    auto b = sw("192.168.1.3", {}, {{R, 24}, {A, 24}, {P, 3}});
    auto t = assign({a, b}, {R});
    EXPECT_EQ(t.placed.at(P), (std::pair<std::size_t, std::string>{1, "Port 3"}));
    EXPECT_EQ(t.placed.at(B), (std::pair<std::size_t, std::string>{0, "Port 5"}));
    EXPECT_EQ(t.switches[1].parent, std::nullopt);
    // The switch without a name shows its address.
    EXPECT_EQ(t.switches[1].name, "192.168.1.3");
}

TEST(TopologyAssign, TiesAndTrunks)
{
    // Equal counts on two switches: the lower index wins; on one switch the
    // lower port wins, every run.
    auto s0 = sw("10.0.0.2", {}, {{P, 3}, {Q, 3}});
    auto s1 = sw("10.0.0.3", {}, {{P, 7}, {Q, 7}});
    auto t = assign({s0, s1}, {});
    EXPECT_EQ(t.placed.at(P).first, 0u);
    auto one = sw("10.0.0.2", {}, {{P, 9}, {Q, 9}, {P, 4}, {Q, 4}});
    for (int run = 0; run < 3; ++run) EXPECT_EQ(assign({one}, {}).placed.at(P).second, "Port 4");

    // Seen only on a trunk (with the router): not placed.
    auto trunk = sw("10.0.0.2", {}, {{R, 1}, {P, 1}});
    EXPECT_TRUE(assign({trunk}, {R}).placed.empty());
    // No router MACs: no uplinks.
    EXPECT_EQ(assign({trunk}, {}).switches[0].uplink, std::nullopt);
    // Empty input.
    auto e = assign({}, {R});
    EXPECT_TRUE(e.switches.empty());
    EXPECT_TRUE(e.placed.empty());
}

TEST(TopologyAssign, LldpMakesTrunksAndUplinksAndLoopsAreBroken)
{
    // The router seen over LLDP on port 48 overrides the forwarding table's uplink.
    auto a = sw("10.0.0.2", {A}, {{R, 1}, {P, 2}});
    a.lldp = {{R, 48}, {"", 2}};
    auto t = assign({a}, {R});
    EXPECT_EQ(t.switches[0].uplink, std::optional<std::string>("Port 48"));
    EXPECT_EQ(t.placed.at(P).second, "Port 2"); // an empty chassis matches nothing

    // Two switches that see each other on device ports would be each other's
    // parent: the walk from switch 0 keeps its parent and removes switch 1's.
    auto x = sw("10.0.0.2", {A}, {{B, 4}});
    auto y = sw("10.0.0.3", {B}, {{A, 6}});
    auto l = assign({x, y}, {});
    EXPECT_EQ(l.switches[0].parent, std::optional<std::size_t>(1));
    EXPECT_EQ(l.switches[1].parent, std::nullopt);
}

TEST(TopologyTexts, MacsAndStatus)
{
    std::uint8_t six[] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    std::uint8_t zero[6] = {};
    EXPECT_EQ(mac_text(six), std::optional<std::string>("00:1A:2B:3C:4D:5E"));
    EXPECT_EQ(mac_text(zero), std::nullopt);
    EXPECT_EQ(mac_text(std::span(six, 5)), std::nullopt);

    std::uint32_t idx[] = {0, 26, 43, 60, 77, 94};
    std::uint32_t big[] = {0, 26, 43, 60, 77, 256};
    std::uint32_t seven[] = {0, 26, 43, 60, 77, 94, 1};
    std::uint32_t zeros[6] = {};
    EXPECT_EQ(mac_from_index(idx), std::optional<std::string>("00:1A:2B:3C:4D:5E"));
    EXPECT_EQ(mac_from_index(big), std::nullopt);
    EXPECT_EQ(mac_from_index(seven), std::nullopt);
    EXPECT_EQ(mac_from_index(zeros), std::optional<std::string>("00:00:00:00:00:00"));

    LangGuard en(i18n::Lang::En);
    EXPECT_EQ(searching_text(3), "Looking for switches among 3\u2026");
    EXPECT_EQ(result_text(2, 5), "2 switch(es) \u00B7 5 devices placed");
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(result_text(1, 0), "1 Switch(es) \u00B7 0 Ger\u00E4te zugeordnet");
}

// Switches read in part keep their mark through placement; the view's list
// names them all once the status names only the first three.
TEST(TopologyTexts, EverySwitchReadInPartIsListed)
{
    std::vector<SwitchData> polled;
    for (const char* a : {"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.9", "10.0.0.10"}) {
        polled.push_back(sw(a, {}, {}));
        polled.back().cut = polled.size() != 2;
    }
    auto t = assign(polled, {});
    ASSERT_EQ(t.switches.size(), 5u);
    EXPECT_TRUE(t.switches[0].cut);
    EXPECT_FALSE(t.switches[1].cut);

    LangGuard en(i18n::Lang::En);
    EXPECT_EQ(cut_list_text(t.switches), "Read in part: 10.0.0.2, 10.0.0.4, 10.0.0.9, 10.0.0.10");
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(cut_list_text(t.switches), "Nur teilweise gelesen: 10.0.0.2, 10.0.0.4, 10.0.0.9, 10.0.0.10");
    t.switches[4].cut = false; // three: the status names them all
    EXPECT_EQ(cut_list_text(t.switches), "");
    // Switches cut for different reasons: each address with its own.
    t.switches[4].cut = true;
    t.switches[0].why = {traffic::snmp::End::Silent, 0};
    t.switches[3].why = {traffic::snmp::End::AgentError, 5};
    i18n::LANG = i18n::Lang::En;
    EXPECT_EQ(cut_list_text(t.switches),
              "Read in part: 10.0.0.2 (switch stopped answering), 10.0.0.4 (memory limit for switch data "
              "reached), 10.0.0.9 (switch answered SNMP error 5), 10.0.0.10 (memory limit for switch data "
              "reached)");
}

// The status names the reason once when every switch read in part shares
// it, else each address's own; never more than three addresses.
TEST(TopologyTexts, TheStatusSaysWhySwitchesWereReadInPart)
{
    using traffic::snmp::End;
    const Cut budget{End::Budget, 0}, rows{End::RowLimit, 0}, err{End::AgentError, 2};
    const std::uint32_t a = 0x0A000002, b = 0x0A000003, c = 0x0A000004, d = 0x0A000005;
    const struct {
        i18n::Lang lang;
        std::vector<std::pair<std::uint32_t, Cut>> cut;
        const char* text;
    } cases[] = {
        {i18n::Lang::En, {}, ""},
        {i18n::Lang::En,
         {{a, budget}, {b, budget}},
         " \u00B7 2 read in part (memory limit for switch data reached): 10.0.0.2, 10.0.0.3"},
        {i18n::Lang::De,
         {{a, rows}},
         " \u00B7 1 nur teilweise gelesen (Zeilengrenze einer Tabelle erreicht): 10.0.0.2"},
        {i18n::Lang::En,
         {{a, rows}, {b, err}, {c, budget}, {d, rows}},
         " \u00B7 4 read in part: 10.0.0.2 (row limit of a table reached), 10.0.0.3 (switch answered SNMP "
         "error 2), 10.0.0.4 (memory limit for switch data reached), \u2026"},
        {i18n::Lang::De,
         {{a, {End::ByteLimit, 0}}, {b, {End::Stalled, 0}}},
         " \u00B7 2 nur teilweise gelesen: 10.0.0.2 (Bytegrenze einer Tabelle erreicht), 10.0.0.3 (Switch "
         "kam "
         "in einer Tabelle nicht weiter)"},
        {i18n::Lang::De,
         {{a, err}, {b, {End::TimeLimit, 0}}},
         " \u00B7 2 nur teilweise gelesen: 10.0.0.2 (Switch antwortete mit SNMP-Fehler 2), 10.0.0.3 "
         "(Zeitgrenze f\u00FCr einen Switch erreicht)"},
        {i18n::Lang::En,
         {{a, {End::TimeLimit, 0}}},
         " \u00B7 1 read in part (time limit for one switch reached): 10.0.0.2"},
    };
    for (const auto& k : cases) {
        LangGuard l(k.lang);
        EXPECT_EQ(cut_text(k.cut), k.text);
    }
}

// The floors of a cycle's polls never add up past its budget, however many
// switches answer; with few, each is sure of a 32nd.
TEST(TopologyBudget, FloorsNeverAddUpPastTheBudget)
{
    for (std::size_t polls : {1u, 31u, 32u, 33u, 65u, 1000u}) {
        const std::size_t f = floor_share(CYCLE_BYTES, polls);
        EXPECT_LE(f * polls, CYCLE_BYTES) << polls;
        EXPECT_EQ(f, CYCLE_BYTES / std::max<std::size_t>(polls, FLOOR_SHARES)) << polls;
    }
}

// A switch's share of the cycle's budget: its floor is set aside at once and
// stays its own whatever the others draw; beyond it, it draws from what the
// pool has free; closing gives back the floor it has not drawn, and what it
// holds stays drawn.
TEST(TopologyBudget, ASwitchIsSureOfItsShare)
{
    traffic::snmp::Budget pool(100);
    traffic::snmp::Budget late(pool, 30), greedy(pool, 30);
    EXPECT_EQ(pool.held(), 60u);
    EXPECT_TRUE(greedy.take(70)); // its floor and all that is free
    EXPECT_FALSE(greedy.take(1)); // the other's floor is not free
    EXPECT_TRUE(late.take(30));   // the floor of the switch polled last
    EXPECT_FALSE(late.take(1));
    late.give(10); // given back into its floor, still set aside
    EXPECT_FALSE(greedy.take(1));
    EXPECT_TRUE(late.take(10));
    greedy.give(50); // 40 beyond its floor back to the pool, 10 into its floor
    EXPECT_EQ(pool.held(), 60u);
    EXPECT_TRUE(late.take(20));
    late.close();   // holds 50: all stay drawn
    greedy.close(); // holds 20 of its 30: 10 back
    EXPECT_EQ(pool.held(), 70u);
    EXPECT_TRUE(greedy.take(30));
    EXPECT_FALSE(greedy.take(1));
    traffic::snmp::Budget none(pool, 1); // the pool is spent: no floor
    EXPECT_FALSE(none.take(1));
}

TEST(TopologyCandidates, FiltersAndOrder)
{
    Memory m;
    m.own = {ip("10.0.0.5")};
    auto now = std::chrono::steady_clock::now();
    m.tried[ip("10.0.0.30")] = now - std::chrono::seconds(299);
    m.tried[ip("10.0.0.31")] = now - std::chrono::seconds(300);
    m.previous = {ip("10.0.0.99")};
    ArpList arp = {
        {ip("10.0.0.1"), R},                        // the router
        {ip("10.0.0.5"), "02:00:00:00:00:05"},      // this machine
        {ip("169.254.10.20"), "02:00:00:00:00:06"}, // link-local
        {ip("169.255.0.1"), "02:00:00:00:00:07"},   // next to it, not link-local
        {ip("10.0.0.7"), R},                        // the router's MAC on another address
        {ip("10.0.0.30"), "02:00:00:00:00:30"},     // tried 299 s ago
        {ip("10.0.0.31"), "02:00:00:00:00:31"},     // tried 300 s ago
        {ip("10.0.0.10"), "02:00:00:00:00:10"},
        {ip("10.0.0.9"), "02:00:00:00:00:09"},
        {ip("10.0.0.9"), "02:00:00:00:00:09"},
    };
    // The extra addresses are not filtered: the router itself is polled when entered.
    std::vector<std::uint32_t> extra = {ip("10.0.0.10"), ip("10.0.0.1")};
    auto c = candidates(ip("10.0.0.1"), extra, arp, m, now, std::chrono::seconds(300));
    std::vector<std::uint32_t> want = {ip("10.0.0.1"),  ip("10.0.0.9"),  ip("10.0.0.10"),
                                       ip("10.0.0.31"), ip("10.0.0.99"), ip("169.255.0.1")};
    EXPECT_EQ(c, want);
}

// A whole cycle on scripted polls: the status texts, the retry memory, a
// throwing poll, and a pool that never runs more polls at once than asked.
TEST(TopologyCycle, PollsOnABoundedPoolAndPublishes)
{
    LangGuard en(i18n::Lang::En);
    std::mutex mu;
    int running_now = 0, peak = 0, calls = 0;
    Options o;
    o.workers = 4;
    o.community = [](std::uint32_t) { return std::string("public"); };
    o.poll = [&](std::uint32_t addr, std::uint16_t, const std::string&,
                 const std::optional<std::string>& known) -> PollResult {
        {
            std::lock_guard l(mu);
            ++calls;
            peak = std::max(peak, ++running_now);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        {
            std::lock_guard l(mu);
            --running_now;
        }
        if (addr == ip("10.0.0.13")) throw std::runtime_error("boom");
        if (addr == ip("10.0.0.2")) {
            SwitchData d;
            if (known) d.macs.push_back(*known);
            d.fdb = {{P, 3}};
            return std::optional<SwitchData>(d);
        }
        if (addr == ip("10.0.0.3")) return std::optional<SwitchData>(); // a printer: no bridge
        return std::string("no answer");
    };
    ArpList arp = {{ip("10.0.0.1"), R}, {ip("10.0.0.2"), A}, {ip("10.0.0.40"), P}};
    for (std::uint32_t k = 3; k < 30; ++k)
        arp.emplace_back(ip("10.0.0.0") + k, "02:00:00:00:01:" + std::to_string(k + 10));
    Shared shared;
    Memory mem;
    mem.own = {};
    cycle(ip("10.0.0.1"), {}, 161, arp, shared, mem, o);
    EXPECT_EQ(calls, 29);
    EXPECT_LE(peak, 4);
    EXPECT_LE(mem.peak_workers, 4u);
    {
        std::lock_guard l(shared.mutex);
        ASSERT_EQ(shared.topology.switches.size(), 1u);
        EXPECT_EQ(shared.topology.switches[0].ip, ip("10.0.0.2"));
        EXPECT_EQ(shared.topology.placed.at(P).first, 0u);
        EXPECT_EQ(shared.topology.status, "1 switch(es) \u00B7 1 devices placed");
        EXPECT_NE(shared.topology.updated, 0u);
    }
    // The next cycle asks only the switch that answered: the silent ones are
    // recent tries.
    calls = 0;
    cycle(ip("10.0.0.1"), {}, 161, arp, shared, mem, o);
    EXPECT_EQ(calls, 1);

    // Nothing to ask: the searching text with 0, then the no-switch text.
    Shared empty;
    Memory fresh;
    cycle(ip("10.0.0.1"), {}, 161, {}, empty, fresh, o);
    EXPECT_EQ(empty.topology.status, "No switch with SNMP found (SNMP on, this computer a trusted host?).");
    EXPECT_NE(empty.topology.updated, 0u);
}

TEST(TopologyThread, StopsDuringTheWaits)
{
    auto shared = std::make_shared<Shared>();
    auto running = std::make_shared<std::atomic<bool>>(true);
    std::atomic<int> cycles{0};
    Options o;
    o.first_wait = std::chrono::milliseconds(0);
    o.sleep = std::chrono::seconds(3600);
    o.own = std::vector<std::uint32_t>{};
    o.community = [](std::uint32_t) { return std::string("public"); };
    o.poll = [](std::uint32_t, std::uint16_t, const std::string&,
                const std::optional<std::string>&) -> PollResult { return std::string("silent"); };
    std::thread t(
        run_with, ip("10.0.0.1"), std::vector<std::uint32_t>{ip("10.0.0.2")}, std::uint16_t{161},
        [&]() {
            ++cycles;
            return ArpList{};
        },
        shared, running, o);
    // Wait (polling) for the first publish, then stop during the long sleep.
    for (int i = 0; i < 600; ++i) {
        {
            std::lock_guard l(shared->mutex);
            if (shared->topology.updated != 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    running->store(false);
    t.join();
    EXPECT_EQ(cycles.load(), 1);
    std::lock_guard l(shared->mutex);
    EXPECT_NE(shared->topology.updated, 0u);
}
