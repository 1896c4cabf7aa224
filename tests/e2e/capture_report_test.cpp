// labels: e2e threads
// The --capture report of the built program on a veth leg into a namespace
// LAN while the test makes traffic there: pings, TCP exchanges with a
// listener and DNS queries answered by dnsmasq; reports held up while a
// flood overflows their rings (on the leg and on loopback), and one held up
// while frames come in at a low rate.
#include "platform/process.h"
#include "support/netns.h"
#include "support/run.h"
#include "test_paths.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

platform::RunResult report(std::vector<std::string> args)
{
    args.insert(args.begin(), {OMBRIX_BINARY, "--lang", "en", "--capture"});
    return platform::run(args, {.deadline = testsupport::CHILD_LIMIT});
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const auto& l : lines)
        if (l.starts_with(prefix)) return true;
    return false;
}

// Connects to ip:port, sends `amount` bytes and closes; false when refused.
bool tcp_send(const std::string& ip, std::uint16_t port, std::size_t amount)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    const bool connected = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (connected) {
        std::string data(amount, 'x');
        std::size_t off = 0;
        while (off < data.size()) {
            auto n = send(s, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
    }
    close(s);
    return connected;
}

// Our child processes that hold a packet socket bound to `iface` (the
// socket shows in /proc/net/packet once it is bound).
std::vector<pid_t> capturing_children(const std::string& iface)
{
    const unsigned index = if_nametoindex(iface.c_str());
    std::set<std::string> sockets;
    std::ifstream table("/proc/net/packet");
    std::string line;
    std::getline(table, line); // sk RefCnt Type Proto Iface R Rmem User Inode
    while (std::getline(table, line)) {
        std::istringstream row(line);
        std::string sk, refs, type, proto, r, rmem, user, inode;
        unsigned ifindex = 0;
        if (row >> sk >> refs >> type >> proto >> ifindex >> r >> rmem >> user >> inode && ifindex == index)
            sockets.insert("socket:[" + inode + "]");
    }
    std::vector<pid_t> found;
    if (sockets.empty()) return found;
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = proc.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(proc.path() / "status");
        bool ours = false;
        for (std::string l; std::getline(status, l);)
            if (l.starts_with("PPid:")) ours = std::stol(l.substr(5)) == getpid();
        if (!ours) continue;
        for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", ec))
            if (sockets.count(std::filesystem::read_symlink(fd.path(), ec).string())) {
                found.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
    }
    return found;
}

// One of them; 0 while there is none.
pid_t capturing_child(const std::string& iface)
{
    const auto found = capturing_children(iface);
    return found.empty() ? 0 : found.front();
}

template <class Pred> bool wait_for(Pred pred)
{
    const auto end = std::chrono::steady_clock::now() + testsupport::CHILD_LIMIT;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The state letter of a process ('T' when stopped), or 0.
char state_of(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() ? all[close + 2] : '\0';
}

class CaptureReport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testnet::enter_private_netns()); }
};

