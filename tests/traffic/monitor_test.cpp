// labels: e2e threads
// The traffic monitor on a real veth leg into a namespace LAN while the test
// makes traffic: this computer's capture and a mirror port, Stop then Start
// at once, an interface that vanishes, start failures and the daily hand-over.
#include "inventory/daily.h"
#include "platform/process.h"
#include "support/netns.h"
#include "support/run.h"
#include "support/temp_home.h"
#include "traffic/bpf.h"
#include "traffic/flow.h"
#include "traffic/monitor.h"

#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

template <class Pred> bool wait_for(Pred pred, std::chrono::seconds limit = 60s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Connects from `local_port` (again while the listener is still starting),
// sends `amount` bytes and closes.
bool tcp_send(const std::string& ip, std::uint16_t port, std::uint16_t local_port, std::size_t amount)
{
    int s = -1;
    const bool connected = wait_for([&] {
        if (s >= 0) close(s);
        s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_port = htons(local_port);
        bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        return connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    });
    bool ok = connected;
    std::string data(amount, 'x');
    std::size_t off = 0;
    while (ok && off < data.size()) {
        auto n = send(s, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            ok = false;
        else
            off += static_cast<std::size_t>(n);
    }
    close(s);
    return ok;
}

// The packets and bytes the run counted for connections from one local port.
std::pair<std::uint64_t, std::uint64_t> flow_of(const traffic::StatsRecord& r, std::uint16_t port)
{
    std::lock_guard lock(r.mutex);
    std::uint64_t packets = 0, bytes = 0;
    for (const auto& [k, f] : r.stats.flows)
        if (k.proto == traffic::parse::Proto(traffic::parse::Proto::Tcp) && k.local_port == port) {
            packets += f.packets;
            bytes += f.bytes[0] + f.bytes[1];
        }
    return {packets, bytes};
}

std::uint64_t packets_of(const traffic::StatsRecord& r)
{
    std::lock_guard lock(r.mutex);
    return r.stats.packets;
}

// Packet sockets open in this network namespace.
int packet_sockets()
{
    std::ifstream in("/proc/net/packet");
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines - 1;
}

// Frames of one TCP connection (by our local port) as a second, independent
// capture on the same interface sees them.
class Reference {
public:
    Reference(const std::string& iface, std::uint16_t port) : port_(port)
    {
        auto opened = traffic::bpf::Bpf::open_with(iface, false);
        if (auto* b = std::get_if<traffic::bpf::Bpf>(&opened)) {
            bpf_ = std::make_unique<traffic::bpf::Bpf>(std::move(*b));
            thread_ = std::thread([this] {
                while (!stop_.load())
                    bpf_->read([this](std::span<const std::uint8_t> f, std::uint32_t, double) {
                        if (f.size() < 14 + 20 + 20 || f[14 + 9] != 6) return;
                        const auto sport = static_cast<std::uint16_t>(f[34] << 8 | f[35]);
                        const auto dport = static_cast<std::uint16_t>(f[36] << 8 | f[37]);
                        if (sport == port_ || dport == port_) ++frames_;
                    });
            });
        }
    }
    ~Reference()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::uint64_t frames() const { return frames_.load(); }

private:
    std::uint16_t port_;
    std::unique_ptr<traffic::bpf::Bpf> bpf_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> frames_{0};
    std::thread thread_;
};

class MonitorLan : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testnet::enter_private_netns());
        ASSERT_TRUE(lan.ok()) << lan.error();
        ASSERT_GT(lan.spawn_in(0, {"/usr/bin/nc", "-d", "-k", "-l", "-p", "5003"}), 0);
        // The leg is the default route, so the monitor takes it as this computer's interface.
        ASSERT_EQ(testsupport::run({"/usr/sbin/ip", "route", "replace", "default", "via", lan.peer_ip(0)})
                      .exit_code,
                  0);
        daily::reset_for_tests();
    }
    void TearDown() override { daily::reset_for_tests(); }

    testsupport::TempHome home;
    testnet::Lan lan{1};
};

