#include "platform/net.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t ip4(int a, int b, int c, int d)
{
    return static_cast<std::uint32_t>(a << 24 | b << 16 | c << 8 | d);
}

const char* kArpHeader = "IP address       HW type     Flags       HW address            Mask     Device\n";

TEST(ProcArp, KeepsCompleteRowsInKernelOrderWithUpperCaseMac)
{
    std::string text =
        std::string(kArpHeader) +
        "10.0.0.7         0x1         0x2         0a:1b:2c:3d:4e:5f     *        eth0\n"
        "10.0.0.8         0x1         0x0         00:00:00:00:00:00     *        eth0\n" // incomplete
        "10.0.0.2         0x1         0x6         aa:bb:cc:dd:ee:ff     *        eth0\n" // permanent
        "10.0.0.3         0x1         0x4         aa:bb:cc:dd:ee:01     *        eth0\n" // no 0x2
        "10.0.0.9         0x1         0x2         aa:bb:cc:dd:ee        *        eth0\n" // short MAC
        "10.0.0.300       0x1         0x2         aa:bb:cc:dd:ee:02     *        eth0\n" // bad address
        "10.0.0.10        0x1         2           aa:bb:cc:dd:ee:03     *        eth0\n" // flags not hex text
        "garbage\n"
        "10.0.0.1 0x1 0x2 00:11:22:33:44:55 * eth1"; // no final line feed
    auto rows = platform::parse_proc_arp(text);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].ip, ip4(10, 0, 0, 7));
    EXPECT_EQ(rows[0].mac, "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(rows[1].ip, ip4(10, 0, 0, 2));
    EXPECT_EQ(rows[1].mac, "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(rows[2].ip, ip4(10, 0, 0, 1));
    EXPECT_EQ(rows[2].mac, "00:11:22:33:44:55");
}

TEST(ProcArp, HeaderOnlyOrEmptyGivesNoRows)
{
    EXPECT_TRUE(platform::parse_proc_arp("").empty());
    EXPECT_TRUE(platform::parse_proc_arp(kArpHeader).empty());
    // The first line is always the header, even when it looks like a row.
    EXPECT_TRUE(platform::parse_proc_arp("10.0.0.7 0x1 0x2 0a:1b:2c:3d:4e:5f * eth0\n").empty());
}

const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

struct RouteCase {
    const char* name;
    std::string rows;
    std::optional<std::uint32_t> gateway;
    std::string iface;
};

TEST(ProcRoute, DefaultRouteTable)
{
    // Addresses are the kernel's network-order words printed as little-endian hex:
    // 0100000A is 10.0.0.1.
    const std::vector<RouteCase> cases = {
        {"single default", "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", ip4(10, 0, 0, 1),
         "eth0"},
        {"lowest metric wins",
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "eth1\t00000000\t0200000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         ip4(10, 0, 0, 1), "eth0"},
        {"subnet routes are not default", "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         std::nullopt, ""},
        {"no gateway flag", "eth0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", std::nullopt, ""},
        {"route down", "eth0\t00000000\t0100000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", std::nullopt, ""},
        {"short and broken rows skipped",
         "eth0\t00000000\n"
         "eth0\tZZ000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
         "eth2\t00000000\t0300000A\t0003\t0\t0\t5\t00000000\t0\t0\t0\n",
         ip4(10, 0, 0, 3), "eth2"},
        {"empty", "", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto r = platform::parse_proc_route(std::string(kRouteHeader) + c.rows);
        if (!c.gateway) {
            EXPECT_FALSE(r) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->gateway, *c.gateway) << c.name;
        EXPECT_EQ(r->iface, c.iface) << c.name;
    }
}

TEST(PreferredLanguage, Precedence)
{
    struct Case {
        const char* language;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"de_DE:en_US", "fr_FR.UTF-8", "it_IT", "es_ES", "de_DE"},
        {"", "fr_FR.UTF-8", "it_IT", "es_ES", "fr_FR.UTF-8"},
        {":en", "fr_FR.UTF-8", nullptr, nullptr, "fr_FR.UTF-8"},
        {nullptr, "", "it_IT", "es_ES", "it_IT"},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", "de_DE.UTF-8"},
        {nullptr, nullptr, nullptr, nullptr, ""},
    };
    auto set = [](const char* name, const char* v) {
        if (v)
            setenv(name, v, 1);
        else
            unsetenv(name);
    };
    for (const auto& c : cases) {
        set("LANGUAGE", c.language);
        set("LC_ALL", c.lc_all);
        set("LC_MESSAGES", c.lc_messages);
        set("LANG", c.lang);
        EXPECT_EQ(platform::preferred_language(), c.want) << (c.language ? c.language : "-");
    }
}

} // namespace
