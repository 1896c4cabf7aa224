// labels: unit threads
// The tools tab's output pane without input, headless: frames are drawn only
// when something asks for one, as the window does while the pointer rests.
// A job whose whole output arrives at its end, and a job stopped with the
// Stop button, leave every line and the end marker in view, with the
// scrollbar, without another event.
#include "app/app_rules.h"
#include "base/i18n.h"
#include "kit/style_ui.h"
#include "kit/window.h"
#include "support/imgui_probe.h"
#include "tools/tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using probe::Driver;

class ToolsPane : public ::testing::Test {
protected:
    ToolsPane() { i18n::LANG = i18n::Lang::En; }
    ~ToolsPane() override
    {
        tools.stop();
        // The job threads hold the output; wait for them before the next test.
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (tools.jobs->load() > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(10ms);
    }

    // The frames the window would draw with the pointer resting: each one
    // asked for by the frame before (the tab itself, or the application's
    // rule for a running tool), until none is asked for. False when frames
    // were still asked for after a minute.
    bool rest()
    {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (auto due = window::take_frame_request()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_until(*due);
            ui.frame();
        }
        return true;
    }

    // The pane shows its last line: scrolled to the bottom of the text, with
    // a scrollbar once the text is taller than the pane, and the last line
    // drawn inside the visible part.
    void expect_bottom_in_view(const std::string& last)
    {
        ImGuiWindow* pane = Driver::window("tool_output");
        ASSERT_NE(pane, nullptr);
        ASSERT_FALSE(tools.view.rows.empty());
        EXPECT_EQ(tools.view.rows.back(), last);
        const float lh = style_ui::font(style_ui::Font::Mono)->FontSize; // the pane's line height
        const float text_height = static_cast<float>(tools.view.lines) * lh;
        if (text_height > pane->InnerRect.GetHeight()) {
            EXPECT_TRUE(pane->ScrollbarY) << "no scrollbar";
        }
        EXPECT_GE(pane->ContentSize.y, text_height - 1.0f);
        EXPECT_GE(pane->Scroll.y, pane->ScrollMax.y - 1.0f) << "not at the bottom";
        EXPECT_GT(pane->ScrollMax.y, 0.0f);
    }

    tools::Tools tools;
    Driver ui{[this] {
        tools.ui();
        // What the application adds each frame of this tab.
        if (auto after = app::repaint_after(false, tools.running->load(), 0))
            window::request_frame_after(*after);
    }};
};

TEST_F(ToolsPane, OutputArrivingAtTheEndShowsWithoutInput)
{
    ui.frame();
    (void)window::take_frame_request();
    // Quiet at first, then a whole report at once, then the end: the way a
    // long nmap -sV ends.
    tools.run_input("sh", {"-c", "sleep 0.4; seq 1 300"});
    ui.frame();
    ASSERT_TRUE(rest());
    ASSERT_FALSE(tools.running->load());
    EXPECT_EQ(tools.view.lines, 303u); // header, 300 lines, blank line, marker
    expect_bottom_in_view("— done —");
}

TEST_F(ToolsPane, StoppedJobShowsItsEndMarkerWithoutInput)
{
    ui.frame();
    (void)window::take_frame_request();
    tools.run_input("sh", {"-c", "seq 1 200; sleep 60"});
    ui.frame();
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (tools.output->text().find("\n200\n") == std::string::npos &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    // The buttons row lies in the top band right of the tool list.
    const auto stop = ui.find(Driver::id("##headless", "■ Stop###stop"), ImRect(190, 0, 1200, 200));
    ASSERT_TRUE(stop);
    ui.click(*stop);
    EXPECT_FALSE(tools.running->load());
    ASSERT_TRUE(rest());
    EXPECT_TRUE(tools.output->text().ends_with("\n— done —\n"));
    expect_bottom_in_view("— done —");
}

} // namespace
