#include "traffic/stats.h"

#include <gtest/gtest.h>

#include <limits>

TEST(Bytes, EveryUnitBoundaryAndHalvesToEven)
{
    struct Case {
        std::uint64_t n;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1 KB"},
        {1500, "2 KB"},
        {2500, "2 KB"},
        {3500, "4 KB"},
        {999499, "999 KB"},
        {999999, "1000 KB"},
        {1000000, "1.0 MB"},
        {1234567, "1.2 MB"},
        {1250000, "1.2 MB"},
        {1350000, "1.4 MB"}, // 1.35 is not exact in binary: its nearest double is above the half
        {999999999, "1000.0 MB"},
        {1000000000, "1.00 GB"},
        {1005000000, "1.00 GB"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073.71 GB"},
    };
    for (auto& c : cases) EXPECT_EQ(traffic::stats::bytes(c.n), c.text) << c.n;
}

// ---- statistics ------------------------------------------------------------

#include "support/frames.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace frames;
using traffic::Ip;
using traffic::stats::FlowKey;
using traffic::stats::Lan;
using traffic::stats::Stats;
namespace tp = traffic::parse;

namespace {

Ip ip4(const char* t)
{
    return Ip::v4(v4(t));
}

const char* ME = "192.168.1.10";
const char* PEER = "93.184.216.34";
const char* DNS_SERVER = "192.168.1.1";

Bytes udp_frame(const char* src, const char* dst, std::uint16_t sport, std::uint16_t dport,
                const Bytes& pay = {}, EthOpts eth = {})
{
    return ether(ipv4(v4(src), v4(dst), 17, udp(sport, dport, pay)), eth);
}

Bytes tcp_frame(const char* src, const char* dst, std::uint16_t sport, std::uint16_t dport,
                const Bytes& pay = {})
{
    return ether(ipv4(v4(src), v4(dst), 6, tcp(sport, dport, pay)));
}

void add(Stats& s, const Bytes& f, double ts)
{
    s.add(1, f, f.size(), ts);
}

Stats own()
{
    return Stats({ip4(ME)});
}
Stats net()
{
    return Stats::for_lan(*Lan::from_cidr("192.168.1.0/24"));
}

FlowKey key(tp::Proto p, std::uint16_t lport, std::uint16_t rport, const char* l, const char* r)
{
    return FlowKey{p, lport, rport, ip4(l), ip4(r)};
}

const tp::Proto UDP(tp::Proto::Udp), TCP(tp::Proto::Tcp);

} // namespace

TEST(Stats, FramesThatDoNotParseChangeNothing)
{
    Stats s = own();
    const Bytes ok = udp_frame(ME, PEER, 1, 2);
    s.add(113, ok, ok.size(), 10.0);                            // unknown link type
    add(s, ether(Bytes(28, 0), EthOpts().typed(0x0806)), 10.0); // ARP
    add(s, Bytes(ok.begin(), ok.begin() + 30), 10.0);           // shorter than an IP header
    EXPECT_EQ(s.packets, 0u);
    EXPECT_TRUE(s.history.empty());
    EXPECT_TRUE(s.flows.empty());
    EXPECT_EQ(s.first_ts, 0.0);
}

TEST(Stats, CountedSizeIsTheIpLengthBoundedByTheFrame)
{
    struct Case {
        const char* what;
        Bytes frame;
        std::uint64_t wire;
        std::uint64_t want;
    } cases[] = {
        {"60-byte frame carrying 46 bytes of IPv4", udp_frame(ME, PEER, 1, 2, Bytes(18, 0)), 60, 46},
        {"padded minimum frame: the IP length, not the padding",
         udp_frame(ME, PEER, 1, 2, {}, EthOpts().padded(60)), 60, 28},
        {"snap length cut: the stated IP length",
         [] {
             auto f = udp_frame(ME, PEER, 1, 2, Bytes(1472, 0));
             f.resize(96);
             return f;
         }(),
         1514, 1500},
        {"total length lies: no more than the frame holds",
         ether(ipv4(v4(ME), v4(PEER), 17, udp(1, 2, Bytes(18, 0)), V4Opts().stated(65535))), 60, 46},
        {"wire length below the captured bytes is not believed", udp_frame(ME, PEER, 1, 2, Bytes(100, 0)), 10,
         128},
    };
    for (const auto& c : cases) {
        Stats s = own();
        s.add(1, c.frame, c.wire, 5.0);
        EXPECT_EQ(s.bytes_out, c.want) << c.what;
        ASSERT_EQ(s.flows.size(), 1u) << c.what;
        EXPECT_EQ(s.flows.begin()->second.bytes[1], c.want) << c.what;
    }
}

TEST(Stats, DirectionAndFlowKeyInBothModes)
{
    Stats o = own();
    add(o, udp_frame(ME, PEER, 5000, 53), 1.0);
    add(o, udp_frame(PEER, ME, 53, 5000), 2.0);
    ASSERT_EQ(o.flows.size(), 1u);
    auto& f = o.flows.at(key(UDP, 5000, 53, ME, PEER));
    EXPECT_EQ(f.packets, 2u);
    EXPECT_EQ(f.bytes[1], 28u);
    EXPECT_EQ(f.bytes[0], 28u);
    EXPECT_EQ(f.first, 1.0);
    EXPECT_EQ(f.last, 2.0);
    EXPECT_EQ(o.bytes_in, 28u);
    EXPECT_EQ(o.bytes_out, 28u);

    // Network mode: an inside source is outbound, also between two inside hosts.
    Stats n = net();
    add(n, udp_frame("192.168.1.20", "192.168.1.30", 1, 2), 1.0);
    add(n, udp_frame("8.8.8.8", "192.168.1.20", 3, 4), 1.0);
    EXPECT_TRUE(n.flows.count(key(UDP, 1, 2, "192.168.1.20", "192.168.1.30")));
    EXPECT_TRUE(n.flows.count(key(UDP, 4, 3, "192.168.1.20", "8.8.8.8")));
    EXPECT_EQ(n.bytes_out, 28u);
    EXPECT_EQ(n.bytes_in, 28u);

    // With our MACs known, our address sent from another interface is inbound.
    Stats m = own();
    m.macs = {{0x02, 0, 0, 0, 0, 0x01}};
    add(m, udp_frame(ME, PEER, 7, 8, {}, EthOpts().from({0x02, 0, 0, 0, 0, 0x99})), 1.0);
    add(m, udp_frame(ME, PEER, 9, 10), 1.0);
    EXPECT_TRUE(m.flows.count(key(UDP, 8, 7, PEER, ME))) << "keyed with our address as remote";
    EXPECT_TRUE(m.flows.count(key(UDP, 9, 10, ME, PEER)));
    EXPECT_EQ(m.bytes_in, 28u);
    EXPECT_EQ(m.bytes_out, 28u);
}

TEST(Stats, HistoryFillsGapsAndKeeps300Seconds)
{
    auto seconds = [](const Stats& s) {
        std::string out;
        for (auto& h : s.history) out += std::to_string(h.second) + ":" + std::to_string(h.in + h.out) + " ";
        return out;
    };
    Stats s = own();
    add(s, udp_frame(ME, PEER, 1, 2), 100.2);
    add(s, udp_frame(ME, PEER, 1, 2), 100.9);
    add(s, udp_frame(PEER, ME, 2, 1), 103.5);
    EXPECT_EQ(seconds(s), "100:56 101:0 102:0 103:28 ");
    add(s, udp_frame(ME, PEER, 1, 2), 102.0); // earlier second: a new entry at the back
    EXPECT_EQ(seconds(s), "100:56 101:0 102:0 103:28 102:28 ");

    // 299 missing seconds are filled (the oldest entry then drops out: the
    // history covers the last 300 seconds); 300 are not.
    Stats g = own();
    add(g, udp_frame(ME, PEER, 1, 2), 100.0);
    add(g, udp_frame(ME, PEER, 1, 2), 400.0);
    EXPECT_EQ(g.history.size(), 300u);
    EXPECT_EQ(g.history.front().second, 101u);
    Stats g2 = own();
    add(g2, udp_frame(ME, PEER, 1, 2), 100.0);
    add(g2, udp_frame(ME, PEER, 1, 2), 401.0);
    EXPECT_EQ(seconds(g2), "100:28 401:28 ");

    Stats h = own();
    for (int i = 0; i < 300; ++i) add(h, udp_frame(ME, PEER, 1, 2), 1000.0 + 2 * i);
    EXPECT_EQ(h.history.size(), 300u);
    EXPECT_EQ(h.history.back().second, 1598u);
    EXPECT_EQ(h.history.front().second, 1299u);
}

TEST(Stats, FullFlowTableEvictsTheOldestLastAndTotalsNeverFall)
{
    Stats s = net();
    auto frame = [](int i) {
        return udp_frame("192.168.1.20", "10.0.0.1", static_cast<std::uint16_t>(1000 + i), 80);
    };
    for (int i = 0; i < 5000; ++i) add(s, frame(i), 10.0 + i);
    ASSERT_EQ(s.flows.size(), 5000u);
    // Touch flow 0 again, and flow 7 with an earlier time than it had: flow 7
    // becomes the oldest by `last`, flow 1 the next.
    add(s, frame(0), 6000.0);
    add(s, frame(7), 1.0);
    EXPECT_EQ(s.flows.size(), 5000u) << "an existing flow is updated without eviction";
    const auto totals_before = s.address_totals().at(ip4("192.168.1.20"));

    add(s, frame(5000), 6001.0);
    EXPECT_EQ(s.flows.size(), 5000u);
    EXPECT_FALSE(s.flows.count(key(UDP, 1007, 80, "192.168.1.20", "10.0.0.1")));
    EXPECT_TRUE(s.flows.count(key(UDP, 1000, 80, "192.168.1.20", "10.0.0.1")));
    EXPECT_TRUE(s.flows.count(key(UDP, 1001, 80, "192.168.1.20", "10.0.0.1")));
    add(s, frame(5001), 6002.0);
    EXPECT_FALSE(s.flows.count(key(UDP, 1001, 80, "192.168.1.20", "10.0.0.1")));

    const auto totals = s.address_totals().at(ip4("192.168.1.20"));
    EXPECT_EQ(totals.second, totals_before.second + 2 * 28) << "evicted flows' bytes stay in the totals";
    std::uint64_t in_flows = 0;
    for (auto& [k, f] : s.flows) in_flows += f.bytes[1];
    EXPECT_GT(totals.second, in_flows);

    // A copy keeps making room in the same order, and so does a moved value
    // (the monitor replaces its statistics by assignment).
    Stats c = s;
    add(c, frame(5002), 6003.0);
    EXPECT_FALSE(c.flows.count(key(UDP, 1002, 80, "192.168.1.20", "10.0.0.1")));
    EXPECT_TRUE(s.flows.count(key(UDP, 1002, 80, "192.168.1.20", "10.0.0.1")));
    Stats m = net();
    m = std::move(s);
    add(m, frame(5003), 6004.0);
    EXPECT_EQ(m.flows.size(), 5000u);
    EXPECT_FALSE(m.flows.count(key(UDP, 1002, 80, "192.168.1.20", "10.0.0.1")));
    add(s, frame(1), 1.0); // the moved-from value is empty and usable
    EXPECT_EQ(s.flows.size(), 1u);
}

TEST(Stats, AddressTotalsBound)
{
    // Network mode over 0.0.0.0/0: every address is inside, so the table of
    // totals is what bounds memory.
    Stats s = Stats::for_lan(*Lan::from_cidr("0.0.0.0/0"));
    const std::uint32_t base = v4("10.0.0.0");
    for (std::uint32_t i = 0; i < traffic::stats::MAX_ADDRESSES - 1; ++i)
        s.add_flow({10, 1, 1, 2, UDP, Ip::v4(base), Ip::v4(base + 1 + i)}, 1.0);
    EXPECT_EQ(s.address_totals().size(), traffic::stats::MAX_ADDRESSES);
    s.add_flow({10, 1, 1, 2, UDP, Ip::v4(base), Ip::v4(v4("11.0.0.1"))}, 2.0);
    EXPECT_EQ(s.address_totals().size(), traffic::stats::MAX_ADDRESSES);
    EXPECT_FALSE(s.address_totals().count(Ip::v4(v4("11.0.0.1"))));
    EXPECT_EQ(s.address_totals().at(Ip::v4(base)).second, 10u * traffic::stats::MAX_ADDRESSES)
        << "known addresses still count";
}

TEST(Stats, AddressTotalsCountInsideRemotesReversed)
{
    Stats s = net();
    add(s, udp_frame("192.168.1.20", "192.168.1.30", 1, 2, Bytes(72, 0)), 1.0); // 100 bytes
    add(s, udp_frame("192.168.1.20", "8.8.8.8", 1, 2), 1.0);                    // 28 bytes
    EXPECT_EQ(s.address_totals().at(ip4("192.168.1.20")), (traffic::stats::Totals{0, 128}));
    EXPECT_EQ(s.address_totals().at(ip4("192.168.1.30")), (traffic::stats::Totals{100, 0}));
    EXPECT_FALSE(s.address_totals().count(ip4("8.8.8.8")));
}

TEST(Stats, CopiesAndMovesKeepTheirOwnAddressTotals)
{
    // Feeding remembers the last totals entry per side; a copy, a moved-to
    // and a moved-from value must each count into their own totals only.
    const auto frame = udp_frame("192.168.1.20", "192.168.1.30", 1, 2, Bytes(72, 0)); // 100 bytes
    const auto sent = [](const Stats& st) { return st.address_totals().at(ip4("192.168.1.20")).second; };
    Stats a = net();
    add(a, frame, 1.0);
    Stats copy = a;
    add(copy, frame, 2.0);
    add(a, frame, 2.0);
    add(a, frame, 3.0);
    EXPECT_EQ(sent(a), 300u);
    EXPECT_EQ(sent(copy), 200u);

    Stats moved = std::move(a);
    add(moved, frame, 4.0);
    add(a, frame, 4.0); // the moved-from value starts over
    EXPECT_EQ(sent(moved), 400u);
    EXPECT_EQ(sent(a), 100u);
    EXPECT_EQ(a.address_totals().at(ip4("192.168.1.30")).first, 100u);

    Stats assigned = net();
    add(assigned, frame, 1.0);
    assigned = std::move(moved);
    add(assigned, frame, 5.0);
    add(moved, frame, 5.0);
    EXPECT_EQ(sent(assigned), 500u);
    EXPECT_EQ(sent(moved), 100u);
    assigned = copy;
    add(assigned, frame, 6.0);
    EXPECT_EQ(sent(assigned), 300u);
    EXPECT_EQ(sent(copy), 200u);
}

namespace {

Bytes query(const char* name, std::uint16_t id = 0x42, std::uint16_t sport = 40000, const char* from = ME,
            const char* to = DNS_SERVER)
{
    return udp_frame(from, to, sport, 53, dns_query(id, name));
}

Bytes answer(const char* name, const char* addr, std::uint16_t id = 0x42, std::uint16_t dport = 40000,
             const char* to = ME, const char* from = DNS_SERVER)
{
    return udp_frame(from, to, 53, dport, dns_response(id, name, {{1, a_record(v4(addr))}}));
}

} // namespace

namespace {

// Everything a Stats holds that feeding can change, as sorted lines.
std::vector<std::string> contents(const Stats& s)
{
    std::vector<std::string> out;
    const auto num = [](auto v) { return std::to_string(v); };
    for (const auto& [k, f] : s.flows)
        out.push_back("flow " + k.proto.text() + " " + k.local.text() + ":" + num(k.local_port) + " " +
                      k.remote.text() + ":" + num(k.remote_port) + " in " + num(f.bytes[0]) + " out " +
                      num(f.bytes[1]) + " packets " + num(f.packets) + " " + num(f.first) + "-" +
                      num(f.last) + " " + f.name.value_or("-"));
    for (const auto& [ip, name] : s.names) out.push_back("name " + ip.text() + " " + name);
    for (const auto& [pair, name] : s.pair_names)
        out.push_back("pair " + pair.first.text() + " " + pair.second.text() + " " + name);
    for (const auto& [name, n] : s.lookups) out.push_back("lookup " + name + " " + num(n));
    for (const auto& p : s.pending) out.push_back("pending " + p.name);
    for (const auto& h : s.history)
        out.push_back("second " + num(h.second) + " " + num(h.in) + " " + num(h.out));
    for (const auto& [ip, t] : s.address_totals())
        out.push_back("totals " + ip.text() + " " + num(t.first) + " " + num(t.second));
    out.push_back("counts " + num(s.bytes_in) + " " + num(s.bytes_out) + " " + num(s.packets) + " " +
                  num(s.first_ts) + " " + num(s.last_ts) + " " + num(s.dropped) + " " +
                  num(s.programs.size()));
    std::sort(out.begin(), out.end());
    return out;
}

// A DNS exchange, a ClientHello, a query left waiting, and one flow more
// than the table holds (so the oldest is evicted).
void feed(Stats& s, std::uint16_t first_port, const char* name, double t0)
{
    add(s, query(name), t0);
    add(s, answer(name, PEER), t0 + 0.1);
    add(s, tcp_frame(ME, PEER, 50000, 443, client_hello(name)), t0 + 0.2);
    add(s, query(name, 0x77), t0 + 0.3);
    for (int i = 0; i <= 5000; ++i)
        add(s, udp_frame(ME, "10.0.0.1", static_cast<std::uint16_t>(first_port + i), 80), t0 + 1 + i * 0.01);
}

} // namespace

TEST(Stats, ClearedStatsAreLikeFreshOnes)
{
    for (bool network : {false, true}) {
        SCOPED_TRACE(network ? "network mode" : "own-address mode");
        Stats fresh = network ? net() : own();
        Stats reused = network ? net() : own();
        feed(reused, 1000, "old.example", 10.0);
        reused.programs[{UDP, 53}] = "resolver";
        reused.dropped = 3;
        const auto id = reused.id();
        reused.clear();
        EXPECT_NE(reused.id(), id) << "a reader's copy must be taken anew";
        EXPECT_EQ(contents(reused), contents(fresh));
        EXPECT_EQ(reused.lan.has_value(), network) << "the mode stays";
        EXPECT_EQ(reused.local, fresh.local);

        // Fed alike, both hold alike: the old keys are gone, the old answer
        // finds no query, and the full table evicts the same flow.
        add(fresh, answer("old.example", PEER, 0x77), 50.0);
        add(reused, answer("old.example", PEER, 0x77), 50.0);
        feed(fresh, 20000, "new.example", 100.0);
        feed(reused, 20000, "new.example", 100.0);
        EXPECT_EQ(contents(reused), contents(fresh));
        EXPECT_FALSE(reused.flows.count(key(UDP, 20000, 80, ME, "10.0.0.1"))) << "the oldest was evicted";
    }
}

TEST(Stats, DnsAnswersAreLearnedOnlyForTheirPendingQuery)
{
    struct Case {
        const char* what;
        Bytes reply;
        double at;
        bool learned;
    } cases[] = {
        {"matching answer within 10 s, other letter case", answer("WWW.Example.COM", "10.9.9.9"), 109.0,
         true},
        {"answer after more than 10 s", answer("www.example.com", "10.9.9.9"), 110.5, false},
        {"other identifier", answer("www.example.com", "10.9.9.9", 0x43), 101.0, false},
        {"other client port", answer("www.example.com", "10.9.9.9", 0x42, 40001), 101.0, false},
        {"other server", answer("www.example.com", "10.9.9.9", 0x42, 40000, ME, "192.168.1.2"), 101.0, false},
        {"other name", answer("mail.example.com", "10.9.9.9"), 101.0, false},
    };
    for (const auto& c : cases) {
        Stats s = own();
        add(s, query("www.example.com"), 100.0);
        ASSERT_EQ(s.pending.size(), 1u);
        add(s, c.reply, c.at);
        EXPECT_EQ(s.name_for(ip4(ME), ip4("10.9.9.9")).has_value(), c.learned) << c.what;
        if (c.learned) {
            // Filed under the question as the answer writes it.
            EXPECT_EQ(*s.name_for(ip4("1.1.1.1"), ip4("10.9.9.9")), "WWW.Example.COM") << c.what;
        }
        // The query stays pending after a mismatch until it expires.
        const bool expired = c.at - 100.0 > 10.0;
        EXPECT_EQ(s.pending.size(), c.learned || expired ? 0u : 1u) << c.what;
    }
    EXPECT_EQ(own().lookups.size(), 0u);
}

TEST(Stats, DnsInNetworkModeLearnsPerClientAlsoFromAnInsideResolver)
{
    Stats s = net();
    add(s, query("nas.example", 7, 5555, "192.168.1.20", "192.168.1.1"), 1.0);
    add(s, answer("nas.example", "10.1.1.1", 7, 5555, "192.168.1.20", "192.168.1.1"), 1.1);
    EXPECT_EQ(s.name_for(ip4("192.168.1.20"), ip4("10.1.1.1")), "nas.example");
    EXPECT_EQ(s.name_for(ip4("192.168.1.21"), ip4("10.1.1.1")), std::nullopt) << "names are per client";
    EXPECT_TRUE(s.names.empty());

    // An answer to a client outside the network teaches nothing.
    add(s, query("x.example", 8, 5555, "192.168.1.20", "8.8.8.8"), 2.0);
    add(s, answer("x.example", "10.2.2.2", 8, 5555, "172.16.0.5", "8.8.8.8"), 2.1);
    EXPECT_TRUE(s.pair_names.size() == 1);
}

TEST(Stats, QueryBounds)
{
    Stats s = own();
    const std::string long_name = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                  std::string(63, 'c') + "." + std::string(62, 'd'); // 254 bytes
    add(s, query(long_name.c_str()), 1.0);
    EXPECT_TRUE(s.pending.empty());
    EXPECT_TRUE(s.lookups.empty());
    add(s, query(long_name.substr(1).c_str()), 1.0);
    EXPECT_EQ(s.pending.size(), 1u) << "253 bytes";

    Stats l = own();
    for (int i = 0; i < 2000; ++i) add(l, query(("n" + std::to_string(i) + ".example").c_str()), 1.0);
    add(l, query("n5.example"), 1.0);
    add(l, query("new.example"), 1.0);
    EXPECT_EQ(l.lookups.size(), 2000u);
    EXPECT_EQ(l.lookups.at("n5.example"), 2u);
    EXPECT_FALSE(l.lookups.count("new.example"));
    EXPECT_EQ(l.pending.size(), 1000u) << "the oldest pending query makes room";
    EXPECT_EQ(l.pending.back().name, "new.example");

    // A query name with a bidi override and a control character is counted cleaned.
    Stats c = own();
    add(c,
        query("evil\xE2\x80\xAE"
              "moc\x01.example"),
        1.0);
    EXPECT_TRUE(c.lookups.count("evilmoc.example"));
}

TEST(Stats, LearnedNamesBoundCleanedAndLastWins)
{
    Stats s = own();
    for (int i = 0; i < 5000; ++i) s.learn(ip4(ME), Ip::v4(0x0A000000u + static_cast<std::uint32_t>(i)), "n");
    s.learn(ip4(ME), Ip::v4(0x0B000000u), "refused");
    s.learn(ip4(ME), Ip::v4(0x0A000005u), "replaced");
    EXPECT_EQ(s.names.size(), 5000u);
    EXPECT_FALSE(s.name_for(ip4(ME), Ip::v4(0x0B000000u)));
    EXPECT_EQ(s.name_for(ip4(ME), Ip::v4(0x0A000005u)), "replaced");

    Stats c = own();
    c.learn(ip4(ME), ip4(PEER), std::string(254, 'x'));
    c.learn(ip4(ME), ip4("1.2.3.4"), "\xE2\x80\xAE\x1b\x07");
    EXPECT_TRUE(c.names.empty()) << "too long, or nothing left after cleaning";
    c.learn(ip4(ME), ip4(PEER),
            "a\xE2\x80\x8F\x7F"
            "b.example");
    EXPECT_EQ(c.name_for(ip4(ME), ip4(PEER)), "ab.example");

    // TLS server name replaces the DNS name of the address and names the flow;
    // a later DNS answer replaces it again.
    Stats t = own();
    add(t, query("www.example.com"), 1.0);
    add(t, answer("www.example.com", PEER), 1.1);
    add(t, tcp_frame(ME, PEER, 50000, 443, client_hello("cdn.example.net")), 1.2);
    EXPECT_EQ(t.name_for(ip4(ME), ip4(PEER)), "cdn.example.net");
    auto& f = t.flows.at(key(TCP, 50000, 443, ME, PEER));
    EXPECT_EQ(f.name, "cdn.example.net");
    add(t, tcp_frame(ME, PEER, 50000, 443, client_hello("")), 1.3);
    EXPECT_EQ(f.name, "cdn.example.net") << "a ClientHello without a name changes nothing";
    add(t, tcp_frame(PEER, ME, 443, 50000, client_hello("inbound.example")), 1.3);
    EXPECT_EQ(f.name, "cdn.example.net") << "only outbound payloads are read";
    add(t, query("www.example.com", 0x99), 2.0);
    add(t, answer("www.example.com", PEER, 0x99), 2.1);
    EXPECT_EQ(t.name_for(ip4(ME), ip4(PEER)), "www.example.com");
}

TEST(Stats, RecentRateAveragesTheSecondsEndingNow)
{
    struct Fed {
        double ts;
        bool outbound;
        std::uint64_t bytes;
    };
    std::vector<Fed> ten; // 100..104 received 300 a second, 105..109 sent 500 a second
    for (int i = 0; i < 10; ++i) ten.push_back({100.0 + i, i >= 5, i >= 5 ? 500u : 300u});
    struct Case {
        const char* what;
        std::vector<Fed> fed;
        double now;
        std::pair<double, double> want;
    } cases[] = {
        {"no history", {}, 100.0, {0, 0}},
        {"the first second of a run: over that one second", {{100.2, false, 300}}, 100.7, {300, 0}},
        {"a run of 3 seconds: over 3",
         {{100, false, 100}, {101, false, 200}, {102, false, 600}},
         102.5,
         {300, 0}},
        {"over the newest 5", ten, 109.0, {0, 500}},
        {"two quiet seconds count as 0", ten, 111.0, {0, 300}},
        {"traffic that stopped is not repeated", ten, 130.0, {0, 0}},
        // A frame takes its clock before the capture counts its last packets.
        {"a second newer than the clock is left out, the older ones count",
         {{100, false, 300}, {101, false, 300}, {102, false, 900}},
         101.5,
         {300, 0}},
        {"a clock before the whole run", {{100, false, 300}}, 99.0, {0, 0}},
    };
    for (const auto& c : cases) {
        Stats s = own();
        for (const auto& f : c.fed) s.account(f.outbound, f.bytes, 1, f.ts);
        EXPECT_EQ(s.recent_rate(c.now), c.want) << c.what;
    }
}

TEST(Stats, LanFromCidrAndContains)
{
    struct Case {
        const char* text;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> want; // net, mask
    } cases[] = {
        {"  192.168.1.7/24 ", std::pair{v4("192.168.1.0"), 0xFFFFFF00u}},
        {"192.168.1.7 / 24", std::pair{v4("192.168.1.0"), 0xFFFFFF00u}},
        {"10.0.0.1", std::pair{v4("10.0.0.1"), 0xFFFFFFFFu}},
        {"10.0.0.0/+8", std::pair{v4("10.0.0.0"), 0xFF000000u}},
        {"10.1.2.3/0", std::pair{0u, 0u}},
        {"10.0.0.0/33", std::nullopt},
        {"10.0.0.0/", std::nullopt},
        {"10.0.0.0/+", std::nullopt},
        {"10.0.0.0/-8", std::nullopt},
        {"10.0.0.0/8x", std::nullopt},
        {"10.0.0.0/99999999999", std::nullopt},
        {"10.0.0.256/8", std::nullopt},
        {"10.0.0/8", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto l = Lan::from_cidr(c.text);
        ASSERT_EQ(l.has_value(), c.want.has_value()) << c.text;
        if (l) {
            EXPECT_EQ(std::pair(l->net, l->mask), *c.want) << c.text;
        }
    }
    auto lan = *Lan::from_cidr("192.168.1.0/24");
    EXPECT_TRUE(lan.contains(ip4("192.168.1.255")));
    EXPECT_FALSE(lan.contains(ip4("192.168.2.1")));
    EXPECT_TRUE(lan.contains(Ip::from_v6(v6("fe80::1"))));
    EXPECT_TRUE(lan.contains(Ip::from_v6(v6("febf::1"))));
    EXPECT_FALSE(lan.contains(Ip::from_v6(v6("fec0::1"))));
    EXPECT_FALSE(lan.contains(Ip::from_v6(v6("2001:db8::1"))));
    lan.prefixes.push_back({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0});
    lan.excluded.insert(ip4("192.168.1.1"));
    EXPECT_TRUE(lan.contains(Ip::from_v6(v6("2001:db8::1"))));
    EXPECT_FALSE(lan.contains(Ip::from_v6(v6("2001:db8:0:1::1"))));
    EXPECT_FALSE(lan.contains(ip4("192.168.1.1")));
}

TEST(Stats, FlowRecordsAndSamplesUseTheAddressRuleAndSaturate)
{
    Stats s = own();
    s.macs = {{0x02, 0, 0, 0, 0, 0x01}};
    traffic::flow::Record r{1000, 10, 443, 50000, TCP, ip4(PEER), ip4(ME)};
    s.add_flow(r, 5.0);
    auto& f = s.flows.at(key(TCP, 50000, 443, ME, PEER));
    EXPECT_EQ(f.bytes[0], 1000u);
    EXPECT_EQ(f.packets, 10u);
    EXPECT_EQ(s.bytes_in, 1000u);
    EXPECT_EQ(s.packets, 10u);

    // A sample from our address sent by another MAC still counts as ours.
    traffic::flow::Sample smp{udp_frame(ME, PEER, 1, 2, {}, EthOpts().from({0x02, 0, 0, 0, 0, 0x77})), 60,
                              512};
    s.add_sample(smp, 6.0);
    auto& g = s.flows.at(key(UDP, 1, 2, ME, PEER));
    EXPECT_EQ(g.bytes[1], 60u * 512u);
    EXPECT_EQ(g.packets, 512u);
    EXPECT_EQ(s.bytes_out, 60u * 512u);
    EXPECT_EQ(s.packets, 10u + 512u);

    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    traffic::flow::Record huge{max - 5, max - 5, 443, 50000, TCP, ip4(PEER), ip4(ME)};
    s.add_flow(huge, 7.0);
    s.add_flow(huge, 7.0);
    EXPECT_EQ(s.bytes_in, max);
    EXPECT_EQ(s.packets, max);
    EXPECT_EQ(f.bytes[0], max);
    EXPECT_EQ(s.history.back().in, max);
    EXPECT_EQ(s.address_totals().at(ip4(ME)).first, max);
    s.add_sample({smp.header, max / 2, 3}, 8.0);
    EXPECT_EQ(g.bytes[1], max);
}
