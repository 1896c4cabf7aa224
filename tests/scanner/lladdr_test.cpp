#include "scanner/lladdr.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

namespace {

constexpr std::uint32_t ip4(int a, int b, int c, int d)
{
    return static_cast<std::uint32_t>(a << 24 | b << 16 | c << 8 | d);
}

std::vector<std::uint8_t> sll(std::uint16_t family, std::uint16_t hatype, std::uint8_t halen,
                              std::vector<std::uint8_t> addr)
{
    sockaddr_ll a{};
    a.sll_family = family;
    a.sll_hatype = hatype;
    a.sll_halen = halen;
    if (!addr.empty()) std::memcpy(a.sll_addr, addr.data(), std::min(addr.size(), sizeof a.sll_addr));
    std::vector<std::uint8_t> out(sizeof a);
    std::memcpy(out.data(), &a, sizeof a);
    return out;
}

TEST(DlMac, LinkAddressTable)
{
    const std::vector<std::uint8_t> mac = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> want;
    };
    auto eth = sll(AF_PACKET, ARPHRD_ETHER, 6, mac);
    const std::vector<Case> cases = {
        {"ethernet", eth, "0A:1B:2C:3D:4E:5F"},
        {"loopback", sll(AF_PACKET, ARPHRD_LOOPBACK, 6, {0, 0, 0, 0, 0, 0}), std::nullopt},
        {"loopback type with bytes", sll(AF_PACKET, ARPHRD_LOOPBACK, 6, mac), std::nullopt},
        {"all zero", sll(AF_PACKET, ARPHRD_ETHER, 6, {0, 0, 0, 0, 0, 0}), std::nullopt},
        {"8-byte address", sll(AF_PACKET, ARPHRD_IEEE1394, 8, {1, 2, 3, 4, 5, 6, 7, 8}), std::nullopt},
        {"0-byte address", sll(AF_PACKET, ARPHRD_NONE, 0, {}), std::nullopt},
        {"other family", sll(AF_INET, ARPHRD_ETHER, 6, mac), std::nullopt},
        {"truncated", std::vector<std::uint8_t>(eth.begin(), eth.end() - 1), std::nullopt},
        {"hidden MAC is a MAC", sll(AF_PACKET, ARPHRD_ETHER, 6, {2, 0, 0, 0, 0, 0}), "02:00:00:00:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(lladdr::dl_mac(c.bytes.data(), c.bytes.size()), c.want) << c.name;
    EXPECT_EQ(lladdr::dl_mac(nullptr, 20), std::nullopt);
}

TEST(Lladdr, BlockedAndOwnMacOverTables)
{
    using T = std::vector<lladdr::Interface>;
    const std::string hidden = "02:00:00:00:00:00";
    EXPECT_FALSE(lladdr::blocked(T{}));
    EXPECT_FALSE(lladdr::blocked(T{{"lo", {ip4(127, 0, 0, 1)}, std::nullopt}}));
    EXPECT_TRUE(lladdr::blocked(T{{"lo", {}, std::nullopt}, {"eth0", {}, hidden}, {"wlan0", {}, hidden}}));
    EXPECT_FALSE(lladdr::blocked(T{{"eth0", {}, hidden}, {"wlan0", {}, "0A:1B:2C:3D:4E:5F"}}));

    T table = {{"lo", {ip4(127, 0, 0, 1)}, std::nullopt},
               {"eth0", {ip4(10, 0, 0, 5), ip4(10, 0, 0, 6)}, "0A:00:00:00:00:01"},
               {"eth1", {ip4(10, 0, 0, 6)}, "0A:00:00:00:00:02"}};
    EXPECT_EQ(lladdr::own_mac(table, ip4(10, 0, 0, 6)), "0A:00:00:00:00:01"); // first entry wins
    EXPECT_EQ(lladdr::own_mac(table, ip4(127, 0, 0, 1)), std::nullopt);
    EXPECT_EQ(lladdr::own_mac(table, ip4(10, 0, 0, 9)), std::nullopt);
}

} // namespace
