// The router poller's arithmetic: taking polls in (rates, holds, wraps,
// restarts, histories, hourly records), the main interface, the identity,
// and the report's poll block.
#include "traffic/report.h"
#include "traffic/router.h"

#include "base/i18n.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using traffic::router::HourlyRecord;
using traffic::router::Iface;
using traffic::router::State;

Iface iface(std::uint32_t index, std::uint64_t in, std::uint64_t out, bool hc = true,
            const char* name = "eth0", bool up = true, std::uint64_t speed = 0)
{
    Iface f;
    f.index = index;
    f.in_octets = in;
    f.out_octets = out;
    f.hc = hc;
    f.name = name;
    f.up = up;
    f.speed = speed;
    return f;
}

State fresh_state()
{
    State s;
    s.net_key = "Router 10.0.0.1";
    return s;
}

TEST(RouterUpdate, FirstPollIsTheBaselineAndTheSecondGivesRates)
{
    State s = fresh_state();
    auto rec = traffic::router::update(s, {iface(2, 1000, 500)}, 0, 100, 0.01);
    EXPECT_TRUE(rec.empty());
    EXPECT_EQ(s.ifaces[0].rate_in, 0.0);
    EXPECT_TRUE(s.main_history.empty());
    EXPECT_TRUE(s.histories.empty());
    EXPECT_EQ(s.main, 2u);
    EXPECT_EQ(s.updated, 100u);

    rec = traffic::router::update(s, {iface(2, 6000, 1500)}, 0, 105, 5.0);
    EXPECT_DOUBLE_EQ(s.ifaces[0].rate_in, 1000.0);
    EXPECT_DOUBLE_EQ(s.ifaces[0].rate_out, 200.0);
    EXPECT_EQ(rec, (std::vector<HourlyRecord>{{"Router 10.0.0.1", "rx", 5000.0, 5.0},
                                              {"Router 10.0.0.1", "tx", 1000.0, 5.0}}));
    ASSERT_EQ(s.main_history.size(), 1u);
    EXPECT_EQ(s.main_history[0], (traffic::router::Point{105, 1000.0, 200.0}));
    EXPECT_EQ(s.histories.at(2).size(), 1u);
}

TEST(RouterUpdate, UnchangedCountersAreHeldForUpToAMinute)
{
    State s = fresh_state();
    traffic::router::update(s, {iface(2, 0, 0)}, 0, 0, 0.0);
    traffic::router::update(s, {iface(2, 5000, 5000)}, 0, 5, 5.0);
    ASSERT_DOUBLE_EQ(s.ifaces[0].rate_in, 1000.0);
    // Eleven polls 5 s apart without movement: the old rate stays, no points.
    for (int i = 1; i <= 11; ++i) {
        auto rec =
            traffic::router::update(s, {iface(2, 5000, 5000)}, 0, 5 + 5u * static_cast<unsigned>(i), 5.0);
        EXPECT_TRUE(rec.empty());
        EXPECT_DOUBLE_EQ(s.ifaces[0].rate_in, 1000.0) << i;
        EXPECT_EQ(s.main_history.size(), 1u);
    }
    EXPECT_DOUBLE_EQ(s.pending_secs, 55.0);
    // The twelfth reaches 60 s: rate 0 over the whole minute, with a point.
    auto rec = traffic::router::update(s, {iface(2, 5000, 5000)}, 0, 65, 5.0);
    EXPECT_EQ(s.ifaces[0].rate_in, 0.0);
    EXPECT_EQ(s.main_history.size(), 2u);
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0].secs, 60.0);
    EXPECT_EQ(s.pending_secs, 0.0);
}

