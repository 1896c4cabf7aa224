#include "wire/reader.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Reader, BigEndianValuesAndPositions)
{
    const Bytes b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                     0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    wire::Reader r(b);
    EXPECT_EQ(r.u8(), 0x01);
    EXPECT_EQ(r.u16(), 0x0203);
    EXPECT_EQ(r.u32(), 0x04050607u);
    EXPECT_EQ(r.u64(), 0x08090A0B0C0D0E0Full);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.position(), b.size());
}

struct BoundaryCase {
    const char* name;
    std::size_t size;
    std::function<void(wire::Reader&)> read;
    bool ok;
    std::size_t remaining;
};

TEST(Reader, BoundaryTable)
{
    const std::size_t kHuge = std::numeric_limits<std::size_t>::max();
    const std::vector<BoundaryCase> cases = {
        {"u8 on empty", 0, [](auto& r) { r.u8(); }, false, 0},
        {"u16 with one byte", 1, [](auto& r) { r.u16(); }, false, 0},
        {"u32 with three", 3, [](auto& r) { r.u32(); }, false, 0},
        {"u64 with seven", 7, [](auto& r) { r.u64(); }, false, 0},
        {"u32 exactly", 4, [](auto& r) { r.u32(); }, true, 0},
        {"bytes(0) on empty", 0, [](auto& r) { EXPECT_TRUE(r.bytes(0).empty()); }, true, 0},
        {"bytes exactly", 5, [](auto& r) { EXPECT_EQ(r.bytes(5).size(), 5u); }, true, 0},
        {"bytes one past", 5, [](auto& r) { EXPECT_TRUE(r.bytes(6).empty()); }, false, 0},
        {"bytes huge (no wrap)", 5,
         [&](auto& r) {
             r.u8();
             EXPECT_TRUE(r.bytes(kHuge).empty());
         },
         false, 0},
        {"skip huge (no wrap)", 5,
         [&](auto& r) {
             r.u8();
             r.skip(kHuge);
         },
         false, 0},
        {"skip exactly", 5, [](auto& r) { r.skip(5); }, true, 0},
        {"text past end", 3, [](auto& r) { EXPECT_EQ(r.text(4), ""); }, false, 0},
        {"text fits", 3, [](auto& r) { EXPECT_EQ(r.text(2).size(), 2u); }, true, 1},
        {"sub past end poisons the parent", 4, [](auto& r) { EXPECT_FALSE(r.sub(5).ok()); }, false, 0},
        {"sub huge", 4, [&](auto& r) { EXPECT_FALSE(r.sub(kHuge).ok()); }, false, 0},
        {"poisoned reads give zero", 4,
         [](auto& r) {
             r.u64();
             EXPECT_EQ(r.u8(), 0); // a byte is there, but the reader is poisoned
             EXPECT_EQ(r.u16(), 0);
             EXPECT_TRUE(r.rest().empty());
             EXPECT_FALSE(r.sub(0).ok());
         },
         false, 0},
    };
    for (const auto& c : cases) {
        Bytes b(c.size, 0xAB);
        wire::Reader r(b);
        c.read(r);
        EXPECT_EQ(r.ok(), c.ok) << c.name;
        EXPECT_EQ(r.remaining(), c.remaining) << c.name;
        EXPECT_LE(r.position(), b.size()) << c.name;
    }
}

TEST(Reader, SubReaderIsBoundedAndIndependent)
{
    const Bytes b = {0x00, 0x03, 0xAA, 0xBB, 0xCC, 0x7F};
    wire::Reader r(b);
    const auto len = r.u16();
    ASSERT_LE(len, r.remaining());
    auto body = r.sub(len);
    EXPECT_EQ(r.position(), 5u);
    EXPECT_EQ(body.u16(), 0xAABB);
    EXPECT_EQ(body.u16(), 0); // past the body's end: the body is poisoned ...
    EXPECT_FALSE(body.ok());
    EXPECT_TRUE(r.ok()); // ... the outer reader is not
    EXPECT_EQ(r.u8(), 0x7F);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.empty());
}

TEST(Reader, DefaultReaderIsEmpty)
{
    wire::Reader r;
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.u8(), 0);
    EXPECT_FALSE(r.ok());
}

TEST(Writer, RoundTrip)
{
    wire::Writer w;
    w.u8(0x12);
    w.u16(0x3456);
    w.u32(0x789ABCDEu);
    w.u64(0x0102030405060708ull);
    w.text("hi");
    const Bytes raw = {9, 8};
    w.bytes(raw);
    EXPECT_EQ(w.size(), 1u + 2 + 4 + 8 + 2 + 2);
    auto data = w.take();
    wire::Reader r(data);
    EXPECT_EQ(r.u8(), 0x12);
    EXPECT_EQ(r.u16(), 0x3456);
    EXPECT_EQ(r.u32(), 0x789ABCDEu);
    EXPECT_EQ(r.u64(), 0x0102030405060708ull);
    EXPECT_EQ(r.text(2), "hi");
    auto rest = r.bytes(2);
    EXPECT_EQ(Bytes(rest.begin(), rest.end()), raw);
    EXPECT_TRUE(r.ok() && r.empty());
}

} // namespace
