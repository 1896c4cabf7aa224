// labels: unit threads
// The collector threads on real sockets, on loopback inside a private network
// namespace: one dual-stack socket per port takes IPv4 and IPv6 exporters,
// senders off the list are refused, the threads end when the flag clears;
// binding the ports (equal ports once, a taken port, both ports 0).
#include "base/i18n.h"
#include "support/flow_build.h"
#include "support/netns.h"
#include "traffic/flow.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace flowbuild;

class FlowCollect : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testnet::enter_private_netns()); }
};

// Sends one datagram from `from` (an address of lo) to `to`:`port`.
void send_from(const char* from, const char* to, std::uint16_t port, const Bytes& b)
{
    bool v6 = std::string(to).find(':') != std::string::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    if (v6) {
        sockaddr_in6 src{}, dst{};
        src.sin6_family = dst.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, from, &src.sin6_addr);
        ::inet_pton(AF_INET6, to, &dst.sin6_addr);
        dst.sin6_port = htons(port);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src), 0);
        ASSERT_GT(
            ::sendto(fd, b.data(), b.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&dst), sizeof dst), 0);
    } else {
        sockaddr_in src{}, dst{};
        src.sin_family = dst.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &src.sin_addr);
        ::inet_pton(AF_INET, to, &dst.sin_addr);
        dst.sin_port = htons(port);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src), 0);
        ASSERT_GT(
            ::sendto(fd, b.data(), b.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&dst), sizeof dst), 0);
    }
    ::close(fd);
}

template <typename F> bool wait_for(F done, std::chrono::seconds limit = 30s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

TEST_F(FlowCollect, DualStackSocketsFeedAndStop)
{
    auto bound = traffic::flow::bind_ports(2055, 6343);
    ASSERT_TRUE(std::holds_alternative<std::vector<platform::UdpSocket>>(bound))
        << std::get<std::string>(bound);
    auto& sockets = std::get<std::vector<platform::UdpSocket>>(bound);
    ASSERT_EQ(sockets.size(), 2u);

    traffic::flow::Run run;
    run.running = std::make_shared<std::atomic<bool>>(true);
    std::mutex stats_mutex;
    traffic::stats::Stats stats =
        traffic::stats::Stats::for_lan(*traffic::stats::Lan::from_cidr("192.168.1.0/24"));
    run.feed = [&](const traffic::flow::Decoded& d, double now) {
        std::lock_guard lock(stats_mutex);
        traffic::flow::feed(stats, d, now);
    };
    auto status = std::make_shared<std::pair<std::mutex, std::string>>();
    run.status = [status](std::string s) {
        std::lock_guard lock(status->first);
        status->second = std::move(s);
    };
    std::vector<platform::IpAddr> exporters = {*platform::IpAddr::parse("127.0.0.1"),
                                               *platform::IpAddr::parse("::1")};
    EXPECT_EQ(traffic::flow::launch(std::move(sockets), exporters, run), 2u);

    V5Rec r{v4(192, 168, 1, 5), v4(1, 1, 1, 1), 51000, 443, 6, 3, 1500};
    send_from("127.0.0.1", "127.0.0.1", 2055, v5({r}));
    send_from("::1", "::1", 2055, v5({r, r}));
    Bytes hdr = eth_ipv4_udp(v4(192, 168, 1, 9), v4(9, 9, 9, 9), 5000, 53, 100);
    send_from("127.0.0.1", "127.0.0.1", 6343,
              sflow(v4(127, 0, 0, 1), {flow_sample(10, {raw_header(114, hdr)})}));
    send_from("127.0.0.2", "127.0.0.1", 6343, v5({r}));

    auto counts = run.counts;
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(counts->mutex);
        return counts->accepted == 3 && counts->refused == 1;
    }));
    {
        std::lock_guard lock(stats_mutex);
        EXPECT_EQ(stats.packets, 3u * 3u + 10u);
        EXPECT_EQ(stats.bytes_out, 3u * 1500u + 1140u);
    }
    {
        std::lock_guard lock(counts->mutex);
        EXPECT_EQ(counts->last_refused->text(), "127.0.0.2");
    }

    run.running->store(false);
    // Both threads let go of the shared records within their 0.5 s receive slice.
    EXPECT_TRUE(wait_for([&] { return counts.use_count() == 2; })) << counts.use_count();
}

TEST_F(FlowCollect, BindingPorts)
{
    using Sockets = std::vector<platform::UdpSocket>;
    auto same = traffic::flow::bind_ports(4739, 4739);
    ASSERT_TRUE(std::holds_alternative<Sockets>(same));
    EXPECT_EQ(std::get<Sockets>(same).size(), 1u);
    EXPECT_TRUE(std::get<Sockets>(traffic::flow::bind_ports(0, 0)).empty());

    // The second port is taken: the start fails with the port and the
    // system's text, and the first socket is closed again.
    auto taken = platform::UdpSocket::open_dual(6343);
    ASSERT_TRUE(std::holds_alternative<platform::UdpSocket>(taken));
    auto failed = traffic::flow::bind_ports(2055, 6343);
    ASSERT_TRUE(std::holds_alternative<std::string>(failed));
    EXPECT_EQ(std::get<std::string>(failed), "UDP 6343: Address already in use");
    EXPECT_TRUE(std::holds_alternative<platform::UdpSocket>(platform::UdpSocket::open_dual(2055)));
    // An IPv4-only socket on the port also keeps the dual-stack one out.
    auto v4only = platform::UdpSocket::open(false, 9995);
    ASSERT_TRUE(std::holds_alternative<platform::UdpSocket>(v4only));
    EXPECT_TRUE(std::holds_alternative<std::string>(traffic::flow::bind_ports(9995, 0)));
}

} // namespace
