// labels: ui e2e
// The program started with "--tab capture" inside a namespace LAN starts the
// traffic monitor at once and counts real traffic: its bytes reach the daily
// store, whose file the program writes when its window closes.
#include "platform/process.h"
#include "support/netns.h"
#include "support/xvfb.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

void tcp_send(const std::string& ip, std::uint16_t port, std::size_t amount)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string data(amount, 'x');
        send(s, data.data(), data.size(), MSG_NOSIGNAL);
    }
    close(s);
}

// Running and not yet a zombie waiting to be reaped.
bool alive(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Whether a packet socket is open in this network namespace (only the
// program under test opens one here).
bool capturing()
{
    std::ifstream in("/proc/net/packet");
    std::string header, line;
    std::getline(in, header);
    return static_cast<bool>(std::getline(in, line));
}

TEST(TrafficTab, CaptureTabCountsRealTraffic)
{
    testnet::Lan lan(1, 100 + getpid() % 50);
    ASSERT_TRUE(lan.ok()) << lan.error();
    ASSERT_EQ(platform::run({"/usr/sbin/ip", "route", "add", "default", "via", lan.peer_ip(0)}).exit_code, 0);
    ASSERT_GT(lan.spawn_in(0, {"/usr/bin/nc", "-d", "-k", "-l", "-p", "5004"}), 0);

    std::size_t sent = 0;
    xvfb::Options o;
    o.args = {"--lang", "en", "--tab", "capture"};
    o.screenshot = false;
    // Traffic for a while, then the window is closed as its close button
    // would; the program hands the run's bytes to the daily store on the way out.
    o.running = [&](const xvfb::Running& r) {
        // The program may take a while to start under load: traffic goes on
        // until its capture socket exists, and twenty rounds beyond.
        int after = 0;
        for (int i = 0; i < 1200 && after < 20; ++i) {
            if (capturing()) ++after;
            tcp_send(lan.peer_ip(0), 5004, 10000);
            sent += 10000;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(after, 20);
        EXPECT_TRUE(xvfb::close_windows(r.display));
        for (int i = 0; i < 600 && alive(r.pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    auto shot = xvfb::screenshot(o);
    ASSERT_TRUE(shot.started) << shot.error;
    EXPECT_EQ(shot.exit_code, 0) << shot.stderr_text;
    ASSERT_TRUE(fs::exists(shot.settings / "daily.tsv"));

    std::ifstream in(shot.settings / "daily.tsv");
    std::uint64_t tx = 0;
    const std::string net =
        "\t" + lan.self_ip().substr(0, lan.self_ip().rfind('.')) + ".0/24\t" + lan.self_ip() + "\t";
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(net);
        if (at == std::string::npos) continue;
        std::istringstream fields(line.substr(at + net.size()));
        std::uint64_t rx = 0;
        fields >> rx >> tx;
    }
    // Some of what was sent fell before the capture began or after it ended.
    EXPECT_GT(tx, 10000u);
    EXPECT_LE(tx, sent * 2);
}

} // namespace
