// labels: ui e2e
// The program started with "--tab capture" inside a namespace LAN starts the
// traffic monitor at once and counts real traffic: its bytes reach the daily
// store, whose file the program writes when its window closes or a stop
// signal (SIGTERM, SIGINT) ends it.
#include "platform/process.h"
#include "support/netns.h"
#include "support/proc.h"
#include "support/run.h"
#include "support/xvfb.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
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

// How a run ends: the window's close button, or a stop signal (0: the close
// button). Each way hands the run's bytes to the daily store on the way out.
struct Ending {
    const char* name;
    int signal;
    friend void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }
};

class CaptureEnd : public ::testing::TestWithParam<Ending> {};

TEST_P(CaptureEnd, CaptureTabCountsRealTrafficIntoTheDailyFile)
{
    const Ending end = GetParam();
    testnet::Lan lan(1, 100 + getpid() % 50);
    ASSERT_TRUE(lan.ok()) << lan.error();
    ASSERT_EQ(testsupport::run({"/usr/sbin/ip", "route", "add", "default", "via", lan.peer_ip(0)}).exit_code,
              0);
    ASSERT_GT(lan.spawn_in(0, {"/usr/bin/nc", "-d", "-k", "-l", "-p", "5004"}), 0);

    // This run ends through the program's normal exit (not the screenshot
    // run's _Exit), where the leak checker of a sanitizer build reports
    // 112 bytes that Mesa's software GL keeps (the same without the monitor,
    // with "--tab traffic"). The monitor's own runs are leak-checked in its
    // tests, which draw nothing.
    std::size_t sent = 0;
    bool ended = false;
    xvfb::Options o;
    o.env = {"ASAN_OPTIONS=detect_leaks=0"};
    o.args = {"--lang", "en", "--tab", "capture"};
    o.screenshot = false;
    o.running = [&](const xvfb::Running& r) {
        // The first frame makes the first timed hand-over, the next comes a
        // minute later: traffic sent once the capture socket exists and a
        // frame is on the screen (the grey top bar) reaches the daily file
        // only through the hand-over on the way out. The program may take a
        // while to start under load.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool ready = false;
        while (!ready && std::chrono::steady_clock::now() < until) {
            ready = capturing() && xvfb::grab_screen(r.display).count(236, 236, 238) > 1000;
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(ready);
        // Two seconds of traffic, paced like a transfer.
        for (int i = 0; i < 40; ++i) {
            tcp_send(lan.peer_ip(0), 5004, 25000);
            sent += 25000;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (end.signal != 0)
            EXPECT_EQ(kill(r.pid, end.signal), 0);
        else
            EXPECT_TRUE(xvfb::close_windows(r.display));
        const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (proc::alive(r.pid) && std::chrono::steady_clock::now() < gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ended = !proc::alive(r.pid);
    };
    auto shot = xvfb::screenshot(o);
    ASSERT_TRUE(shot.started) << shot.error;
    // The program ended by itself, before the harness's own signal.
    EXPECT_TRUE(ended);
    // After a stop signal it ends by that signal (the status of a killed run).
    EXPECT_EQ(shot.exit_code, end.signal != 0 ? -1 : 0) << shot.stderr_text;
    ASSERT_TRUE(fs::exists(shot.settings / "daily.tsv"));

    std::ifstream in(shot.settings / "daily.tsv");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::uint64_t tx = 0;
    const std::string net =
        "\t" + lan.self_ip().substr(0, lan.self_ip().rfind('.')) + ".0/24\t" + lan.self_ip() + "\t";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(net);
        if (at == std::string::npos) continue;
        std::istringstream fields(line.substr(at + net.size()));
        std::uint64_t rx = 0;
        fields >> rx >> tx;
    }
    SCOPED_TRACE(text);
    // All of it was sent while capturing, with headers on top; what the ring
    // still held when the run ended (a block is handed over after at most
    // 200 ms) is not counted.
    EXPECT_GE(tx, sent / 4);
    EXPECT_LE(tx, sent * 2);
}

INSTANTIATE_TEST_SUITE_P(Endings, CaptureEnd,
                         ::testing::Values(Ending{"close_button", 0}, Ending{"sigterm", SIGTERM},
                                           Ending{"sigint", SIGINT}),
                         [](const ::testing::TestParamInfo<Ending>& i) { return std::string(i.param.name); });

// Keeps a screen for a person to look at when OMBRIX_KEEP_SHOTS names a folder.
void keep(const xvfb::Image& s, const std::string& name)
{
    if (const char* dir = std::getenv("OMBRIX_KEEP_SHOTS"); dir && s.width > 0)
        xvfb::save_png(s, fs::path(dir) / name);
}

// Rows in the upper third of the window (below the top bar) that hold a run
// of more than 100 white pixels: a white KPI tile on the grey panel. The
// window's top left corner is the first pixel of the top bar's grey along the
// screen's diagonal; 0 when the window is not drawn.
int white_rows(const xvfb::Image& s, int width, int height)
{
    int origin = -1;
    for (int d = 0; d < std::min(s.width, s.height) && origin < 0; ++d) {
        const auto p = s.pixel(d, d);
        if (p[0] == 236 && p[1] == 236 && p[2] == 238) origin = d;
    }
    if (origin < 0) return 0;
    int rows = 0;
    for (int y = 60; y < height / 3; ++y) {
        int run = 0, best = 0;
        for (int x = 0; x < width; ++x) {
            const auto p = s.pixel(origin + x, origin + y);
            run = (p[0] == 255 && p[1] == 255 && p[2] == 255) ? run + 1 : 0;
            best = std::max(best, run);
        }
        if (best > 100) ++rows;
    }
    return rows;
}

class CaptureShot : public ::testing::TestWithParam<const char*> {};

// The capture content while traffic flows: the KPI tiles, the chart and the
// cards below them are drawn (the tiles are white on the grey panel).
TEST_P(CaptureShot, CaptureContentWhileTrafficFlows)
{
    testnet::Lan lan(1, 150 + getpid() % 50);
    ASSERT_TRUE(lan.ok()) << lan.error();
    ASSERT_EQ(testsupport::run({"/usr/sbin/ip", "route", "add", "default", "via", lan.peer_ip(0)}).exit_code,
              0);
    ASSERT_GT(lan.spawn_in(0, {"/usr/bin/nc", "-d", "-k", "-l", "-p", "5004"}), 0);
    xvfb::Options o;
    o.args = {"--lang", GetParam(), "--tab", "capture"};
    o.width = 1280;
    o.height = 900;
    o.screenshot = false;
    xvfb::Image screen;
    // Traffic flows until the window shows the tiles, or the limit passes
    // (the check below then fails on the last screen).
    o.running = [&](const xvfb::Running& r) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < until && proc::alive(r.pid)) {
            tcp_send(lan.peer_ip(0), 5004, 20000);
            screen = xvfb::grab_screen(r.display);
            if (white_rows(screen, o.width, o.height) > 20) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    auto shot = xvfb::screenshot(o);
    ASSERT_TRUE(shot.started) << shot.error;
    ASSERT_GT(screen.width, 0) << shot.stderr_text;
    keep(screen, std::string("traffic_capture_") + GetParam() + ".png");
    EXPECT_GT(white_rows(screen, o.width, o.height), 20);
    if (HasFailure()) xvfb::save_png(screen, xvfb::failure_picture(std::string("capture-") + GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Languages, CaptureShot, ::testing::Values("en", "de"));

} // namespace
