// labels: ui e2e
// The idle traffic tab ("--tab traffic") in both languages, in a private
// namespace: first with this computer as the source (the hint line centred in
// the grey central panel), then after a click on "Mirror port" and on
// "Router" with the settings panel open. The settings panel is a band as tall
// as its content (fill rgb(250, 250, 252)) with the grey panel still below it.
#include "support/proc.h"
#include "support/xvfb.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Rows of the screen filled with one colour across the middle half.
int rows_of(const xvfb::Image& img, int r, int g, int b)
{
    int rows = 0;
    for (int y = 0; y < img.height; ++y) {
        bool all = true;
        for (int x = img.width / 4; x < img.width * 3 / 4 && all; x += 4) {
            const auto p = img.pixel(x, y);
            all = p[0] == r && p[1] == g && p[2] == b;
        }
        rows += all;
    }
    return rows;
}

// The first row of the screen that is filled with the colour, or -1.
int first_row_of(const xvfb::Image& img, int r, int g, int b)
{
    for (int y = 0; y < img.height; ++y) {
        bool all = true;
        for (int x = img.width / 4; x < img.width * 3 / 4 && all; x += 4) {
            const auto p = img.pixel(x, y);
            all = p[0] == r && p[1] == g && p[2] == b;
        }
        if (all) return y;
    }
    return -1;
}

// Polls the screen until `ok` holds (the program may be slow under load).
xvfb::Image wait_screen(const std::string& display, const std::function<bool(const xvfb::Image&)>& ok)
{
    xvfb::Image img;
    for (int i = 0; i < 600; ++i) {
        img = xvfb::grab_screen(display);
        if (ok(img)) break;
        std::this_thread::sleep_for(100ms);
    }
    return img;
}

void keep(const xvfb::Image& img, const std::string& name)
{
    if (const char* dir = std::getenv("OMBRIX_KEEP_SHOTS")) xvfb::save_png(img, fs::path(dir) / name);
}

class IdleShot : public ::testing::TestWithParam<const char*> {};

