// labels: e2e threads
// Capture on real interfaces inside private network namespaces: a veth leg
// into a small LAN, loopback, and interfaces that vanish or never existed.
#include "platform/process.h"
#include "support/netns.h"
#include "support/run.h"
#include "traffic/bpf.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Frame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t wire = 0;
};

// Reads on its own thread, as the monitor's capture thread does, until stopped
// or the capture fails.
class Reader {
public:
    explicit Reader(traffic::bpf::Bpf bpf) : bpf_(std::move(bpf))
    {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                auto e = bpf_.read([this](std::span<const std::uint8_t> f, std::uint32_t w, double) {
                    std::lock_guard lock(mu_);
                    frames_.push_back({{f.begin(), f.end()}, w});
                });
                if (e) {
                    std::lock_guard lock(mu_);
                    error_ = *e;
                    break;
                }
                ++reads_;
            }
            done_.set_value();
        });
    }
    ~Reader()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<Frame> frames()
    {
        std::lock_guard lock(mu_);
        return frames_;
    }
    std::string error()
    {
        std::lock_guard lock(mu_);
        return error_;
    }
    // Asks the thread to stop and tells whether it ended within `limit`.
    bool stop_within(std::chrono::seconds limit)
    {
        stop_ = true;
        return ended_.wait_for(limit) == std::future_status::ready;
    }
    bool ended_by_itself(std::chrono::seconds limit)
    {
        return ended_.wait_for(limit) == std::future_status::ready;
    }
    // Reads that returned without an error, with frames or without.
    int reads() const { return reads_.load(); }

private:
    traffic::bpf::Bpf bpf_;
    std::mutex mu_;
    std::vector<Frame> frames_;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reads_{0};
    std::promise<void> done_;
    std::future<void> ended_ = done_.get_future();
    std::thread thread_;
};

traffic::bpf::Bpf open_ok(const std::string& iface, bool promiscuous)
{
    auto r = traffic::bpf::Bpf::open_with(iface, promiscuous);
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
    return std::move(std::get<traffic::bpf::Bpf>(r));
}

std::string open_error(const std::string& iface)
{
    auto r = traffic::bpf::Bpf::open_with(iface, false);
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    return "opened";
}

bool is_icmp_echo(const Frame& f, std::uint8_t type)
{
    return f.bytes.size() >= 14 + 20 + 8 && f.bytes[12] == 0x08 && f.bytes[13] == 0x00 &&
           f.bytes[14 + 9] == 1 && f.bytes[14 + 20] == type;
}

template <class Pred> bool wait_for(Pred pred, std::chrono::seconds limit = 60s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string link_details(const std::string& iface)
{
    return testsupport::run({"/usr/sbin/ip", "-d", "link", "show", "dev", iface}).output;
}

int listen_on(std::uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Accepts one connection on the listening socket, sends `amount` bytes and
// closes both.
void serve_once(int s, std::size_t amount)
{
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 20000) == 1) {
        int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        std::string data(amount, 'x');
        std::size_t off = 0;
        while (c >= 0 && off < data.size()) {
            auto n = send(c, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        if (c >= 0) close(c);
    }
    close(s);
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testnet::enter_private_netns()); }
};

