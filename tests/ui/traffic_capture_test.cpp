// labels: ui e2e
// The program started with "--tab capture" inside a namespace LAN starts the
// traffic monitor at once and counts real traffic: its bytes reach the daily
// store, whose file the program writes when its window closes.
#include "platform/process.h"
#include "support/netns.h"
#include "support/proc.h"
#include "support/xvfb.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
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

    // This run ends through the program's normal exit (not the screenshot
    // run's _Exit), where the leak checker of a sanitizer build reports
    // 112 bytes that Mesa's software GL keeps (the same without the monitor,
    // with "--tab traffic"). The monitor's own runs are leak-checked in its
    // tests, which draw nothing.
    std::size_t sent = 0;
    xvfb::Options o;
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};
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
        for (int i = 0; i < 600 && proc::alive(r.pid); ++i)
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

// Keeps a screenshot for a person to look at when OMBRIX_KEEP_SHOTS names a folder.
void keep(const xvfb::Shot& s, const std::string& name)
{
    if (const char* dir = std::getenv("OMBRIX_KEEP_SHOTS"); dir && s.loaded)
        fs::copy_file(s.dir / "out.png", fs::path(dir) / name, fs::copy_options::overwrite_existing);
}

class CaptureShot : public ::testing::TestWithParam<const char*> {};

// The capture content while traffic flows: the KPI tiles, the chart and the
// cards below them are drawn (the tiles are white on the grey panel).
TEST_P(CaptureShot, CaptureContentWhileTrafficFlows)
{
    testnet::Lan lan(1, 150 + getpid() % 50);
    ASSERT_TRUE(lan.ok()) << lan.error();
    ASSERT_EQ(platform::run({"/usr/sbin/ip", "route", "add", "default", "via", lan.peer_ip(0)}).exit_code, 0);
    ASSERT_GT(lan.spawn_in(0, {"/usr/bin/nc", "-d", "-k", "-l", "-p", "5004"}), 0);
    xvfb::Options o;
    o.args = {"--lang", GetParam(), "--tab", "capture"};
    o.width = 1280;
    o.height = 900;
    o.wait_s = 6;
    o.running = [&](const xvfb::Running& r) {
        for (int i = 0; i < 1200 && proc::alive(r.pid); ++i) {
            tcp_send(lan.peer_ip(0), 5004, 20000);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    auto shot = xvfb::screenshot(o);
    ASSERT_TRUE(shot.started) << shot.error;
    ASSERT_TRUE(shot.loaded) << shot.stderr_text;
    keep(shot, std::string("traffic_capture_") + GetParam() + ".png");
    // A white KPI tile stands on the grey panel below the top bar: some row
    // in the upper third holds a run of white pixels.
    int white_rows = 0;
    for (int y = 60; y < shot.height / 3; ++y) {
        int run = 0, best = 0;
        for (int x = 0; x < shot.width; ++x) {
            const auto p = shot.pixel(x, y);
            run = (p[0] == 255 && p[1] == 255 && p[2] == 255) ? run + 1 : 0;
            best = std::max(best, run);
        }
        if (best > 100) ++white_rows;
    }
    EXPECT_GT(white_rows, 20);
}

INSTANTIATE_TEST_SUITE_P(Languages, CaptureShot, ::testing::Values("en", "de"));

} // namespace
