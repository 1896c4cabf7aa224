// labels: unit
// The TPACKET_V3 block walk over crafted blocks: every length taken from the
// ring is checked, and a damaged record ends the walk after the good ones.
#include "platform/packet.h"

#include <cstring>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <vector>

namespace {

using platform::packet::walk_block;

struct Rec {
    std::uint32_t snaplen;
    std::uint32_t wire_len;
    std::uint8_t pkttype = PACKET_HOST;
    std::uint16_t mac = 80; // record header, sockaddr_ll, padding
    std::uint32_t sec = 1700000000;
    std::uint32_t nsec = 500000000;
};

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

// A block laid out as the kernel does: descriptor, then records at 16-byte
// aligned offsets chained by tp_next_offset (0 for the last). Frame bytes are
// filled with the record's index.
std::vector<std::uint8_t> block(const std::vector<Rec>& recs, std::size_t size = 4096)
{
    std::vector<std::uint8_t> b(size, 0);
    put32(b, 12, static_cast<std::uint32_t>(recs.size()));
    put32(b, 16, 48);
    std::size_t off = 48;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const auto& r = recs[i];
        const std::size_t len = (r.mac + r.snaplen + 15u) & ~std::size_t{15};
        const std::uint32_t next = i + 1 < recs.size() ? static_cast<std::uint32_t>(len) : 0;
        put32(b, off + 0, next);
        put32(b, off + 4, r.sec);
        put32(b, off + 8, r.nsec);
        put32(b, off + 12, r.snaplen);
        put32(b, off + 16, r.wire_len);
        std::memcpy(b.data() + off + 24, &r.mac, 2);
        b[off + 48 + 10] = r.pkttype;
        for (std::size_t k = 0; k < r.snaplen && off + r.mac + k < b.size(); ++k)
            b[off + r.mac + k] = static_cast<std::uint8_t>(i + 1);
        off += len;
    }
    put32(b, 20, static_cast<std::uint32_t>(std::min(off, size)));
    return b;
}

struct Seen {
    std::size_t size;
    std::uint32_t wire;
    double ts;
    std::uint8_t first;
};

std::vector<Seen> walk(const std::vector<std::uint8_t>& b, bool drop_outgoing = false)
{
    std::vector<Seen> out;
    walk_block(b, drop_outgoing, [&](std::span<const std::uint8_t> f, std::uint32_t w, double ts) {
        out.push_back({f.size(), w, ts, f.empty() ? std::uint8_t{0} : f[0]});
    });
    return out;
}

TEST(PacketRing, WalksRecordsInOrderWithLengthsAndTimes)
{
    auto seen = walk(block({{60, 60}, {3, 3}, {1514, 65000}}));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].size, 60u);
    EXPECT_EQ(seen[1].size, 3u);
    EXPECT_EQ(seen[1].first, 2);
    EXPECT_EQ(seen[2].size, 1514u);
    EXPECT_EQ(seen[2].wire, 65000u); // a GSO super-frame's length is passed on as the kernel gives it
    EXPECT_EQ(seen[2].first, 3);
    EXPECT_DOUBLE_EQ(seen[0].ts, 1700000000.5);
}

TEST(PacketRing, EdgeCases)
{
    // An empty block, and a zero-length frame, which is still delivered.
    EXPECT_TRUE(walk(block({})).empty());
    auto zero = walk(block({{0, 0}, {10, 10}}));
    ASSERT_EQ(zero.size(), 2u);
    EXPECT_EQ(zero[0].size, 0u);

    // A record count beyond the chain: the last record (next offset 0) ends it.
    auto b = block({{20, 20}});
    put32(b, 12, 50);
    EXPECT_EQ(walk(b).size(), 1u);

    // Loopback's outgoing copies are dropped only when asked.
    auto dup = block({{40, 40, PACKET_OUTGOING}, {40, 40, PACKET_HOST}});
    EXPECT_EQ(walk(dup).size(), 2u);
    EXPECT_EQ(walk(dup, true).size(), 1u);
}

TEST(PacketRing, DamagedRecordsEndTheWalkAfterTheGoodOnes)
{
    struct Case {
        const char* what;
        std::size_t good;
        void (*damage)(std::vector<std::uint8_t>&);
    };
    const Case cases[] = {
        {"snap length past the block", 1, [](auto& b) { put32(b, 48 + 128 + 12, 1u << 30); }},
        {"snap length wraps", 1, [](auto& b) { put32(b, 48 + 128 + 12, 0xFFFFFFF0u); }},
        {"frame offset inside the header", 1,
         [](auto& b) {
             std::uint16_t m = 10;
             std::memcpy(b.data() + 48 + 128 + 24, &m, 2);
         }},
        {"next offset past the block", 1, [](auto& b) { put32(b, 48, 1u << 31); }},
        {"first record past the block", 0, [](auto& b) { put32(b, 16, 5000); }},
        {"first record inside the descriptor", 0, [](auto& b) { put32(b, 16, 8); }},
        {"used length cuts the second record", 1, [](auto& b) { put32(b, 20, 48 + 128 + 60); }},
    };
    for (const auto& c : cases) {
        auto b = block({{40, 40}, {40, 40}, {40, 40}});
        c.damage(b);
        EXPECT_EQ(walk(b).size(), c.good) << c.what;
    }
    // A block shorter than its descriptor delivers nothing.
    std::vector<std::uint8_t> tiny(17, 0xFF);
    EXPECT_TRUE(walk(tiny).empty());
}

TEST(PacketRing, LinkTypes)
{
    EXPECT_EQ(platform::packet::link_type_for(1), 1u);       // Ethernet
    EXPECT_EQ(platform::packet::link_type_for(772), 1u);     // loopback
    EXPECT_EQ(platform::packet::link_type_for(0xFFFE), 12u); // tun (no header)
    EXPECT_EQ(platform::packet::link_type_for(519), 12u);    // raw IP
    EXPECT_GT(platform::packet::link_type_for(0), 0xFFFFu);  // never a type the parser reads
}

} // namespace
