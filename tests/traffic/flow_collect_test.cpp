// labels: unit threads
// The collector threads on real sockets, on loopback inside a private network
// namespace: one dual-stack socket per port takes IPv4 and IPv6 exporters,
// senders off the list are refused, the threads end when the flag clears;
// binding the ports (equal ports once, a taken port, both ports 0); the
// socket's batched receive and its receive buffer, the collector taking
// what waits as one batch, and its status line when the system granted less
// buffer than it asked for or dropped datagrams on the socket.
#include "base/i18n.h"
#include "platform/process.h"
#include "support/child.h"
#include "support/flow_build.h"
#include "support/netns.h"
#include "support/run.h"
#include "traffic/flow.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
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

template <typename F> bool wait_for(F done, std::chrono::seconds limit = 60s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// Whether thread `tid` of this process sleeps in a system call other than
// futex (a lock, a join): /proc gives the call's number while the thread is
// blocked, "running" while it runs or may run.
bool asleep_in_call(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long call = -1;
    return in >> call && call >= 0 && call != SYS_futex;
}

// The lines of /proc that list this network namespace's UDP sockets on
// `port` (IPv4 or IPv6), each as its fields.
std::vector<std::vector<std::string>> udp_sockets_on(std::uint16_t port)
{
    std::vector<std::vector<std::string>> out;
    for (const char* table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the header
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::vector<std::string> fields;
            for (std::string field; f >> field;) fields.push_back(field);
            if (fields.size() < 5) continue;
            auto colon = fields[1].rfind(':');
            if (colon == std::string::npos || std::stoul(fields[1].substr(colon + 1), nullptr, 16) != port)
                continue;
            out.push_back(std::move(fields));
        }
    }
    return out;
}

// The bytes waiting in the receive queue of this network namespace's UDP
// socket on `port`, as /proc lists them; 0 when none is listed.
unsigned long queued_on(std::uint16_t port)
{
    unsigned long total = 0;
    for (const auto& f : udp_sockets_on(port)) {
        auto q = f[4].find(':');
        if (q != std::string::npos) total += std::stoul(f[4].substr(q + 1), nullptr, 16);
    }
    return total;
}

// The datagrams the kernel dropped on this network namespace's UDP sockets
// on `port`, as /proc lists them (the last column); 0 when none is listed.
unsigned long dropped_on(std::uint16_t port)
{
    unsigned long total = 0;
    for (const auto& f : udp_sockets_on(port)) total += std::stoul(f.back());
    return total;
}

// A collector as the user nobody, without the right to a receive buffer
// past the system's limit: the buffer the system grants such a socket, a
// line, then the collector's status line after one datagram; "in full"
// alone when the system's limit reaches what the collector asks for.
const testsupport::ChildPart COLLECT_AS_NOBODY("collect-as-nobody", [](const std::vector<std::string>&) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
        return std::string("setuid failed");
    i18n::LANG = i18n::Lang::En;
    auto probe = std::get<platform::UdpSocket>(platform::UdpSocket::open(false));
    const std::size_t granted = probe.ask_receive_buffer(traffic::flow::RECEIVE_BUFFER);
    if (granted >= traffic::flow::RECEIVE_BUFFER) return std::string("in full");
    auto bound = traffic::flow::bind_ports(9996, 0);
    if (auto* error = std::get_if<std::string>(&bound)) return *error;
    traffic::flow::Run run;
    run.running = std::make_shared<std::atomic<bool>>(true);
    auto status = std::make_shared<std::pair<std::mutex, std::string>>();
    run.status = [status](std::string s) {
        std::lock_guard lock(status->first);
        status->second = std::move(s);
    };
    traffic::flow::launch(std::move(std::get<std::vector<platform::UdpSocket>>(bound)),
                          {*platform::IpAddr::parse("127.0.0.1")}, run);
    send_from("127.0.0.1", "127.0.0.1", 9996,
              v5({V5Rec{v4(192, 168, 1, 5), v4(1, 1, 1, 1), 51000, 443, 6, 3, 1500}}));
    wait_for([&] {
        std::lock_guard lock(status->first);
        return !status->second.empty();
    });
    run.running->store(false);
    auto counts = run.counts;
    wait_for([&] { return counts.use_count() == 2; });
    std::lock_guard lock(status->first);
    return std::to_string(granted) + "\n" + status->second;
});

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

