// labels: ui
// The settings page in the real window under Xvfb: one click on a number
// field lets the user type (the field's number is selected for typing),
// rather than starting a drag that needs a second click.
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// At zoom 1 in a 1000 × 650 window (window coordinates): the field of
// "Max. parallel threads", the first number field of the page.
constexpr int FIELD_X0 = 190, FIELD_X1 = 308, FIELD_Y0 = 168, FIELD_Y1 = 190;

// Where the window sits on the X screen: the first pixel of the top bar's
// grey along the diagonal.
int window_origin(const xvfb::Image& s)
{
    for (int d = 0; d < std::min(s.width, s.height); ++d) {
        const auto p = s.pixel(d, d);
        if (p[0] == 236 && p[1] == 236 && p[2] == 238) return d;
    }
    return -1;
}

// Whether the field is drawn: its white fill covers most of its box (the
// page around it is grey, and the number takes only a few pixels).
bool field_drawn(const xvfb::Image& s, int origin)
{
    std::size_t white = 0;
    for (int y = FIELD_Y0; y < FIELD_Y1; ++y)
        for (int x = FIELD_X0; x < FIELD_X1; ++x) {
            const auto p = s.pixel(origin + x, origin + y);
            white += p[0] == 255 && p[1] == 255 && p[2] == 255;
        }
    return white > static_cast<std::size_t>((FIELD_X1 - FIELD_X0) * (FIELD_Y1 - FIELD_Y0) / 2);
}

// Pixels of the text selection's fill inside the field.
std::size_t selected_pixels(const xvfb::Image& s, int origin)
{
    std::size_t n = 0;
    for (int y = FIELD_Y0; y < FIELD_Y1; ++y)
        for (int x = FIELD_X0; x < FIELD_X1; ++x) {
            const auto p = s.pixel(origin + x, origin + y);
            n += p[0] == 200 && p[1] == 222 && p[2] == 255;
        }
    return n;
}

TEST(SettingsPage, OneClickOnANumberFieldLetsTheUserType)
{
    xvfb::Image before, after;
    int origin = -1;
    bool shown = false, clicked = false;
    xvfb::Options o;
    o.screenshot = false;
    o.args = {"--lang", "en", "--tab", "settings", "--zoom", "1"};
    o.running = [&](const xvfb::Running& run) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        // The click goes to the field, so it waits for the field itself: the
        // top bar may show a frame before the page below it.
        while (std::chrono::steady_clock::now() < until && !shown) {
            std::this_thread::sleep_for(200ms);
            before = xvfb::grab_screen(run.display);
            if (before.width > 0) origin = window_origin(before);
            shown = origin > 0 && field_drawn(before, origin);
        }
        if (!shown) return;
        clicked =
            xvfb::click(run.display, origin + (FIELD_X0 + FIELD_X1) / 2, origin + (FIELD_Y0 + FIELD_Y1) / 2);
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(200ms);
            after = xvfb::grab_screen(run.display);
            if (selected_pixels(after, origin) > 20) break;
        }
    };
    const xvfb::Shot s = xvfb::screenshot(o);
    ASSERT_TRUE(s.started) << s.error;
    ASSERT_GT(origin, 0) << "the window never showed";
    ASSERT_TRUE(shown) << "the field never showed";
    ASSERT_TRUE(clicked) << "XTest";
    EXPECT_EQ(selected_pixels(before, origin), 0u);
    EXPECT_GT(selected_pixels(after, origin), 20u) << "the field did not take typing after one click";
    if (HasFailure()) xvfb::save_png(after, xvfb::failure_picture("settings-click"));
}

} // namespace