TEST_F(MonitorLan, ThisComputerCountsItsTrafficAndStopThenStartCountsOnce)
{
    traffic::Monitor m;
    EXPECT_EQ(m.iface, lan.self_if());
    EXPECT_EQ(m.opts.router_host, lan.peer_ip(0));
    EXPECT_EQ(m.opts.local_net, "10.77.0.0/24");
    m.start();
    ASSERT_TRUE(m.running->load()) << m.error->get().value_or("");
    EXPECT_EQ(m.error->get(), std::nullopt);
    const auto first = m.stats;
    {
        std::lock_guard lock(first->mutex);
        EXPECT_FALSE(first->stats.lan.has_value());
        EXPECT_FALSE(first->stats.macs.empty());
    }
    ASSERT_TRUE(tcp_send(lan.peer_ip(0), 5003, 41001, 50000));
    ASSERT_TRUE(wait_for([&] { return flow_of(*first, 41001).second >= 50000; }))
        << flow_of(*first, 41001).second;
    {
        std::lock_guard lock(first->mutex);
        EXPECT_GE(first->stats.bytes_out, 50000u);
    }

    // Stop, then Start again at once; the old run's workers may still be in a read.
    Reference ref(lan.self_if(), 41002);
    const auto old_flag = m.running;
    m.daily_tick(true);
    m.running->store(false);
    const auto old_packets = packets_of(*first);
    m.start();
    ASSERT_TRUE(m.running->load());
    EXPECT_NE(m.stats, first);
    EXPECT_NE(m.running, old_flag);
    ASSERT_TRUE(tcp_send(lan.peer_ip(0), 5003, 41002, 30000));
    // Every frame of the connection once in the new run, none in the old one.
    // The old run's capture thread has ended once only the reference's and the
    // new run's sockets are left; after that both captures settle on the same
    // count (each may lag the other by a ring block for a moment), which a
    // frame counted twice would never reach.
    EXPECT_TRUE(wait_for([] { return packet_sockets() == 2; }));
    EXPECT_TRUE(wait_for([&] { return ref.frames() > 0 && flow_of(*m.stats, 41002).first == ref.frames(); }))
        << flow_of(*m.stats, 41002).first << " counted, " << ref.frames() << " on the wire";
    EXPECT_EQ(flow_of(*first, 41002).first, 0u);
    EXPECT_EQ(packets_of(*first), old_packets);
    m.running->store(false);
}

TEST_F(MonitorLan, MirrorPortIsPromiscuousAndCountsByTheLocalNetwork)
{
    traffic::Monitor m;
    m.source = traffic::Source::Mirror;
    m.opts.mirror_iface = lan.self_if();
    m.start();
    ASSERT_TRUE(m.running->load()) << m.error->get().value_or("");
    EXPECT_NE(testsupport::run({"/usr/sbin/ip", "-d", "link", "show", "dev", lan.self_if()})
                  .output.find("promiscuity 1"),
              std::string::npos);
    ASSERT_TRUE(tcp_send(lan.peer_ip(0), 5003, 41003, 20000));
    ASSERT_TRUE(wait_for([&] { return flow_of(*m.stats, 41003).second >= 20000; }));
    {
        std::lock_guard lock(m.stats->mutex);
        ASSERT_TRUE(m.stats->stats.lan.has_value());
        // Both ends lie in the local network: both are counted as devices.
        const auto& totals = m.stats->stats.address_totals();
        EXPECT_TRUE(totals.count(traffic::Ip::v4(0x0A4D0001u)));
        EXPECT_TRUE(totals.count(traffic::Ip::v4(0x0A4D000Au)));
    }
    // The daily hand-over files the bytes under the local network.
    m.daily_tick(true);
    const auto sent = daily::with([&](const daily::Store& s) {
        return s.lookup("10.77.0.0/24", daily::day_of(daily::now()), "10.77.0.1");
    });
    EXPECT_GE(sent.first + sent.second, 20000u);
    m.running->store(false);
    EXPECT_TRUE(wait_for([&] {
        return testsupport::run({"/usr/sbin/ip", "-d", "link", "show", "dev", lan.self_if()})
                   .output.find("promiscuity 0") != std::string::npos;
    }));
}

// A capture thread held up (here by the statistics lock, as a long hold by a
// reader would) falls behind, and the kernel drops what its ring cannot take:
// the run's statistics say how many while the run goes on. A run that keeps
// up says none.
TEST_F(MonitorLan, FramesTheKernelDroppedAreCountedInTheRun)
{
    traffic::Monitor m;
    m.start();
    ASSERT_TRUE(m.running->load()) << m.error->get().value_or("");
    ASSERT_TRUE(tcp_send(lan.peer_ip(0), 5003, 41004, 20000));
    ASSERT_TRUE(wait_for([&] { return flow_of(*m.stats, 41004).second >= 20000; }));
    const auto dropped = [&] {
        std::lock_guard lock(m.stats->mutex);
        return m.stats->stats.dropped;
    };
    EXPECT_EQ(dropped(), 0u);
    {
        // The thread takes in at most one ring (4 MiB) before it waits for the
        // lock; seven rings' worth goes out meanwhile.
        std::lock_guard lock(m.stats->mutex);
        ASSERT_TRUE(testnet::flood_frames(lan.self_if(), 20000));
    }
    EXPECT_TRUE(wait_for([&] { return dropped() > 20000 / 2; })) << dropped();
    m.running->store(false);
}