TEST_F(FlowCollect, ReceiveBatchTakesWhatWaitsInOneCall)
{
    auto opened = platform::UdpSocket::open_dual(4739);
    ASSERT_TRUE(std::holds_alternative<platform::UdpSocket>(opened));
    auto& socket = std::get<platform::UdpSocket>(opened);
    platform::DatagramBatch batch(8, 100);

    // Ten datagrams waiting: the first call takes eight, the next the rest;
    // one longer than a slot is cut to it.
    for (int i = 0; i < 10; ++i)
        send_from(i % 2 ? "::1" : "127.0.0.1", i % 2 ? "::1" : "127.0.0.1", 4739,
                  Bytes(static_cast<std::size_t>(i == 3 ? 300 : 10 + i), static_cast<std::uint8_t>(i)));
    ASSERT_EQ(socket.receive_batch(batch, 200ms), 8u);
    ASSERT_EQ(batch.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(batch.from(i).ip.text(), i % 2 ? "::1" : "127.0.0.1") << i;
        EXPECT_EQ(batch.data(i).size(), i == 3 ? 100u : 10 + i) << i;
        EXPECT_EQ(batch.data(i).front(), i) << i;
    }
    ASSERT_EQ(socket.receive_batch(batch, 200ms), 2u);
    EXPECT_EQ(batch.data(1).size(), 19u);
    // Nothing waiting: the slice runs out with none.
    EXPECT_EQ(socket.receive_batch(batch, 50ms), 0u);
    EXPECT_EQ(batch.size(), 0u);
    // A call takes what waits and returns: it never goes on waiting for
    // more once it holds a datagram. The datagram lies in the socket's queue
    // before the call (on a busy machine the loopback may hand it over after
    // the send returned), and the call must not be seen asleep in the system
    // with it.
    send_from("127.0.0.1", "127.0.0.1", 4739, Bytes{1, 2, 3});
    ASSERT_TRUE(wait_for([] { return queued_on(4739) > 0; })) << "the datagram never reached the socket";
    const pid_t self = static_cast<pid_t>(::gettid());
    std::atomic<bool> returned{false}, slept_on{false};
    std::thread watch([&] {
        while (!returned.load()) {
            if (asleep_in_call(self)) slept_on = true;
            std::this_thread::yield();
        }
    });
    const std::size_t got = socket.receive_batch(batch, 50ms);
    returned = true;
    watch.join();
    EXPECT_EQ(got, 1u);
    EXPECT_FALSE(slept_on.load()) << "the call went on waiting with a datagram taken";
}

TEST_F(FlowCollect, ReceiveBufferAskedAndWhatTheSystemGives)
{
    auto opened = platform::UdpSocket::open_dual(4740);
    ASSERT_TRUE(std::holds_alternative<platform::UdpSocket>(opened));
    auto& socket = std::get<platform::UdpSocket>(opened);
    EXPECT_EQ(socket.ask_receive_buffer(100000), 100000u);
    // Asking more than the system gives: its most. So it stays for sizes an
    // int does not hold, which cut to an int would ask for nothing (2^32),
    // a little (2^32 + 100,000) or less than nothing (all bits set).
    const std::size_t most = socket.ask_receive_buffer(std::size_t{1} << 30);
    EXPECT_GT(most, 100000u);
    for (const std::size_t huge : {std::size_t{1} << 32, (std::size_t{1} << 32) + 100000, SIZE_MAX})
        EXPECT_EQ(socket.ask_receive_buffer(huge), most) << huge;
}

