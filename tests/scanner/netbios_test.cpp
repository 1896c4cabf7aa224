#include "scanner/netbios.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(NetbiosRequest, WildcardNodeStatusQuery)
{
    Bytes q = netbios::node_status_request(0xBEEF);
    ASSERT_EQ(q.size(), 12u + 34u + 4u);
    EXPECT_EQ(Bytes(q.begin(), q.begin() + 12), (Bytes{0xBE, 0xEF, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(q[12], 32);
    // "*" = 0x2A -> "CK", then fifteen NUL bytes -> "AA" each
    EXPECT_EQ(std::string(q.begin() + 13, q.begin() + 15), "CK");
    EXPECT_EQ(std::string(q.begin() + 15, q.begin() + 45), std::string(30, 'A'));
    EXPECT_EQ(q[45], 0);
    EXPECT_EQ(Bytes(q.end() - 4, q.end()), (Bytes{0x00, 0x21, 0x00, 0x01}));
}

TEST(NetbiosAnswer, ServerNameIsFirstUniqueWorkstationOrServerName)
{
    using N = netbios::Name;
    struct Case {
        std::vector<N> names;
        std::optional<std::string> want;
    } cases[] = {
        {{{"WORKGROUP", 0x00, true}, {"NAS", 0x20, false}, {"NAS", 0x00, false}}, "NAS"},
        {{{"__MSBROWSE__", 0x01, true}, {"PRINTER", 0x03, false}, {"BOX", 0x00, false}}, "BOX"},
        {{{"ONLYGROUP", 0x20, true}, {"MSG", 0x03, false}}, std::nullopt},
        {{{"", 0x20, false}, {"LATER", 0x00, false}}, std::nullopt}, // the first counts, even blank
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        Bytes a = netbios::node_status_answer(7, c.names);
        auto names = netbios::parse_node_status(a, 7);
        ASSERT_TRUE(names);
        ASSERT_EQ(names->size(), c.names.size());
        EXPECT_EQ(netbios::server_name(*names), c.want);
    }
}

TEST(NetbiosAnswer, RejectsForeignAndBrokenAnswers)
{
    Bytes good = netbios::node_status_answer(7, {{"NAS", 0x20, false}});
    ASSERT_TRUE(netbios::parse_node_status(good, 7));
    EXPECT_FALSE(netbios::parse_node_status(good, 8)) << "another request's id";

    Bytes query_echo = netbios::node_status_request(7);
    EXPECT_FALSE(netbios::parse_node_status(query_echo, 7)) << "not a response";

    // Every cut of a good answer before its last name entry ends is refused.
    const std::size_t names_end = 12 + 34 + 10 + 1 + 18;
    for (std::size_t n = 0; n < names_end; ++n)
        EXPECT_FALSE(netbios::parse_node_status(std::span(good.data(), n), 7)) << n;

    // A name count larger than the bytes that follow.
    Bytes lying = good;
    lying[12 + 34 + 10] = 200;
    EXPECT_FALSE(netbios::parse_node_status(lying, 7));

    // RDLENGTH beyond the datagram.
    Bytes long_rd = good;
    long_rd[12 + 34 + 8] = 0xFF;
    long_rd[12 + 34 + 9] = 0xFF;
    EXPECT_FALSE(netbios::parse_node_status(long_rd, 7));

    // A label length with the reserved top bits 01.
    Bytes bad_label = good;
    bad_label[12] = 0x60;
    EXPECT_FALSE(netbios::parse_node_status(bad_label, 7));
}

TEST(NetbiosAnswer, CompressedOwnerName)
{
    Bytes full = netbios::node_status_answer(9, {{"PI", 0x00, false}});
    // Replace the 34-byte owner name by a compression pointer.
    Bytes a(full.begin(), full.begin() + 12);
    a.push_back(0xC0);
    a.push_back(0x0C);
    a.insert(a.end(), full.begin() + 12 + 34, full.end());
    auto names = netbios::parse_node_status(a, 9);
    ASSERT_TRUE(names);
    EXPECT_EQ(netbios::server_name(*names), "PI");
}

} // namespace