TEST_F(MonitorLan, AVanishedInterfaceEndsTheRunAndTheLastMinuteIsHandedOver)
{
    const std::string a = "vm" + std::to_string(getpid() % 100000) + "a";
    ASSERT_EQ(testsupport::run({"/usr/sbin/ip", "link", "add", a, "type", "veth", "peer", "name",
                                "vm" + std::to_string(getpid() % 100000) + "b"})
                  .exit_code,
              0);
    testsupport::run({"/usr/sbin/ip", "addr", "add", "10.78.0.1/24", "dev", a});
    testsupport::run({"/usr/sbin/ip", "link", "set", a, "up"});
    testsupport::run({"/usr/sbin/ip", "link", "set", "vm" + std::to_string(getpid() % 100000) + "b", "up"});
    // A known neighbour, so pings leave as IP packets rather than ARP requests.
    testsupport::run(
        {"/usr/sbin/ip", "neigh", "replace", "10.78.0.2", "lladdr", "02:00:00:00:00:99", "dev", a});
    traffic::Monitor m;
    m.iface = a;
    m.start();
    ASSERT_TRUE(m.running->load()) << m.error->get().value_or("");
    // Traffic out of the leg (nobody answers) so the run has bytes to hand over.
    testsupport::run({"/usr/bin/ping", "-c", "2", "-i", "0.2", "-W", "1", "10.78.0.2"});
    ASSERT_TRUE(wait_for([&] { return packets_of(*m.stats) > 0; }));
    m.tick(); // the minute's first hand-over
    testsupport::run({"/usr/bin/ping", "-c", "2", "-i", "0.2", "-W", "1", "10.78.0.2"});
    ASSERT_TRUE(wait_for([&] { return packets_of(*m.stats) > 4; }));
    ASSERT_EQ(testsupport::run({"/usr/sbin/ip", "link", "delete", a}).exit_code, 0);
    ASSERT_TRUE(wait_for([&] { return !m.running->load(); }));
    EXPECT_EQ(m.error->get(), std::optional<std::string>("Network is down (os error 100)"));
    // The run ended on its own: the next frame forces the last hand-over,
    // within the minute of the previous one.
    std::uint64_t counted = 0;
    {
        std::lock_guard lock(m.stats->mutex);
        for (const auto& [ip, t] : m.stats->stats.address_totals())
            if (ip == traffic::Ip::v4(0x0A4E0001u)) counted = t.first + t.second;
    }
    m.tick();
    const auto stored = daily::with([&](const daily::Store& s) {
        return s.lookup(traffic::daily_label(traffic::Source::ThisMac, m.opts), daily::day_of(daily::now()),
                        "10.78.0.1");
    });
    EXPECT_GT(counted, 0u);
    EXPECT_EQ(stored.first + stored.second, counted);
}

TEST(Monitor, StartFailuresLeaveTheRunAlone)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    traffic::Monitor m;
    const auto before = m.stats;

    m.source = traffic::Source::Mirror;
    for (const char* net : {"10.0.0.0/33", ""}) {
        m.opts.local_net = net;
        m.start();
        EXPECT_FALSE(m.running->load());
        EXPECT_EQ(m.error->get(), traffic::local_net_message());
        EXPECT_EQ(m.stats, before);
    }

    m.source = traffic::Source::ThisMac; // ignores the local network
    m.iface = "nosuch0";
    m.start();
    EXPECT_FALSE(m.running->load());
    EXPECT_EQ(m.error->get(), std::optional<std::string>("nosuch0: No such device (os error 19)"));
    EXPECT_EQ(m.access, 1); // root may capture; only the interface is wrong

    m.source = traffic::Source::Router;
    m.opts.router_host = "router.lan";
    m.start();
    EXPECT_FALSE(m.running->load());
    EXPECT_EQ(m.error->get(), traffic::router_address_message());
    EXPECT_EQ(m.stats, before);

    // Without flow export an unreadable local network still starts, with
    // every IPv4 address inside; an IPv6 router gets no topology thread.
    m.opts.router_host = " fd00::1 ";
    m.opts.local_net = "nonsense";
    m.start();
    ASSERT_TRUE(m.running->load());
    EXPECT_EQ(m.error->get(), std::nullopt);
    {
        std::lock_guard lock(m.stats->mutex);
        ASSERT_TRUE(m.stats->stats.lan.has_value());
        EXPECT_TRUE(m.stats->stats.lan->contains(traffic::Ip::v4(0x08080808u)));
    }
    // The router poll thread of this run writes into this run's state.
    EXPECT_TRUE(wait_for([&] {
        std::lock_guard lock(m.router->mutex);
        return m.router->state.net_key == "Router fd00::1";
    }));
    // A start while running does nothing, even for another source.
    const auto flag = m.running;
    m.source = traffic::Source::ThisMac;
    m.start();
    EXPECT_EQ(m.running, flag);
    m.running->store(false);

    // Flow export with a bad exporter list or a port taken: the whole start stops.
    m.source = traffic::Source::Router;
    m.opts.router_host = "127.0.0.1";
    m.opts.local_net = "127.0.0.0/8";
    m.opts.router_flows = true;
    m.opts.exporters = "127.0.0.1,exporter";
    m.start();
    EXPECT_FALSE(m.running->load());
    m.opts.exporters = "";
    m.opts.flow_port = 0;
    m.opts.sflow_port = 0;
    m.start();
    EXPECT_TRUE(m.running->load());
    EXPECT_EQ(m.flow_status->get(), traffic::flow::listening_text(0, 0));
    m.running->store(false);
}

