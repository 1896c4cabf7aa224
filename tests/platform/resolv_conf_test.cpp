#include "platform/resolv_conf.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> servers(const platform::ResolvConf& c)
{
    std::vector<std::string> out;
    for (const auto& s : c.servers) out.push_back(s.text());
    return out;
}

TEST(ResolvConf, ServersInOrderAndOptions)
{
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::string> servers;
        std::optional<int> timeout, attempts;
    } cases[] = {
        {"two servers, comments, a search line",
         "# generated\nsearch lan\nnameserver 10.0.0.1\n; old\nnameserver\t2001:db8::53  # v6\n",
         {"10.0.0.1:53", "[2001:db8::53]:53"},
         std::nullopt,
         std::nullopt},
        {"at most three, as the C library",
         "nameserver 1.1.1.1\nnameserver 2.2.2.2\nnameserver 3.3.3.3\nnameserver 4.4.4.4\n",
         {"1.1.1.1:53", "2.2.2.2:53", "3.3.3.3:53"},
         std::nullopt,
         std::nullopt},
        {"names, scoped and broken addresses skipped, CRLF",
         "nameserver dns.example\r\nnameserver fe80::1%eth0\nnameserver 10.0.0.300\nnameserver 10.0.0.9\r\n",
         {"10.0.0.9:53"},
         std::nullopt,
         std::nullopt},
        {"options, clamped, last wins",
         "options timeout:2 attempts:9 rotate\noptions timeout:0\nnameserver 10.0.0.1",
         {"10.0.0.1:53"},
         1,
         5},
        {"options that do not read",
         "options timeout: attempts:x timeout:3s\n",
         {},
         std::nullopt,
         std::nullopt},
        {"empty", "", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = platform::parse_resolv_conf(c.text);
        EXPECT_EQ(servers(r), c.servers) << c.what;
        EXPECT_EQ(r.timeout_s, c.timeout) << c.what;
        EXPECT_EQ(r.attempts, c.attempts) << c.what;
    }
}

} // namespace