TEST(RouterUpdate, CounterDeltas)
{
    struct Case {
        const char* name;
        Iface old_f, new_f;
        std::optional<std::uint64_t> old_up, new_up;
        double rate_in; // bytes/s over 10 s
    } cases[] = {
        {"32-bit wrap", iface(1, 4294967000u, 0, false), iface(1, 500, 0, false), {}, {}, 79.6},
        {"64-bit counter going back", iface(1, 5000, 0, true), iface(1, 100, 0, true), {}, {}, 0.0},
        // The sent counter moved as it should, but one bad delta leaves both rates at 0.
        {"received back, sent on", iface(1, 5000, 1000, true), iface(1, 100, 6000, true), {}, {}, 0.0},
        {"old value above 32 bits", iface(1, 0x100000000ull, 0, false), iface(1, 100, 0, false), {}, {}, 0.0},
        // The router restarted (sysUpTime went back): its counters are a new baseline.
        {"restart by sysUpTime", iface(1, 4294967000u, 0, false), iface(1, 500, 0, false), 900000, 3000, 0.0},
        {"uptime moving on", iface(1, 4294967000u, 0, false), iface(1, 500, 0, false), 900000, 901000, 79.6},
        // A "wrap" of 4 GB in 10 s on a 10 Mbit/s link is a restart, not traffic.
        {"wrap beyond the link speed",
         iface(1, 100000, 0, false, "eth0", true, 10),
         iface(1, 500, 0, false, "eth0", true, 10),
         {},
         {},
         0.0},
        {"wrap within the link speed",
         iface(1, 4294967000u, 0, false, "eth0", true, 10),
         iface(1, 500, 0, false, "eth0", true, 10),
         {},
         {},
         79.6},
        // The limit is twice what the link carries: 10 Mbit/s for 10 s is
        // 12.5 MB, so a wrap of just under 25 MB counts and one just over does not.
        {"wrap just under twice the link speed",
         iface(1, 4269968296u, 0, false, "eth0", true, 10),
         iface(1, 500, 0, false, "eth0", true, 10),
         {},
         {},
         2499950.0},
        {"wrap just over twice the link speed",
         iface(1, 4269968296u, 0, false, "eth0", true, 10),
         iface(1, 1500, 0, false, "eth0", true, 10),
         {},
         {},
         0.0},
    };
    for (const auto& c : cases) {
        State s = fresh_state();
        traffic::router::update(s, {c.old_f}, 0, 0, 0.0, c.old_up);
        auto rec = traffic::router::update(s, {c.new_f}, 0, 10, 10.0, c.new_up);
        EXPECT_NEAR(s.ifaces[0].rate_in, c.rate_in, 1e-9) << c.name;
        EXPECT_EQ(s.ifaces[0].rate_out, 0.0) << c.name;
        // A restart is a new baseline: nothing measured, nothing recorded.
        const bool restart = c.old_up && c.new_up && *c.new_up < *c.old_up;
        EXPECT_EQ(rec.empty(), restart) << c.name;
        EXPECT_EQ(s.main_history.size(), restart ? 0u : 1u) << c.name;
    }
}

TEST(RouterUpdate, HistoriesFollowTheInterfacesAndStayBounded)
{
    State s = fresh_state();
    traffic::router::update(s, {iface(1, 0, 0), iface(2, 0, 0)}, 0, 0, 0.0);
    for (std::uint64_t t = 1; t <= 200; ++t)
        traffic::router::update(s, {iface(1, t, t), iface(2, t * 2, 0)}, 0, t, 1.0);
    EXPECT_EQ(s.histories.at(1).size(), traffic::router::HISTORY_POINTS);
    EXPECT_EQ(s.main_history.size(), traffic::router::HISTORY_POINTS);
    EXPECT_EQ(s.main_history.back().secs, 200u);
    // Interface 2 disappears, 3 appears with rate 0.
    traffic::router::update(s, {iface(1, 300, 300), iface(3, 7, 7)}, 0, 201, 1.0);
    EXPECT_FALSE(s.histories.contains(2));
    EXPECT_EQ(s.histories.at(3).size(), 1u);
    EXPECT_EQ(s.ifaces[1].rate_in, 0.0);
}

TEST(RouterUpdate, AnotherMethodStartsANewBaseline)
{
    State s = fresh_state();
    traffic::router::begin_method(s, "UPnP");
    traffic::router::update(s, {iface(1, 1000, 1000, false, "Internet (UPnP)")}, 0, 0, 0.0);
    traffic::router::update(s, {iface(1, 9000, 9000, false, "Internet (UPnP)")}, 0, 5, 5.0);
    ASSERT_EQ(s.histories.at(1).size(), 1u);
    // SNMP answers again: its interface 1 (lo) is not the gateway's counter.
    traffic::router::begin_method(s, "SNMP");
    auto rec =
        traffic::router::update(s, {iface(1, 50, 50, true, "lo"), iface(2, 7, 7, true, "eth0")}, 0, 10, 5.0);
    EXPECT_TRUE(rec.empty());
    EXPECT_EQ(s.method, "SNMP");
    for (const auto& f : s.ifaces) EXPECT_EQ(f.rate_in, 0.0) << f.name;
    EXPECT_TRUE(s.histories.empty());
    EXPECT_EQ(s.main_history.size(), 1u); // the main interface's chart goes on
    // The same method again keeps the baseline.
    traffic::router::begin_method(s, "SNMP");
    traffic::router::update(s, {iface(1, 60, 60, true, "lo"), iface(2, 17, 17, true, "eth0")}, 0, 15, 5.0);
    EXPECT_DOUBLE_EQ(s.ifaces[1].rate_in, 2.0);
}