// A collector thread held in the statistics (the GUI copying them) while
// datagrams queue up: when it is let go, it takes them all in one batch,
// counts them, feeds their records under one lock and writes the status once.
TEST_F(FlowCollect, WaitingDatagramsAreFedAsOneBatch)
{
    auto bound = traffic::flow::bind_ports(2055, 0);
    ASSERT_TRUE(std::holds_alternative<std::vector<platform::UdpSocket>>(bound));
    traffic::flow::Run run;
    run.running = std::make_shared<std::atomic<bool>>(true);
    struct Shared {
        std::mutex stats; // held by the test as the GUI holds the statistics
        std::atomic<int> feeds{0}, statuses{0};
        std::atomic<std::size_t> records{0};
        std::atomic<bool> entered{false};
    };
    auto shared = std::make_shared<Shared>();
    run.feed = [shared](const traffic::flow::Decoded& d, double) {
        shared->entered = true;
        std::lock_guard lock(shared->stats);
        shared->feeds += 1;
        shared->records += d.records.size();
    };
    run.status = [shared](std::string) { shared->statuses += 1; };
    std::unique_lock held(shared->stats);
    ASSERT_EQ(traffic::flow::launch(std::move(std::get<std::vector<platform::UdpSocket>>(bound)),
                                    {*platform::IpAddr::parse("127.0.0.1")}, run),
              1u);

    V5Rec r{v4(192, 168, 1, 5), v4(1, 1, 1, 1), 51000, 443, 6, 3, 1500};
    send_from("127.0.0.1", "127.0.0.1", 2055, v5({r}));
    ASSERT_TRUE(wait_for([&] { return shared->entered.load(); }));
    for (int i = 0; i < 40; ++i) send_from("127.0.0.1", "127.0.0.1", 2055, v5({r, r}));
    held.unlock();
    auto counts = run.counts;
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(counts->mutex);
        return counts->accepted == 41;
    }));
    EXPECT_EQ(shared->records.load(), 81u);
    EXPECT_EQ(shared->feeds.load(), 2);
    EXPECT_EQ(shared->statuses.load(), 2);
    // The collector's socket asked for its receive buffer (the kernel shows
    // twice what it grants), and notes when the system gave less.
    {
        auto probe = std::get<platform::UdpSocket>(platform::UdpSocket::open(false));
        const std::size_t given = probe.ask_receive_buffer(traffic::flow::RECEIVE_BUFFER);
        auto ss = testsupport::run({"/usr/bin/ss", "-Huamn", "sport = :2055"});
        EXPECT_NE(ss.output.find(",rb" + std::to_string(2 * given) + ","), std::string::npos) << ss.output;
        std::lock_guard lock(counts->mutex);
        EXPECT_EQ(counts->buffer_given, given < traffic::flow::RECEIVE_BUFFER ? given : 0u);
    }
    run.running->store(false);
    EXPECT_TRUE(wait_for([&] { return counts.use_count() == 2; })) << counts.use_count();
}

// With the right to (root here), a socket gets the receive buffer it asks
// for even past the system's limit for others (net.core.rmem_max, 212,992
// bytes unless raised), which would otherwise leave a collector a fraction of
// what nfcapd -B asks for on a machine where the limit is lower.
TEST_F(FlowCollect, ReceiveBufferPastTheSystemLimit)
{
    std::ifstream limit_file("/proc/sys/net/core/rmem_max");
    std::size_t limit = 0;
    ASSERT_TRUE(limit_file >> limit);
    const std::size_t asked = std::max(limit + (1u << 20), traffic::flow::RECEIVE_BUFFER);
    auto socket = std::get<platform::UdpSocket>(platform::UdpSocket::open_dual(0));
    EXPECT_EQ(socket.ask_receive_buffer(asked), asked);
}

// A collector whose socket was granted less than it asked for (here the
// system's limit for a user without the right to more) says so in its status
// line, with what it got and what it asked for.
TEST_F(FlowCollect, StatusNamesAReceiveBufferCutByTheSystem)
{
    const std::string out = COLLECT_AS_NOBODY.output();
    if (out == "in full") GTEST_SKIP() << "net.core.rmem_max grants every socket the collector's buffer";
    const auto end = out.find('\n');
    ASSERT_NE(end, std::string::npos) << out;
    const std::size_t granted = std::stoull(out.substr(0, end));
    EXPECT_EQ(out.substr(end + 1), "1 packets accepted (last from 127.0.0.1) · receive buffer only " +
                                       traffic::stats::bytes(granted) + " of " +
                                       traffic::stats::bytes(traffic::flow::RECEIVE_BUFFER) +
                                       " (limited by the system)");
}