TEST_F(CaptureReport, LinesWithAndWithoutALocalNetworkWhileTrafficFlows)
{
    testnet::Lan lan(1);
    ASSERT_TRUE(lan.ok()) << lan.error();
    const std::string peer = lan.peer_ip(0);
    ASSERT_GT(lan.spawn_in(0, {"/usr/sbin/dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                               "--bind-interfaces", "--listen-address=" + peer,
                               "--address=/peer.test/" + peer, "--user=root", "--pid-file="}),
              0);
    ASSERT_GT(lan.spawn_in(0, {"/usr/bin/nc", "-d", "-k", "-l", "-p", "5002"}), 0);
    const auto dig = [&] {
        return testsupport::run({"/usr/bin/dig", "@" + peer, "peer.test", "+short", "+tries=1", "+time=1"})
                   .output.find(peer) != std::string::npos;
    };
    // Both peers answer before any report starts.
    ASSERT_TRUE(wait_for([&] { return dig() && tcp_send(peer, 5002, 1); }));
    // The default route makes the leg the default interface of `--capture` alone.
    ASSERT_EQ(testsupport::run({"/usr/sbin/ip", "route", "add", "default", "via", peer}).exit_code, 0);

    // Four reports at once on the leg, 10 s each: without and with a local
    // network, "--capture" alone and unreadable seconds.
    std::vector<std::vector<std::string>> runs = {
        {lan.self_if(), "10"}, {lan.self_if(), "+10", "10.77.0.0/24"}, {}, {lan.self_if(), "abc"}};
    std::vector<platform::RunResult> results(runs.size());
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] {
            results[i] = report(runs[i]);
            ++done;
        });
    // Each report counts its time from the opening of its capture: traffic made
    // once all four capture, and answered, comes in while each one runs.
    const bool capturing =
        wait_for(
            [&] { return capturing_children(lan.self_if()).size() == runs.size() || done.load() > 0; }) &&
        done.load() == 0;
    bool answered = false, in_time = false;
    if (capturing) {
        const bool pinged = testsupport::run({"/usr/bin/ping", "-c", "1", "-W", "5", peer}).exit_code == 0;
        answered = pinged && dig() && tcp_send(peer, 5002, 20000);
        in_time = done.load() == 0;
    }
    // More of it until every report has ended.
    while (done.load() < static_cast<int>(runs.size())) {
        testsupport::run({"/usr/bin/ping", "-c", "1", "-W", "1", peer});
        dig();
        tcp_send(peer, 5002, 20000);
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(capturing) << "the reports did not all capture";
    ASSERT_TRUE(answered) << "the peers did not answer";
    ASSERT_TRUE(in_time) << "a report ended before the traffic was answered";

    const std::regex first(
        R"(interface (\S+?)( \(promiscuous\))?, link type 1, frames (\d+), decoded packets (\d+))");
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(results[i].output);
        const auto lines = lines_of(results[i].output);
        ASSERT_GE(lines.size(), 5u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[0], m, first));
        EXPECT_EQ(m[1], lan.self_if());
        EXPECT_EQ(m[2].matched, i == 1);
        EXPECT_GT(std::stoull(m[3]), 0u);
        EXPECT_GT(std::stoull(m[4]), 0u);
        EXPECT_EQ(has_line(lines, "devices seen: "), i == 1);
        EXPECT_TRUE(has_line(lines, "dns lookups (1): [\"peer.test\u00d7"));
        EXPECT_TRUE(has_line(lines, "received "));
        if (i == 1) {
            // Both IPv4 hosts, and the link-local IPv6 addresses of the legs
            // (inside by definition) as far as they spoke.
            ASSERT_TRUE(has_line(lines, "devices seen: "));
            EXPECT_GE(std::stoul(lines[1].substr(14)), 2u) << lines[1];
            // Names learned per client and address are not in this count.
            EXPECT_TRUE(has_line(lines, "names learned: 0"));
        } else {
            EXPECT_TRUE(has_line(lines, "names learned: 1"));
            // The TCP exchanges are the largest flows, named by the DNS answer.
            EXPECT_TRUE(has_line(lines, "  Tcp " + peer + ":5002 (peer.test) in "));
        }
        EXPECT_FALSE(has_line(lines, "read error"));
    }
}

// A --capture report of 15 s on `iface`, run from a thread, whose process is
// stopped (SIGSTOP) as soon as it holds its capture, so it cannot read until
// finish() lets it go on.
class StoppedReport {
public:
    explicit StoppedReport(const std::string& iface)
        : run_([this, iface] {
              result_ = report({iface, "15"});
          })
    {
        wait_for([&] { return (pid_ = capturing_child(iface)) != 0; });
        stopped_ = pid_ > 0 && kill(pid_, SIGSTOP) == 0 && wait_for([&] { return state_of(pid_) == 'T'; });
    }
    ~StoppedReport() { finish(); }
    StoppedReport(const StoppedReport&) = delete;
    StoppedReport& operator=(const StoppedReport&) = delete;

    bool stopped() const { return stopped_; }
    // Lets the report go on and gives its output once it has ended.
    const std::string& finish()
    {
        if (run_.joinable()) {
            if (pid_ > 0) kill(pid_, SIGCONT);
            run_.join();
        }
        return result_.output;
    }

private:
    platform::RunResult result_;
    pid_t pid_ = 0;
    bool stopped_ = false;
    std::thread run_;
};

// The frame count of a report's first line, and its drop line's count and
// share when it has one.
struct Counts {
    std::uint64_t frames = 0;
    std::optional<std::uint64_t> dropped;
    std::string share;
};

Counts counts_of(const std::string& output)
{
    const auto lines = lines_of(output);
    Counts c;
    std::smatch m;
    const std::regex first(R"(interface \S+, link type 1, frames (\d+), decoded packets \d+)");
    EXPECT_TRUE(!lines.empty() && std::regex_match(lines[0], m, first));
    if (m.ready() && !m.empty()) c.frames = std::stoull(m[1]);
    const std::regex lost(
        R"(frames dropped by the kernel \(capture buffer full\): (\d+) \((\d+\.\d\d) %\), counted in no other figure)");
    if (lines.size() >= 2 && std::regex_match(lines[1], m, lost)) {
        c.dropped = std::stoull(m[1]);
        c.share = m[2];
    }
    return c;
}

