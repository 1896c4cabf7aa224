// The scanner tab sweeping a LAN of network namespaces: the program's first
// automatic scan (watch.conf auto_minutes=1) sweeps the /24 of its own address
// on the default route, and the table shows the rows as they arrive.
#include "platform/process.h"
#include "support/netns.h"
#include "support/run.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int DOT_DOWN[] = {200, 60, 60};
constexpr int DOT_ALIVE[] = {60, 170, 70};

TEST(ScannerTab, ShowsTheRowsOfASweepOfANamespaceLan)
{
    testnet::Lan lan(2, 100 + getpid() % 50);
    ASSERT_TRUE(lan.ok()) << lan.error();
    // The program's own address is the source of the default route: 10.S.0.1.
    const auto r = testsupport::run({"/usr/sbin/ip", "route", "add", "default", "via", lan.peer_ip(0)});
    ASSERT_EQ(r.exit_code, 0);

    xvfb::Image screen;
    bool merged = false;
    std::string devices;
    std::string files;
    xvfb::Options o;
    o.screenshot = false;
    o.args = {"--lang", "en"};
    o.prepare = [](const fs::path& settings) {
        std::ofstream(settings / "watch.conf") << "auto_minutes=1\nnotify=0\n";
        // Short waits: the silent addresses of the /24 cost one ping time-out each.
        std::ofstream(settings / "scan_ports") << "22,80";
    };
    o.running = [&](const xvfb::Running& run) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until && !fs::exists(run.settings / "history.tsv"))
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        merged = fs::exists(run.settings / "history.tsv");
        for (const auto& e : fs::directory_iterator(run.settings))
            files += e.path().filename().string() + " ";
        std::ifstream f(run.settings / "devices.tsv");
        devices.assign(std::istreambuf_iterator<char>(f), {});
        // The table shows the rows on a later repaint: look until both kinds
        // of dot are there, or the limit passes (the checks below then fail).
        const auto shown = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            screen = xvfb::grab_screen(run.display);
            if (screen.count(DOT_ALIVE[0], DOT_ALIVE[1], DOT_ALIVE[2]) > 20 &&
                screen.count(DOT_DOWN[0], DOT_DOWN[1], DOT_DOWN[2]) > 20)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < shown);
    };
    const xvfb::Shot s = xvfb::screenshot(o);
    ASSERT_TRUE(s.started) << s.error;
    EXPECT_TRUE(merged) << "the sweep never finished; files: " << files << "; stderr: " << s.stderr_text;
    // The program saw both peers with their MACs.
    EXPECT_NE(devices.find(lan.peer_mac(0)), std::string::npos) << devices;
    EXPECT_NE(devices.find(lan.peer_mac(1)), std::string::npos) << devices;
    // The table: green dots for the answering hosts, red for the silent
    // addresses between them (.2 to .9 are in view, sorted by address).
    ASSERT_GT(screen.width, 0);
    if (HasFailure()) xvfb::save_png(screen, xvfb::failure_picture("scan-lan"));
    EXPECT_GT(screen.count(DOT_ALIVE[0], DOT_ALIVE[1], DOT_ALIVE[2]), 20u);
    EXPECT_GT(screen.count(DOT_DOWN[0], DOT_DOWN[1], DOT_DOWN[2]), 20u);
}

} // namespace