// A collector whose thread is held (the GUI holding the statistics) while
// more arrives than its receive buffer holds: the kernel drops the rest on
// the socket, and once the thread goes on its status line names as many
// dropped datagrams as the kernel counted for the socket, in either
// language. Before any drop the line does not speak of drops.
TEST_F(FlowCollect, StatusNamesTheDatagramsTheKernelDropped)
{
    constexpr std::uint16_t PORT = 2055;
    auto bound = traffic::flow::bind_ports(PORT, 0);
    ASSERT_TRUE(std::holds_alternative<std::vector<platform::UdpSocket>>(bound));
    traffic::flow::Run run;
    run.running = std::make_shared<std::atomic<bool>>(true);
    struct Shared {
        std::mutex stats; // held by the test as the GUI holds the statistics
        std::atomic<int> feeds{0};
        std::mutex status_mutex;
        std::string status;
    };
    auto shared = std::make_shared<Shared>();
    run.feed = [shared](const traffic::flow::Decoded&, double) {
        shared->feeds += 1;
        std::lock_guard lock(shared->stats);
    };
    run.status = [shared](std::string s) {
        std::lock_guard lock(shared->status_mutex);
        shared->status = std::move(s);
    };
    auto status = [&] {
        std::lock_guard lock(shared->status_mutex);
        return shared->status;
    };
    i18n::LANG = i18n::Lang::En;
    ASSERT_EQ(traffic::flow::launch(std::move(std::get<std::vector<platform::UdpSocket>>(bound)),
                                    {*platform::IpAddr::parse("127.0.0.1")}, run),
              1u);

    const Bytes one = v5({V5Rec{v4(192, 168, 1, 5), v4(1, 1, 1, 1), 51000, 443, 6, 3, 1500}});
    send_from("127.0.0.1", "127.0.0.1", PORT, one);
    ASSERT_TRUE(wait_for([&] { return !status().empty(); }));
    EXPECT_EQ(status(), "1 packets accepted (last from 127.0.0.1)");

    std::unique_lock held(shared->stats);
    send_from("127.0.0.1", "127.0.0.1", PORT, one);
    ASSERT_TRUE(wait_for([&] { return shared->feeds.load() == 2; }));
    // Datagrams of nearly the largest size fill the buffer in a few hundred;
    // sent until the kernel drops some.
    Bytes big = one;
    big.resize(60000);
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dst.sin_port = htons(PORT);
    for (int i = 0; i < 200 && dropped_on(PORT) < 10; ++i)
        for (int j = 0; j < 64; ++j)
            (void)::sendto(fd, big.data(), big.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&dst),
                           sizeof dst);
    ::close(fd);
    ASSERT_GE(dropped_on(PORT), 10u);
    held.unlock();

    // The kernel's count as it stands once the thread took what waited.
    auto counts = run.counts;
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(counts->mutex);
        return queued_on(PORT) == 0 && counts->lost == dropped_on(PORT);
    })) << status();
    {
        std::lock_guard lock(counts->mutex);
        const unsigned long dropped = dropped_on(PORT);
        const std::string accepted = std::to_string(counts->accepted);
        EXPECT_EQ(status(), accepted + " packets accepted (last from 127.0.0.1) · " +
                                std::to_string(dropped) + " datagrams dropped by the kernel");
        i18n::LANG = i18n::Lang::De;
        EXPECT_EQ(traffic::flow::status_text(*counts),
                  accepted + " Pakete angenommen (zuletzt von 127.0.0.1) · " + std::to_string(dropped) +
                      " Datagramme vom Kernel verworfen");
        i18n::LANG = i18n::Lang::En;
    }
    run.running->store(false);
    EXPECT_TRUE(wait_for([&] { return counts.use_count() == 2; })) << counts.use_count();
}

TEST_F(FlowCollect, BindingPorts)
{
    using Sockets = std::vector<platform::UdpSocket>;
    auto same = traffic::flow::bind_ports(4739, 4739);
    ASSERT_TRUE(std::holds_alternative<Sockets>(same));
    EXPECT_EQ(std::get<Sockets>(same).size(), 1u);
    EXPECT_TRUE(std::get<Sockets>(traffic::flow::bind_ports(0, 0)).empty());
    // The bound socket has its receive buffer before any thread reads it
    // (the kernel shows twice what it grants).
    {
        auto probe = std::get<platform::UdpSocket>(platform::UdpSocket::open(false));
        const std::size_t given = probe.ask_receive_buffer(traffic::flow::RECEIVE_BUFFER);
        auto ss = testsupport::run({"/usr/bin/ss", "-Huamn", "sport = :4739"});
        EXPECT_NE(ss.output.find(",rb" + std::to_string(2 * given) + ","), std::string::npos) << ss.output;
    }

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