TEST_F(Capture, FramesAndWireLengthsOnAVethLegInPromiscuousMode)
{
    testnet::Lan lan(1);
    ASSERT_TRUE(lan.ok()) << lan.error();
    EXPECT_NE(link_details(lan.self_if()).find("promiscuity 0"), std::string::npos);
    auto bpf = open_ok(lan.self_if(), true);
    EXPECT_EQ(bpf.dlt, 1u);
    // The kernel counts our membership on the interface while the capture is open.
    EXPECT_NE(link_details(lan.self_if()).find("promiscuity 1"), std::string::npos);
    {
        Reader reader(std::move(bpf));
        // 100 bytes of ICMP data: 14 + 20 + 8 + 100 = 142 bytes on the wire.
        ASSERT_EQ(testsupport::run(
                      {"/usr/bin/ping", "-c", "3", "-i", "0.2", "-s", "100", "-W", "2", lan.peer_ip(0)})
                      .exit_code,
                  0);
        auto count = [&](std::uint8_t type) {
            auto fs = reader.frames();
            return std::count_if(fs.begin(), fs.end(), [&](const Frame& f) { return is_icmp_echo(f, type); });
        };
        ASSERT_TRUE(wait_for([&] { return count(8) >= 3 && count(0) >= 3; })) << reader.frames().size();
        for (const auto& f : reader.frames())
            if (is_icmp_echo(f, 8) || is_icmp_echo(f, 0)) {
                EXPECT_EQ(f.bytes.size(), 142u);
                EXPECT_EQ(f.wire, 142u);
            }

        // A bulk TCP exchange: every frame arrives whole, whatever its size
        // (veth hands over GSO super-frames larger than the MTU).
        const std::size_t amount = 300000;
        const int listener = listen_on(5001);
        ASSERT_GE(listener, 0);
        std::thread server([&] { serve_once(listener, amount); });
        auto got = lan.exec_in(0, {"/usr/bin/nc", "-d", "-w", "5", lan.self_ip(), "5001"});
        server.join();
        ASSERT_EQ(got.output.size(), amount);
        auto tcp_payload = [&] {
            std::uint64_t n = 0;
            for (const auto& f : reader.frames())
                if (f.bytes.size() > 14 + 20 + 20 && f.bytes[14 + 9] == 6) {
                    const std::size_t header = 14 + 20 + (f.bytes[14 + 20 + 12] >> 4) * 4u;
                    if (f.bytes.size() > header) n += f.bytes.size() - header;
                }
            return n;
        };
        EXPECT_TRUE(wait_for([&] { return tcp_payload() >= amount; })) << tcp_payload();
        for (const auto& f : reader.frames()) EXPECT_EQ(f.bytes.size(), f.wire);
        EXPECT_TRUE(reader.stop_within(60s));
    }
    // Closing the capture ends promiscuous mode.
    EXPECT_NE(link_details(lan.self_if()).find("promiscuity 0"), std::string::npos);
}

TEST_F(Capture, LoopbackShowsEachPacketOnce)
{
    auto bpf = open_ok("lo", false);
    EXPECT_EQ(bpf.dlt, 1u);
    Reader reader(std::move(bpf));
    ASSERT_EQ(testsupport::run({"/usr/bin/ping", "-c", "3", "-i", "0.2", "-W", "2", "127.0.0.1"}).exit_code,
              0);
    auto count = [&](std::uint8_t type) {
        auto fs = reader.frames();
        return std::count_if(fs.begin(), fs.end(), [&](const Frame& f) { return is_icmp_echo(f, type); });
    };
    ASSERT_TRUE(wait_for([&] { return count(0) >= 3; }));
    // Whatever was still in flight has been handed over after a few more reads.
    EXPECT_TRUE(reader.stop_within(60s));
    EXPECT_EQ(count(8), 3);
    EXPECT_EQ(count(0), 3);
}

// A reader that falls behind: the frames that did not fit into the ring are
// counted as dropped, the count is kept across looks (the kernel starts its
// own anew at each), and what was handed over plus what was dropped is every
// frame sent. Frames sent out of the captured interface reach the capture
// before the send returns, so nothing here depends on timing.
TEST_F(Capture, FramesLostToAFullRingAreCountedAndTheCountIsKept)
{
    const std::string a = "vd" + std::to_string(getpid() % 100000) + "a";
    const std::string b = "vd" + std::to_string(getpid() % 100000) + "b";
    ASSERT_EQ(
        testsupport::run({"/usr/sbin/ip", "link", "add", a, "type", "veth", "peer", "name", b}).exit_code, 0);
    testsupport::run({"/usr/sbin/ip", "link", "set", a, "up"});
    testsupport::run({"/usr/sbin/ip", "link", "set", b, "up"});
    const auto ours = [](traffic::bpf::Bpf& bpf) {
        std::uint64_t n = 0;
        // Until two reads in a row hand over nothing: the last block the
        // kernel filled only part of comes with its time-out.
        for (int empty = 0; empty < 2;) {
            std::uint64_t got = 0;
            EXPECT_EQ(bpf.read([&](std::span<const std::uint8_t> f, std::uint32_t, double) {
                if (f.size() >= 14 && (f[12] << 8 | f[13]) == testnet::FLOOD_TYPE) ++got;
            }),
                      std::nullopt);
            empty = got ? 0 : empty + 1;
            n += got;
        }
        return n;
    };
    {
        // Kept up with: nothing dropped.
        auto bpf = open_ok(a, false);
        ASSERT_TRUE(testnet::flood_frames(a, 100));
        EXPECT_EQ(ours(bpf), 100u);
        EXPECT_EQ(bpf.dropped(), 0u);
    }
    auto bpf = open_ok(a, false);
    // Nobody reads while seven times what the ring holds (4 MiB) goes out.
    constexpr std::uint64_t SENT = 20000; // of 1400 bytes
    ASSERT_TRUE(testnet::flood_frames(a, SENT));
    const std::uint64_t lost = bpf.dropped();
    EXPECT_GT(lost, SENT / 2);
    EXPECT_EQ(bpf.dropped(), lost) << "the count since the open, not since the last look";
    const std::uint64_t delivered = ours(bpf);
    EXPECT_GT(delivered, 0u);
    EXPECT_GE(delivered + lost, SENT);
    EXPECT_EQ(bpf.dropped(), lost);
    testsupport::run({"/usr/sbin/ip", "link", "delete", a});
}