TEST_P(IdleShot, IdleTabAndTheSettingsPanelOfEachSource)
{
    const std::string lang = GetParam();
    constexpr int PANEL[3] = {246, 246, 248};
    constexpr int SETTINGS[3] = {250, 250, 252};
    xvfb::Image idle, mirror, router;
    xvfb::Options o;
    o.args = {"--lang", lang, "--tab", "traffic"};
    o.width = 1200;
    o.height = 760;
    o.screenshot = false;
    o.running = [&](const xvfb::Running& r) {
        idle = wait_screen(
            r.display, [&](const xvfb::Image& i) { return rows_of(i, PANEL[0], PANEL[1], PANEL[2]) > 400; });
        // The source labels are the first widgets of the tab's top bar, the
        // row just above the grey panel; the settings panel opens between.
        const int panel_top = first_row_of(idle, PANEL[0], PANEL[1], PANEL[2]);
        int left = 0;
        while (left < idle.width && idle.pixel(left, panel_top + 10)[0] == 0) ++left;
        const int selector_y = panel_top - 32;
        const int mirror_x = left + (lang == "en" ? 143 : 160);
        const int router_x = left + (lang == "en" ? 206 : 224);
        // The settings band takes a few frames to reach its height (the
        // frames in between show it taller or shorter): the screen is read
        // once it shows the laid-out band checked below.
        const int bar = rows_of(idle, SETTINGS[0], SETTINGS[1], SETTINGS[2]);
        const auto laid_out = [&](const xvfb::Image& i) {
            const int settings = rows_of(i, SETTINGS[0], SETTINGS[1], SETTINGS[2]) - bar;
            return first_row_of(i, PANEL[0], PANEL[1], PANEL[2]) > panel_top + 20 && settings > 20 &&
                   settings < 260 &&
                   first_row_of(i, PANEL[0], PANEL[1], PANEL[2]) >
                       first_row_of(i, SETTINGS[0], SETTINGS[1], SETTINGS[2]) &&
                   rows_of(i, PANEL[0], PANEL[1], PANEL[2]) > 250;
        };
        xvfb::click(r.display, mirror_x, selector_y);
        mirror = wait_screen(r.display, laid_out);
        xvfb::click(r.display, router_x, selector_y);
        router = wait_screen(r.display, [&](const xvfb::Image& i) {
            // The router's panel is one row of fields more than the mirror's.
            return laid_out(i) && first_row_of(i, PANEL[0], PANEL[1], PANEL[2]) !=
                                      first_row_of(mirror, PANEL[0], PANEL[1], PANEL[2]);
        });
        xvfb::close_windows(r.display);
        // Until the program has ended (a zombie still answers kill(pid, 0)).
        const auto gone = std::chrono::steady_clock::now() + 60s;
        while (proc::alive(r.pid) && std::chrono::steady_clock::now() < gone)
            std::this_thread::sleep_for(50ms);
    };
    auto shot = xvfb::screenshot(o);
    ASSERT_TRUE(shot.started) << shot.error;
    keep(idle, "traffic_idle_" + lang + ".png");
    keep(mirror, "traffic_idle_mirror_" + lang + ".png");
    keep(router, "traffic_idle_router_" + lang + ".png");

    // Idle, this computer: no settings panel (the top bar has the same
    // fill), the grey panel fills the tab.
    const int bar = rows_of(idle, SETTINGS[0], SETTINGS[1], SETTINGS[2]);
    EXPECT_GT(rows_of(idle, PANEL[0], PANEL[1], PANEL[2]), 400);
    // Mirror port and router: the settings band is as tall as its content,
    // and the grey panel with the hint or the router content stays below it.
    for (const xvfb::Image* img : {&mirror, &router}) {
        const int settings = rows_of(*img, SETTINGS[0], SETTINGS[1], SETTINGS[2]) - bar;
        EXPECT_GT(settings, 20);
        EXPECT_LT(settings, 260);
        EXPECT_GT(first_row_of(*img, PANEL[0], PANEL[1], PANEL[2]),
                  first_row_of(*img, SETTINGS[0], SETTINGS[1], SETTINGS[2]));
        EXPECT_GT(rows_of(*img, PANEL[0], PANEL[1], PANEL[2]), 250);
    }
}

// Without the capture right the access setup panel opens below the top bar:
// a band of its own fill as tall as its heading, explanation and buttons,
// with the grey panel and its hint below. The program runs as root here, so
// the right is taken from the bounding set this test process hands on.
TEST_P(IdleShot, AccessPanelWithoutTheCaptureRight)
{
    ASSERT_EQ(prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0), 0);
    const std::string lang = GetParam();
    constexpr int PANEL[3] = {246, 246, 248};
    constexpr int ACCESS[3] = {255, 244, 214};
    xvfb::Options o;
    o.args = {"--lang", lang, "--tab", "traffic"};
    o.width = 1200;
    o.height = 760;
    const auto shot = xvfb::screenshot(o);
    ASSERT_TRUE(shot.started) << shot.error;
    ASSERT_TRUE(shot.loaded) << shot.stderr_text;
    xvfb::Image img;
    img.width = shot.width;
    img.height = shot.height;
    img.rgba = shot.rgba;
    keep(img, "traffic_access_" + lang + ".png");
    const int band = rows_of(img, ACCESS[0], ACCESS[1], ACCESS[2]);
    EXPECT_GT(band, 40);
    EXPECT_LT(band, 200);
    EXPECT_GT(first_row_of(img, PANEL[0], PANEL[1], PANEL[2]),
              first_row_of(img, ACCESS[0], ACCESS[1], ACCESS[2]));
    EXPECT_GT(rows_of(img, PANEL[0], PANEL[1], PANEL[2]), 250);
}

INSTANTIATE_TEST_SUITE_P(Languages, IdleShot, ::testing::Values("en", "de"));

} // namespace