TEST(RouterPickMain, Table)
{
    const std::vector<Iface> list = {iface(1, 900, 900, true, "lo"), iface(7, 1, 1, true, "wan", false),
                                     iface(3, 100, 100, true, "eth0"), iface(4, 150, 50, true, "eth1"),
                                     iface(5, 500, 0, true, "LOOP", true)};
    using traffic::router::pick_main;
    EXPECT_EQ(pick_main(list, 7), 7u); // preferred, even when down
    EXPECT_EQ(pick_main(list, 9), 4u); // absent: busiest up non-"lo", later on a tie
    EXPECT_EQ(pick_main({iface(1, 5, 5, true, "x", false)}, 0), std::nullopt); // all down
    EXPECT_EQ(pick_main({}, 0), std::nullopt);
}

TEST(RouterIdentity, Table)
{
    const std::vector<std::pair<std::uint32_t, std::string>> arp = {{0x0A000002, "02:00:00:00:00:00"},
                                                                    {0x0A000001, "02:00:00:00:00:00"},
                                                                    {0x0A000001, "AA:BB:CC:DD:EE:01"}};
    EXPECT_EQ(traffic::router_identity_with("  10.0.0.1 ", arp), "10.0.0.1@AA:BB:CC:DD:EE:01");
    EXPECT_EQ(traffic::router_identity_with("10.0.0.2", arp), "10.0.0.2");
    EXPECT_EQ(traffic::router_identity_with(" router.lan ", arp), "router.lan");
    EXPECT_EQ(traffic::router_identity_with("fe80::1", arp), "fe80::1");
}

TEST(RouterMac, SixNonZeroBytesOnly)
{
    using traffic::router::mac_text;
    EXPECT_EQ(mac_text(std::vector<std::uint8_t>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(mac_text(std::vector<std::uint8_t>(6, 0)), std::nullopt);
    EXPECT_EQ(mac_text(std::vector<std::uint8_t>(5, 1)), std::nullopt);
    EXPECT_EQ(mac_text(std::vector<std::uint8_t>(7, 1)), std::nullopt);
}

TEST(RouterReport, SaturatingConversion)
{
    using traffic::saturating_u64;
    EXPECT_EQ(saturating_u64(1234.9), 1234u);
    EXPECT_EQ(saturating_u64(-3.0), 0u);
    EXPECT_EQ(saturating_u64(std::nan("")), 0u);
    EXPECT_EQ(saturating_u64(1e30), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_u64(std::numeric_limits<double>::infinity()),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_u64(18446744073709549568.0), 18446744073709549568u); // the largest double below 2^64
}

TEST(RouterReport, PollBlocks)
{
    State s;
    s.method = "SNMP";
    s.name = "my \"router\"\n";
    s.status = "SNMP · 2 interfaces";
    s.ifaces = {iface(1, 10, 20, true, "lo"), iface(2, 123456789, 999, true, "eth0")};
    s.ifaces[1].rate_in = 1234.9;
    s.ifaces[1].rate_out = -1.0;
    s.arp = {{1, "AA:BB:CC:DD:EE:FF"}};
    s.main_history.resize(4);
    s.main = 2;
    EXPECT_EQ(traffic::router_block(2, s),
              "poll 2: method \"SNMP\" name \"my \\\"router\\\"\\n\" status \"SNMP · 2 "
              "interfaces\"\n"
              "  main \"eth0\": in 1 KB/s out 0 B/s (total 123.5 MB / 999 B)\n"
              "  interfaces 2, ARP entries 1, history points 4\n");
    // Without a main interface (or one not in the list) there is no main line.
    s.main = 9;
    EXPECT_EQ(traffic::router_block(1, State{}), "poll 1: method \"\" name \"\" status \"\"\n"
                                                 "  interfaces 0, ARP entries 0, history points 0\n");
    EXPECT_EQ(traffic::router_block(3, s).find("main"), std::string::npos);
}

TEST(RouterReport, DebugNotation)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\0\t\r\n", 4), "\"\\0\\t\\r\\n\""},
        {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
        {"ü → x", "\"ü → x\""},
        {"\u202Eevil\u200B", "\"\\u{202e}evil\\u{200b}\""},
        {"\xC2\x85", "\"\\u{85}\""},
        {"a\xFF", "\"a\xEF\xBF\xBD\""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(text::debug_quoted(in), want) << in;
}

TEST(RouterRun, AnAddressThatIsNoIpEndsTheThreadAtOnce)
{
    i18n::LANG = i18n::Lang::En;
    auto shared = std::make_shared<traffic::router::Shared>();
    auto running = std::make_shared<std::atomic<bool>>(true);
    traffic::router::run(" router.lan ", 161, "public", 7, shared, running);
    EXPECT_EQ(shared->state.status, "Router address is not an IP address.");
    EXPECT_EQ(shared->state.net_key, "Router router.lan");
    EXPECT_EQ(shared->state.preferred_main, 7u);
    EXPECT_TRUE(shared->state.method.empty());
    i18n::LANG = i18n::Lang::De;
    traffic::router::run("", 161, "public", 0, shared, running);
    EXPECT_EQ(shared->state.status, "Router-Adresse ist keine IP-Adresse.");
}

} // namespace
