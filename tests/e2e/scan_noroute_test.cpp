// labels: e2e
// Without any route the own address falls back to 192.168.1.1, and the
// scanner's default range follows it. Nothing here sends a packet.
#include "support/netns.h"

#include "base/ip_text.h"
#include "scanner/scan.h"

#include <gtest/gtest.h>

TEST(NoRoute, OwnAddressFallsBack)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    EXPECT_EQ(ip_text::dotted(scan::local_ip()), "192.168.1.1");
    scan::Scanner s;
    EXPECT_EQ(s.from, "192.168.1.1");
    EXPECT_EQ(s.to, "192.168.1.254");
}
