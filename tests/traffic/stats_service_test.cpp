// labels: unit
#include "traffic/stats.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace ts = traffic::stats;
using traffic::parse::Proto;

TEST(Service, TableColumns)
{
    const Proto tcp(Proto::Tcp), udp(Proto::Udp), icmp(Proto::Other, 1);
    struct Case {
        Proto proto;
        std::uint16_t port;
        const char* want;
    } cases[] = {
        {udp, 443, "QUIC"},      {tcp, 443, "HTTPS"},     {tcp, 123, ""},          {udp, 123, "NTP"},
        {tcp, 1900, ""},         {udp, 1900, "SSDP"},     {tcp, 67, ""},           {udp, 68, "DHCP"},
        {udp, 137, "NetBIOS"},   {tcp, 138, ""},          {tcp, 3478, "STUN"},     {udp, 3479, "STUN"},
        {tcp, 8000, "HTTP-alt"}, {tcp, 8008, "HTTP-alt"}, {udp, 8080, "HTTP-alt"}, {icmp, 443, ""},
        {icmp, 0, ""},           {tcp, 5353, "mDNS"},     {tcp, 8883, "MQTTS"},    {tcp, 65535, ""},
        {tcp, 465, "SMTP"},      {udp, 587, "SMTP"},      {tcp, 5223, "APNs"},     {tcp, 7000, "AirPlay"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ts::service(c.proto, c.port), c.want) << c.proto.text() << " " << c.port;
    // Other protocols are named as what they are, never by a port.
    EXPECT_EQ(ts::service(Proto(Proto::Other, 1), 0x1F40), "") << "ICMP type 31 code 64 is not HTTP-alt";
    EXPECT_EQ(ts::proto_name(tcp), "TCP");
    EXPECT_EQ(ts::proto_name(udp), "UDP");
    EXPECT_EQ(ts::proto_name(icmp), "ICMP");
    EXPECT_EQ(ts::proto_name(Proto::from_ip(58)), "ICMPv6");
    EXPECT_EQ(ts::proto_name(Proto::from_ip(47)), "IP 47");
    EXPECT_EQ(ts::proto_name(Proto::from_ip(0)), "IP 0");
}

namespace {

using Table = std::unordered_map<ts::PortKey, std::string, ts::PortKeyHash>;

std::string dump(const Table& t)
{
    std::vector<std::string> rows;
    for (const auto& [k, v] : t) rows.push_back(k.first.text() + "/" + std::to_string(k.second) + "=" + v);
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (auto& r : rows) out += r + " ";
    return out;
}

} // namespace

TEST(Programs, LsofFieldOutput)
{
    struct Case {
        const char* what;
        std::string out;
        std::string want;
    } cases[] = {
        {"udp listener", "p311\ncmDNSResponder\nPUDP\nn*:5353\n", "Udp/5353=mDNSResponder "},
        {"connection: the local port", "p1\ncsafari\nPTCP\nn192.0.2.20:51234->198.51.100.5:443\n",
         "Tcp/51234=safari "},
        {"ipv6 with zone", "p1\ncd\nPUDP\nn[fe80::1%en0]:5353\n", "Udp/5353=d "},
        {"first process keeps a key", "p1\ncfirst\nPUDP\nn*:53\np2\ncsecond\nPUDP\nn*:53\n", "Udp/53=first "},
        {"name before the command: empty command", "p7\nPTCP\nn*:22\ncsshd\n", "Tcp/22= "},
        {"a new process clears the command", "p1\ncone\np2\nPTCP\nn*:80\n", "Tcp/80= "},
        {"protocol other than UDP is Tcp", "p1\ncx\nPSCTP\nn*:9\n", "Tcp/9=x "},
        {"crlf lines, no final line feed", "p1\r\ncx\r\nPUDP\r\nn*:123", "Udp/123=x "},
        {"unusable names and other fields",
         "p1\ncx\nf5\nPTCP\nn*:*\nn1.2.3.4:99999\nn1.2.3.4:+80\nn:\n\nzzz\n", "Tcp/80=x "},
        {"empty output", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dump(ts::programs_from(c.out)), c.want) << c.what;
}

TEST(Programs, RealLsofSeesOurListener)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::uint16_t port = ntohs(a.sin_port);

    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    auto table = ts::programs();
    close(fd);
    auto it = table.find({Proto(Proto::Tcp), port});
    ASSERT_NE(it, table.end()) << dump(table);
    // lsof may shorten the command name; it is a beginning of ours.
    EXPECT_FALSE(it->second.empty());
    EXPECT_EQ(comm.rfind(it->second, 0), 0u) << it->second << " vs " << comm;
}
