// The segmented control without a window: a click on an entry sets the value,
// a click on the chosen entry changes nothing.
#include "kit/segmented_ui.h"

#include "kit/style_ui.h"

#include <gtest/gtest.h>

namespace {

// One ImGui frame with the pointer at `pos`, pressed or not; draws the control.
void frame(int& value, ImVec2 pos, bool down)
{
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1000, 300);
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = pos;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    segmented(value, std::vector<std::pair<int, std::string>>{{7, "A"}, {3, "B"}, {5, "C"}});
    ImGui::End();
    ImGui::Render();
}

void click(int& value, ImVec2 pos)
{
    frame(value, pos, false);
    frame(value, pos, true);
    frame(value, pos, false);
}

TEST(Segmented, ClickSetsTheEntrysValue)
{
    ImGui::CreateContext();
    style_ui::build_fonts(1.0f, false);
    // At zoom 1 each entry is 120 points wide after the 2-point frame margin,
    // with 2 points between entries: B spans x 134..254 from the origin at 10.
    int value = 7;
    click(value, ImVec2(200, 20));
    EXPECT_EQ(value, 3);
    click(value, ImVec2(200, 20)); // the chosen one again: nothing changes
    EXPECT_EQ(value, 3);
    click(value, ImVec2(133, 20)); // the gap between A and B belongs to no entry
    EXPECT_EQ(value, 3);
    click(value, ImVec2(300, 20));
    EXPECT_EQ(value, 5);
    click(value, ImVec2(600, 20)); // beyond the control
    EXPECT_EQ(value, 5);
    ImGui::DestroyContext();
}

TEST(Segmented, LayoutShrinksThenWraps)
{
    // Texts 50, 100 and 30 wide, 10 padding each side, minimum 120, gaps 2.
    const std::vector<float> text{50, 100, 30};
    struct Case {
        float avail;
        std::vector<float> widths;
        std::vector<int> row;
    } cases[] = {
        {1000, {120, 120, 120}, {0, 0, 0}}, // room: the minimum holds
        {364, {120, 120, 120}, {0, 0, 0}},  // exactly
        // 294 for the texts' own 70+120+50 = 240 and the 120 more they want
        // (50 + 0 + 70): 54/120 of it each.
        {298, {70 + 22.5f, 120, 50 + 31.5f}, {0, 0, 0}},
        {244, {70, 120, 50}, {0, 0, 0}}, // the texts exactly
        {200, {70, 120, 50}, {0, 0, 1}}, // wrapped
        {100, {70, 120, 50}, {0, 1, 2}}, // a text wider than the room keeps its own row
    };
    for (const auto& c : cases) {
        const auto l = segmented_ui::layout(text, 10, 120, 2, c.avail);
        ASSERT_EQ(l.widths.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(l.widths[i], c.widths[i], 0.01f) << c.avail << " " << i;
        EXPECT_EQ(l.row, c.row) << c.avail;
        EXPECT_EQ(l.rows, c.row.back() + 1) << c.avail;
    }
}

} // namespace
