// The real window under Xvfb: screenshots in both languages, the top bar's
// colours, the segmented tab control, and the screenshot run's failures.
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Px = std::array<std::uint8_t, 4>;

bool is(const Px& p, int r, int g, int b)
{
    return p[0] == r && p[1] == g && p[2] == b;
}

// The horizontal extent [first, last] of pixels of one colour on row y, from x0.
std::pair<int, int> run_of(const xvfb::Shot& s, int y, int r, int g, int b, int x0 = 0)
{
    int first = -1, last = -1;
    for (int x = x0; x < s.width; ++x) {
        if (is(s.pixel(x, y), r, g, b)) {
            if (first < 0) first = x;
            last = x;
        } else if (first >= 0) {
            break;
        }
    }
    return {first, last};
}

// The middle row of the top bar: the tab control's frame is grey there and
// the chosen tab white.
constexpr int BAR_MID = 25;

struct Case {
    const char* lang;
    const char* tab; // nullptr: the default tab
};

class Screenshot : public ::testing::TestWithParam<Case> {};

TEST_P(Screenshot, ExitsZeroWithPngOfTheWindowSize)
{
    xvfb::Options o;
    o.args = {"--lang", GetParam().lang};
    if (GetParam().tab != nullptr) o.args.insert(o.args.end(), {"--tab", GetParam().tab});
    const xvfb::Shot s = xvfb::screenshot(o);
    ASSERT_TRUE(s.started) << s.error;
    EXPECT_EQ(s.exit_code, 0) << s.stderr_text;
    ASSERT_TRUE(s.loaded);
    EXPECT_EQ(s.width, 1000);
    EXPECT_EQ(s.height, 650);
    // Top bar fill in its corners, the central panel's fill below it.
    EXPECT_TRUE(is(s.pixel(3, 3), 236, 236, 238));
    EXPECT_TRUE(is(s.pixel(3, 45), 236, 236, 238));
    EXPECT_TRUE(is(s.pixel(500, 640), 250, 250, 252) || is(s.pixel(995, 400), 250, 250, 252));
    // The tab control: its grey frame, then a white chosen entry.
    const auto grey = run_of(s, BAR_MID, 222, 222, 226);
    EXPECT_GT(grey.first, 100);
    EXPECT_GT(grey.second - grey.first, 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, Screenshot,
                         ::testing::Values(Case{"de", nullptr}, Case{"en", nullptr}, Case{"en", "settings"},
                                           Case{"de", "about"}, Case{"en", "tools"}, Case{"de", "traffic"}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.lang) + "_" + (i.param.tab ? i.param.tab : "scanner");
                         });

TEST(TabControl, ChosenEntryIsWhiteAndFollowsTheTabOption)
{
    auto white_start = [](const char* tab) {
        xvfb::Options o;
        o.args = {"--lang", "en"};
        if (tab != nullptr) o.args.insert(o.args.end(), {"--tab", tab});
        const xvfb::Shot s = xvfb::screenshot(o);
        EXPECT_EQ(s.exit_code, 0) << s.stderr_text;
        const int frame = run_of(s, BAR_MID, 222, 222, 226).first;
        // The first white run after the frame starts is the chosen entry.
        return frame < 0 ? -1 : run_of(s, BAR_MID, 255, 255, 255, frame).first;
    };
    const int overview = white_start("overview");
    const int scanner = white_start(nullptr);
    const int devices = white_start("devices");
    const int capital = white_start("Devices"); // not a tab word: the IP scanner
    ASSERT_GT(overview, 0);
    EXPECT_LT(overview, scanner);
    EXPECT_LT(scanner, devices);
    EXPECT_EQ(capital, scanner);
}

// The last tab, chosen, is whole at every text size in both languages: a white
// entry with the control's grey frame on both sides, on the bar's first or a
// wrapped row (before, the entries kept 120 pt each and were cut at the edge).
struct BarCase {
    const char* lang;
    const char* zoom;
};
class TabBar : public ::testing::TestWithParam<BarCase> {};