TEST_F(Capture, InterfacesThatDoNotExistOrNamesTooLong)
{
    EXPECT_EQ(open_error("nosuch0"), "nosuch0: No such device (os error 19)");
    EXPECT_EQ(open_error(""), ": No such device (os error 19)");
    // A 15-byte interface exists; a longer name beginning with it is refused,
    // never cut down and bound to it.
    ASSERT_EQ(testsupport::run({"/usr/sbin/ip", "link", "add", "abcdefghijklmno", "type", "veth", "peer",
                                "name", "pq" + std::to_string(getpid() % 100000)})
                  .exit_code,
              0);
    testsupport::run({"/usr/sbin/ip", "link", "set", "abcdefghijklmno", "up"});
    EXPECT_EQ(open_error("abcdefghijklmno"), "opened");
    EXPECT_EQ(open_error("abcdefghijklmnopqrst"), "abcdefghijklmnopqrst: No such device (os error 19)");
    EXPECT_NE(open_error(std::string("lo\0junk", 7)), "opened");
    testsupport::run({"/usr/sbin/ip", "link", "delete", "abcdefghijklmno"});
}

TEST_F(Capture, StopIsSeenOnASilentInterfaceAndAVanishedOneEndsTheRun)
{
    const std::string a = "vq" + std::to_string(getpid() % 100000) + "a";
    const std::string b = "vq" + std::to_string(getpid() % 100000) + "b";
    ASSERT_EQ(
        testsupport::run({"/usr/sbin/ip", "link", "add", a, "type", "veth", "peer", "name", b}).exit_code, 0);
    testsupport::run({"/usr/sbin/ip", "link", "set", a, "up"});
    testsupport::run({"/usr/sbin/ip", "link", "set", b, "up"});
    {
        // Nothing (or little) arrives; the read returns on its own and the
        // stop is seen.
        Reader reader(open_ok(a, false));
        EXPECT_TRUE(wait_for([&] { return reader.reads() > 0; }));
        EXPECT_TRUE(reader.stop_within(60s));
        EXPECT_EQ(reader.error(), "");
    }
    {
        Reader reader(open_ok(a, true));
        ASSERT_EQ(testsupport::run({"/usr/sbin/ip", "link", "delete", a}).exit_code, 0);
        EXPECT_TRUE(reader.ended_by_itself(60s));
        EXPECT_EQ(reader.error(), "Network is down (os error 100)");
    }
}

// The child half of the refusal test below: runs only when re-executed by it
// without CAP_NET_RAW.
TEST(CaptureChild, RefusedWithoutCapNetRaw)
{
    if (!getenv("OMBRIX_CAPTURE_CHILD")) GTEST_SKIP() << "run by RefusedWithoutTheCapability";
    EXPECT_FALSE(traffic::bpf::have_access());
    EXPECT_EQ(open_error("lo"), "packet socket: Operation not permitted (os error 1)");
}

TEST_F(Capture, RefusedWithoutTheCapability)
{
    EXPECT_TRUE(traffic::bpf::have_access());
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    auto r = platform::run({"/usr/bin/env", "OMBRIX_CAPTURE_CHILD=1", "/usr/bin/setpriv",
                            "--bounding-set=-net_raw", "--inh-caps=-net_raw", "--", self,
                            "--gtest_filter=CaptureChild.*"},
                           {.deadline = testsupport::CHILD_LIMIT, .capture_stderr = true});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

} // namespace
