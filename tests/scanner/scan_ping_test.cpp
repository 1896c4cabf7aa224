// labels: unit
// The echo messages of the ping probe: building requests, reading replies
// from datagram and raw sockets (the fuzz corpus holds the same cases).
#include "scanner/scan_ping.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> v)
{
    std::vector<std::uint8_t> out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// An echo reply as a peer sends it: the request with type 0 and a new checksum.
std::vector<std::uint8_t> reply(std::uint16_t id, std::uint16_t seq, std::uint8_t type = 0,
                                std::uint8_t code = 0)
{
    const std::uint8_t payload[] = {1, 2, 3, 4, 5};
    auto m = scan::echo_request(id, seq, payload);
    m[0] = type;
    m[1] = code;
    m[2] = m[3] = 0;
    auto sum = scan::inet_checksum(m);
    m[2] = static_cast<std::uint8_t>(sum >> 8);
    m[3] = static_cast<std::uint8_t>(sum);
    return m;
}

// An IPv4 packet from 10.77.0.10 with TTL 61 around an ICMP message.
std::vector<std::uint8_t> packet(const std::vector<std::uint8_t>& icmp, int ihl = 5, int total = -1,
                                 int proto = 1)
{
    std::vector<std::uint8_t> p =
        bytes({0x40 | ihl, 0, 0, 0, 0, 0, 0, 0, 61, proto, 0, 0, 10, 77, 0, 10, 10, 77, 0, 1});
    for (int i = 5; i < ihl; ++i) p.insert(p.end(), {1, 1, 1, 0});
    p.insert(p.end(), icmp.begin(), icmp.end());
    const auto len = static_cast<std::size_t>(total < 0 ? static_cast<int>(p.size()) : total);
    p[2] = static_cast<std::uint8_t>(len >> 8);
    p[3] = static_cast<std::uint8_t>(len);
    return p;
}

TEST(EchoMessages, RequestAndChecksum)
{
    // RFC 1071's worked example: the sum of 0001 f203 f4f5 f6f7 is ddf2.
    EXPECT_EQ(scan::inet_checksum(bytes({0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7})), 0x220d);
    // An odd length pads the last byte with a zero.
    EXPECT_EQ(scan::inet_checksum(bytes({0x00, 0x01, 0xf2})),
              scan::inet_checksum(bytes({0x00, 0x01, 0xf2, 0x00})));
    const std::uint8_t payload[] = {'a', 'b', 'c'};
    auto m = scan::echo_request(0xBEEF, 0x0102, payload);
    EXPECT_EQ(std::vector<std::uint8_t>(m.begin(), m.begin() + 8),
              bytes({8, 0, m[2], m[3], 0xBE, 0xEF, 1, 2}));
    EXPECT_EQ(scan::inet_checksum(m), 0); // a correct checksum sums to zero
}

TEST(EchoMessages, ReplyReading)
{
    auto good = reply(0x1234, 7);
    auto bad_sum = packet(good);
    bad_sum[20 + 5] ^= 0xFF; // identifier changed after the checksum
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        bool ip_header;
        bool ok;
        int ttl = -1;
    } cases[] = {
        {"datagram reply", good, false, true},
        {"raw reply", packet(good), true, true, 61},
        {"raw reply with IP options", packet(good, 6), true, true, 61},
        {"echo request", reply(0x1234, 7, 8), false, false},
        {"code not 0", reply(0x1234, 7, 0, 1), false, false},
        {"destination unreachable", reply(0x1234, 7, 3, 1), true, false},
        {"cut ICMP header", std::vector<std::uint8_t>(good.begin(), good.begin() + 7), false, false},
        {"raw bad checksum", bad_sum, true, false},
        {"raw not ICMP", packet(good, 5, -1, 17), true, false},
        {"raw header length past the end",
         [&] {
             auto p = packet(good);
             p[0] = 0x4F;
             return p;
         }(),
         true, false},
        {"raw header length below 20", packet(good, 2), true, false},
        {"raw total length past the end", packet(good, 5, 200), true, false},
        {"raw total length inside the header", packet(good, 5, 12), true, false},
        {"raw IPv6 version",
         [&] {
             auto p = packet(good);
             p[0] = 0x65;
             return p;
         }(),
         true, false},
        {"empty", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = scan::parse_echo_reply(c.data, c.ip_header);
        ASSERT_EQ(r.has_value(), c.ok);
        if (!r) continue;
        EXPECT_EQ(r->id, 0x1234);
        EXPECT_EQ(r->seq, 7);
        if (c.ip_header) {
            EXPECT_EQ(r->source, 0x0A4D000Au);
            EXPECT_EQ(r->ttl, c.ttl);
        }
    }
    // Extra bytes after the IP total length (an Ethernet pad) are not ICMP.
    auto padded = packet(good);
    padded.insert(padded.end(), {0, 0, 0, 0});
    EXPECT_TRUE(scan::parse_echo_reply(padded, true));
}

} // namespace