TEST_P(TabBar, LastTabIsWholeAtAnyTextSize)
{
    xvfb::Options o;
    o.args = {"--lang", GetParam().lang, "--zoom", GetParam().zoom, "--tab", "about"};
    const xvfb::Shot s = xvfb::screenshot(o);
    ASSERT_TRUE(s.started) << s.error;
    EXPECT_EQ(s.exit_code, 0) << s.stderr_text;
    ASSERT_TRUE(s.loaded);
    auto grey = [&](int x, int y) { return x >= 0 && x < s.width && is(s.pixel(x, y), 222, 222, 226); };
    int widest = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < s.width;) {
            const auto run = run_of(s, y, 255, 255, 255, x);
            if (run.first < 0) break;
            // Edges may be blended by one pixel.
            const bool framed = (grey(run.first - 1, y) || grey(run.first - 2, y)) &&
                                (grey(run.second + 1, y) || grey(run.second + 2, y));
            if (framed) widest = std::max(widest, run.second - run.first + 1);
            x = run.second + 1;
        }
    }
    EXPECT_GT(widest, 30) << "no whole chosen entry in the bar";
}

INSTANTIATE_TEST_SUITE_P(Sizes, TabBar,
                         ::testing::Values(BarCase{"en", "1.12"}, BarCase{"de", "1.12"},
                                           BarCase{"en", "1.25"}, BarCase{"de", "1.25"}, BarCase{"en", "1.6"},
                                           BarCase{"de", "1.6"}),
                         [](const ::testing::TestParamInfo<BarCase>& i) {
                             std::string z = i.param.zoom;
                             z.erase(z.find('.'), 1);
                             return std::string(i.param.lang) + "_" + z;
                         });

TEST(ScreenshotRun, UnwritablePathEndsWithStatusOne)
{
    xvfb::Options o;
    o.args = {"--lang", "en"};
    o.wait_s = 0;
    o.screenshot_path = "/proc/ombrix-cannot-exist/out.png";
    const xvfb::Shot s = xvfb::screenshot(o);
    ASSERT_TRUE(s.started) << s.error;
    EXPECT_EQ(s.exit_code, 1);
    EXPECT_NE(s.stderr_text.find("screenshot"), std::string::npos) << s.stderr_text;
}

} // namespace

namespace {

// Drawing the settings page leaves a saved text size that is no preset alone
// (the nearest preset is only highlighted); --zoom outside 0.5-4 falls back
// to it, so the window still draws.
TEST(SettingsPage, KeepsASavedTextSizeThatIsNoPreset)
{
    for (const char* zoom : {"0.9", "nan", "9"}) {
        xvfb::Options o;
        o.args = {"--lang", "de", "--tab", "settings"};
        if (std::string(zoom) != "0.9") o.args.insert(o.args.end(), {"--zoom", zoom});
        o.prepare = [](const std::filesystem::path& settings) {
            std::ofstream(settings / "text_size") << "0.9";
        };
        std::string saved;
        xvfb::Shot s = xvfb::screenshot(o);
        EXPECT_EQ(s.exit_code, 0) << zoom << ": " << s.stderr_text;
        std::ifstream f(s.settings / "text_size");
        std::getline(f, saved);
        EXPECT_EQ(saved, "0.9") << zoom;
        EXPECT_TRUE(s.loaded && is(s.pixel(3, 3), 236, 236, 238)) << zoom;
    }
}

} // namespace

namespace {

// A screenshot run draws what the window shows without input: a pointer that
// happens to rest on a button with a hover text shows no tooltip in the image.
TEST(ScreenshotRun, IgnoresThePointer)
{
    constexpr int EXPORT_X = 757, EXPORT_Y = 80; // "Export CSV" at zoom 1, window coordinates
    xvfb::Options o;
    o.args = {"--lang", "en", "--zoom", "1"};
    // The pointer rests on the button from before the first frame, and the
    // image is taken after the frames of a few seconds, so a tooltip that
    // followed the pointer would be up by then.
    o.pointer_x = EXPORT_X;
    o.pointer_y = EXPORT_Y;
    o.wait_s = 5;
    const xvfb::Shot s = xvfb::screenshot(o);
    ASSERT_TRUE(s.started) << s.error;
    EXPECT_EQ(s.exit_code, 0) << s.stderr_text;
    ASSERT_TRUE(s.loaded);
    // Below the control row there is only the panel's fill: a tooltip would
    // be a white box there.
    int white = 0;
    for (int y = EXPORT_Y + 15; y < EXPORT_Y + 60; ++y)
        for (int x = 560; x < s.width; ++x) white += is(s.pixel(x, y), 255, 255, 255);
    EXPECT_EQ(white, 0);
    if (HasFailure())
        std::filesystem::copy_file(s.dir / "out.png", xvfb::failure_picture("screenshot-pointer"),
                                   std::filesystem::copy_options::overwrite_existing);
}

} // namespace
