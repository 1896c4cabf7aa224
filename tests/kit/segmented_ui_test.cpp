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

} // namespace