// Reports that cannot read (stopped right after they opened their captures)
// while far more than their rings hold goes out: the kernel drops the rest,
// and each report says how many once it runs again. On loopback, where the
// capture sees each frame once though the kernel passes it twice, frames and
// drops together are never more than were sent.
TEST_F(CaptureReport, FramesTheKernelDroppedAreReported)
{
    testnet::Lan lan(0);
    ASSERT_TRUE(lan.ok()) << lan.error();
    const std::vector<std::string> ifaces = {lan.self_if(), "lo"};
    std::vector<std::unique_ptr<StoppedReport>> reports;
    for (const auto& iface : ifaces) reports.push_back(std::make_unique<StoppedReport>(iface));
    // Seven times what a ring holds (4 MiB); frames sent out of an interface
    // reach its captures before each send returns.
    constexpr std::uint64_t SENT = 20000;
    for (std::size_t i = 0; i < ifaces.size(); ++i) {
        SCOPED_TRACE(ifaces[i]);
        ASSERT_TRUE(reports[i]->stopped()) << reports[i]->finish();
        ASSERT_TRUE(testnet::flood_frames(ifaces[i], SENT));
    }
    for (std::size_t i = 0; i < ifaces.size(); ++i) {
        const auto& output = reports[i]->finish();
        SCOPED_TRACE(output);
        const auto c = counts_of(output);
        ASSERT_TRUE(c.dropped.has_value());
        EXPECT_GT(*c.dropped, SENT / 2);
        if (ifaces[i] == "lo")
            EXPECT_LE(c.frames + *c.dropped, SENT) << "loopback: each frame counted once";
        else
            EXPECT_GE(c.frames + *c.dropped, SENT) << "every frame sent was read or dropped";
        char share[32];
        std::snprintf(share, sizeof share, "%.2f",
                      100.0 * static_cast<double>(*c.dropped) / static_cast<double>(c.frames + *c.dropped));
        EXPECT_EQ(c.share, share);
    }
}

// A report held up for 2.5 s (2,500 small frames at 1,000 a second go out
// while it is stopped) loses none of them: at a low rate the ring lasts far
// longer than that.
TEST_F(CaptureReport, AStallAtALowRateLosesNothing)
{
    testnet::Lan lan(0);
    ASSERT_TRUE(lan.ok()) << lan.error();
    StoppedReport stalled(lan.self_if());
    ASSERT_TRUE(stalled.stopped()) << stalled.finish();
    constexpr std::uint64_t SENT = 2500;
    ASSERT_TRUE(testnet::flood_frames(lan.self_if(), SENT, 100, 1000));
    const auto& output = stalled.finish();
    SCOPED_TRACE(output);
    const auto c = counts_of(output);
    EXPECT_FALSE(c.dropped.has_value());
    EXPECT_GE(c.frames, SENT);
}

TEST_F(CaptureReport, ZeroSecondsPrintsAtOnceAndFailuresPrintOneLine)
{
    testnet::Lan lan(0);
    ASSERT_TRUE(lan.ok()) << lan.error();
    EXPECT_EQ(report({lan.self_if(), "0"}).output, "interface " + lan.self_if() +
                                                       ", link type 1, frames 0, decoded packets 0\n"
                                                       "received 0 B sent 0 B, connections 0\n"
                                                       "dns lookups (0): []\n"
                                                       "names learned: 0\n");
    EXPECT_EQ(report({lan.self_if(), "0", "10.77.0.0/24"}).output,
              "interface " + lan.self_if() +
                  " (promiscuous), link type 1, frames 0, decoded packets 0\n"
                  "devices seen: 0\n"
                  "received 0 B sent 0 B, connections 0\n"
                  "dns lookups (0): []\n"
                  "names learned: 0\n");
    // A local network that does not read: an ordinary capture.
    EXPECT_EQ(report({lan.self_if(), "0", "10.77.0.0/33"}).output.find("promiscuous"), std::string::npos);
    EXPECT_EQ(report({"nosuch0", "0"}).output, "error: nosuch0: No such device (os error 19)\n");

    // Without the capture capability.
    auto r = testsupport::run({"/usr/bin/setpriv", "--bounding-set=-net_raw", "--inh-caps=-net_raw", "--",
                               OMBRIX_BINARY, "--capture", lan.self_if(), "0"});
    EXPECT_EQ(r.output, "error: packet socket: Operation not permitted (os error 1)\n");
}

} // namespace
