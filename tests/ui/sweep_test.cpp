// Every tab in the real window under Xvfb at 1000 × 650, at the text sizes
// 1.0, 1.12, 1.25 and 1.6, in both languages: the run ends with a picture of
// the window, the chosen tab is a whole entry of the tab bar (so every tab
// can be reached), and nothing is drawn into the window's last columns (a
// control cut off at the right edge would be); the devices tab's list / port
// matrix switch is on screen. Set OMBRIX_SHOT_DIR to keep
// the pictures.
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Case {
    const char* lang;
    const char* zoom;
};

constexpr const char* TABS[] = {"overview", "scanner", "devices",  "ports",
                                "traffic",  "tools",   "settings", "about"};

bool is(const std::array<std::uint8_t, 4>& p, int r, int g, int b)
{
    return p[0] == r && p[1] == g && p[2] == b;
}

// The widest white run with the tab control's grey on both sides in the top
// bar's rows: the chosen entry, whole.
int chosen_entry_width(const xvfb::Shot& s, int bar_bottom)
{
    auto grey = [&](int x, int y) { return x >= 0 && x < s.width && is(s.pixel(x, y), 222, 222, 226); };
    int widest = 0;
    for (int y = 0; y < bar_bottom; ++y) {
        for (int x = 0; x < s.width;) {
            while (x < s.width && !is(s.pixel(x, y), 255, 255, 255)) ++x;
            const int first = x;
            while (x < s.width && is(s.pixel(x, y), 255, 255, 255)) ++x;
            if (first >= s.width) break;
            const int last = x - 1;
            if ((grey(first - 1, y) || grey(first - 2, y)) && (grey(last + 1, y) || grey(last + 2, y)))
                widest = std::max(widest, last - first + 1);
        }
    }
    return widest;
}

// The last row of the top bar: its fill runs down the left edge.
int bar_bottom(const xvfb::Shot& s)
{
    int y = 0;
    while (y < s.height && is(s.pixel(2, y), 236, 236, 238)) ++y;
    return y;
}

class Sweep : public ::testing::TestWithParam<Case> {};

TEST_P(Sweep, EveryTabIsReachableAndNothingRunsOffTheRightEdge)
{
    const Case c = GetParam();
    for (const char* tab : TABS) {
        SCOPED_TRACE(std::string(tab) + " " + c.lang + " " + c.zoom);
        xvfb::Options o;
        o.args = {"--lang", c.lang, "--zoom", c.zoom, "--tab", tab};
        o.wait_s = 1;
        const xvfb::Shot s = xvfb::screenshot(o);
        ASSERT_TRUE(s.started) << s.error;
        EXPECT_EQ(s.exit_code, 0) << s.stderr_text;
        ASSERT_TRUE(s.loaded);
        ASSERT_EQ(s.width, 1000);
        ASSERT_EQ(s.height, 650);
        const int bottom = bar_bottom(s);
        EXPECT_GT(bottom, 30);
        EXPECT_GT(chosen_entry_width(s, bottom), 30) << "the chosen tab is not a whole entry";
        // The window's last three columns below the bar hold only the panel's
        // fill (or a card panel's): what reaches them was cut at the edge.
        int foreign = 0;
        for (int y = bottom + 2; y < s.height; ++y)
            for (int x = s.width - 3; x < s.width; ++x) {
                const auto p = s.pixel(x, y);
                foreign += !(is(p, 250, 250, 252) || is(p, 246, 246, 248));
            }
        EXPECT_EQ(foreign, 0) << "something is drawn into the right edge";
        if (std::string(tab) == "devices") {
            // The list / port matrix switch beside the search field, its
            // chosen half in the selection fill, is on screen (it once ran
            // under the events panel at large text sizes).
            int chosen = 0;
            for (int y = bottom; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x) chosen += is(s.pixel(x, y), 200, 222, 255);
            EXPECT_GT(chosen, 50) << "the list / port matrix switch is hidden";
        }
        const std::string name = std::string("sweep-") + tab + "-" + c.lang + "-" + c.zoom;
        if (const char* dir = std::getenv("OMBRIX_SHOT_DIR"))
            std::filesystem::copy_file(s.dir / "out.png", std::filesystem::path(dir) / (name + ".png"),
                                       std::filesystem::copy_options::overwrite_existing);
        else if (HasFailure())
            std::filesystem::copy_file(s.dir / "out.png", xvfb::failure_picture(name),
                                       std::filesystem::copy_options::overwrite_existing);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Sweep,
                         ::testing::Values(Case{"en", "1.0"}, Case{"de", "1.0"}, Case{"en", "1.12"},
                                           Case{"de", "1.12"}, Case{"en", "1.25"}, Case{"de", "1.25"},
                                           Case{"en", "1.6"}, Case{"de", "1.6"}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string z = i.param.zoom;
                             z.erase(z.find('.'), 1);
                             return std::string(i.param.lang) + "_" + z;
                         });

} // namespace