TEST(Monitor, DailyHandOverOnceAMinuteUnlessForced)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    daily::reset_for_tests();
    traffic::Monitor m;
    auto t = std::chrono::steady_clock::now();
    m.clock = [&] { return t; };
    auto count = [&] {
        return daily::with([&](const daily::Store& s) {
            return s.lookup(traffic::daily_label(traffic::Source::ThisMac, m.opts),
                            daily::day_of(daily::now()), "10.1.0.1");
        });
    };
    // Nothing counted yet: nothing recorded, but the minute starts.
    m.daily_tick(false);
    ASSERT_TRUE(m.last_daily.has_value());
    auto feed = [&](std::uint64_t bytes) {
        std::lock_guard lock(m.stats->mutex);
        traffic::flow::Record r;
        r.bytes = bytes;
        r.packets = 1;
        r.proto = traffic::parse::Proto(traffic::parse::Proto::Udp);
        r.src = traffic::Ip::v4(0x0A010001u);
        r.dst = traffic::Ip::v4(0x08080808u);
        m.stats->stats.add_flow(r, 1700000000.0);
    };
    m.stats->stats =
        traffic::stats::Stats(std::unordered_set<traffic::Ip, traffic::IpHash>{traffic::Ip::v4(0x0A010001u)});
    feed(1000);
    m.daily_tick(false); // within the minute
    EXPECT_EQ(count(), (daily::Pair{0, 0}));
    m.daily_tick(true);
    EXPECT_EQ(count(), (daily::Pair{0, 1000}));
    feed(500);
    m.daily_tick(false);
    EXPECT_EQ(count(), (daily::Pair{0, 1000}));
    m.daily_tick(true);
    EXPECT_EQ(count(), (daily::Pair{0, 1500}));
    // Unforced, the next hand-over waits a whole minute after the last one.
    feed(200);
    t += std::chrono::seconds(59);
    m.daily_tick(false);
    EXPECT_EQ(count(), (daily::Pair{0, 1500}));
    t += std::chrono::seconds(1);
    m.daily_tick(false);
    EXPECT_EQ(count(), (daily::Pair{0, 1700}));
    daily::reset_for_tests();
}

// A writer that would take the statistics lock again at once first lets an
// announced reader in: the GUI's copy is never starved by a capture flood.
TEST(Monitor, AWriterLetsTheWaitingReaderInBeforeItLocksAgain)
{
    traffic::StatsRecord record;
    std::atomic<bool> reader_has_it{false}, release{false};
    record.mutex.lock(); // the writer's batch
    std::thread reader([&] {
        const traffic::ReaderLock lock(record);
        reader_has_it = true;
        while (!release) std::this_thread::yield();
    });
    while (record.readers.load() == 0) std::this_thread::yield();
    record.mutex.unlock();
    // Returns only once the reader holds the lock (it keeps it until release).
    traffic::let_readers_in(record);
    const bool writer_got_in = record.mutex.try_lock();
    if (writer_got_in) record.mutex.unlock();
    EXPECT_FALSE(writer_got_in);
    release = true;
    reader.join();
    EXPECT_TRUE(reader_has_it.load());
    ASSERT_TRUE(record.mutex.try_lock());
    record.mutex.unlock();
    EXPECT_EQ(record.readers.load(), 0u);
}

} // namespace
