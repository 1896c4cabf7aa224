// The application object's rules: --tab words, --zoom, --wait, the screenshot
// timing, the repaint rule and the text size presets.
#include "app/app_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using app::Tab;
using namespace std::chrono_literals;

TEST(TabChoice, WordsAndWhatTheyStart)
{
    struct C {
        std::optional<std::string> word;
        app::TabChoice want;
    };
    const C cases[] = {
        {std::nullopt, {Tab::Scanner, false, false, false}},
        {"overview", {Tab::Overview, false, false, false}},
        {"devices", {Tab::Devices, false, false, false}},
        {"ports", {Tab::Devices, true, false, false}},
        {"traffic", {Tab::Traffic, false, false, false}},
        {"capture", {Tab::Traffic, false, true, false}},
        {"router", {Tab::Traffic, false, true, true}},
        {"tools", {Tab::Tools, false, false, false}},
        {"settings", {Tab::Settings, false, false, false}},
        {"about", {Tab::About, false, false, false}},
        // Exact lower-case words only; there is no word for the scanner.
        {"Ports", {Tab::Scanner, false, false, false}},
        {"scanner", {Tab::Scanner, false, false, false}},
        {"", {Tab::Scanner, false, false, false}},
        {" about", {Tab::Scanner, false, false, false}},
    };
    for (const C& c : cases) EXPECT_EQ(app::tab_choice(c.word), c.want) << c.word.value_or("(none)");
}

TEST(TabBar, OrderAndValues)
{
    const Tab order[] = {Tab::Overview, Tab::Scanner,  Tab::Devices, Tab::Traffic,
                         Tab::Tools,    Tab::Settings, Tab::About};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(app::TAB_BAR[i].tab, order[i]);
    EXPECT_EQ(static_cast<int>(Tab::Traffic), 0);
    EXPECT_EQ(static_cast<int>(Tab::About), 6);
}

TEST(ArgAfter, FirstOccurrenceAndLastArgument)
{
    const std::vector<std::string> args = {"prog", "--tab", "--zoom", "--zoom", "2", "--wait"};
    EXPECT_EQ(app::arg_after(args, "--tab"), "--zoom");  // taken literally
    EXPECT_EQ(app::arg_after(args, "--zoom"), "--zoom"); // only the first counts
    EXPECT_EQ(app::arg_after(args, "--wait"), std::nullopt);
    EXPECT_EQ(app::arg_after(args, "--font"), std::nullopt);
}

TEST(ZoomChoice, NumbersInRangeElseTheSavedSize)
{
    struct C {
        std::optional<std::string> value;
        float want;
    };
    const C cases[] = {
        {"2", 2.0f},    {"0.5", 0.5f},   {"4", 4.0f},     {"1.05", 1.05f},       {"+1.5", 1.5f},
        {"2e0", 2.0f},  {"abc", 1.12f},  {"", 1.12f},     {std::nullopt, 1.12f}, {"nan", 1.12f},
        {"inf", 1.12f}, {"1e39", 1.12f}, {"0.49", 1.12f}, {"4.01", 1.12f},       {"-2", 1.12f},
        {"0x2", 1.12f}, {" 2", 1.12f},   {"2x", 1.12f},
    };
    for (const C& c : cases)
        EXPECT_FLOAT_EQ(app::zoom_choice(c.value, 1.12f), c.want) << c.value.value_or("(none)");
}

TEST(ScreenshotWait, WholeNumbersElseTwo)
{
    EXPECT_EQ(app::screenshot_wait(std::nullopt), 2u);
    EXPECT_EQ(app::screenshot_wait("0"), 0u);
    EXPECT_EQ(app::screenshot_wait("+5"), 5u);
    EXPECT_EQ(app::screenshot_wait("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    for (const char* bad : {"", "+", "-1", "1.5", "18446744073709551616", "x", " 3", "++3"})
        EXPECT_EQ(app::screenshot_wait(std::string(bad)), 2u) << bad;
}

TEST(ScreenshotDue, SixtyFramesAndWholeSecondsOnce)
{
    EXPECT_FALSE(app::screenshot_due(59, 10s, 0, false));
    EXPECT_TRUE(app::screenshot_due(60, 0s, 0, false));
    EXPECT_FALSE(app::screenshot_due(60, 1999ms, 2, false)); // whole seconds: 1
    EXPECT_TRUE(app::screenshot_due(61, 2s, 2, false));
    EXPECT_FALSE(app::screenshot_due(100, 5s, 2, true)); // asked once only
}

TEST(ScreenshotOverdue, ThirtySecondsAfterTheRequest)
{
    EXPECT_FALSE(app::screenshot_overdue(29999ms));
    EXPECT_TRUE(app::screenshot_overdue(30s));
    EXPECT_FALSE(app::screenshot_overdue(-5s)); // a clock step back never ends the run
}

TEST(RepaintRule, WorkFirstThenAutomaticScansElseInput)
{
    EXPECT_EQ(app::repaint_after(true, false, 0), 150ms);
    EXPECT_EQ(app::repaint_after(false, true, 5), 150ms);
    EXPECT_EQ(app::repaint_after(false, false, 5), 1000ms);
    EXPECT_EQ(app::repaint_after(false, false, 0), std::nullopt);
}

TEST(NearestPreset, StrictlyNearerWins)
{
    struct C {
        float z;
        std::size_t want;
    };
    const C cases[] = {{1.05f, 0}, {1.07f, 1}, {1.4f, 2},  {0.9f, 0},  {2.0f, 2},
                       {1.0f, 0},  {1.12f, 1}, {1.25f, 2}, {1.185f, 1}};
    for (const C& c : cases) EXPECT_EQ(app::nearest_preset(c.z), c.want) << c.z;
}

} // namespace

TEST(MapAddress, RangeStartElseThisComputerAskedOnlyThen)
{
    int asked = 0;
    auto local = [&] {
        ++asked;
        return 0x0A000005u;
    };
    EXPECT_EQ(app::map_address(" 192.168.7.1 ", local), 0xC0A80701u);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(app::map_address("192.168.7", local), 0x0A000005u);
    EXPECT_EQ(app::map_address("", local), 0x0A000005u);
    EXPECT_EQ(asked, 2);
}
