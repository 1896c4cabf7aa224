// The sortable header cell without a window: a strong label (the bold face,
// so wider than the body text) that takes clicks as a button and cycles the
// choice ascending, descending, none; an empty label is no header at all.
#include "kit/headless_ui.h"
#include "kit/sort_ui_draw.h"
#include "kit/style_ui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

namespace {

struct Header : ::testing::Test {
    headless::Context ui{600, 300, 1.0f};
    sort_ui::Sort choice;
    ImVec2 min, max;
    bool drawn = false;

    void frame(const char* label, ImVec2 mouse, bool down)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ui.frame([&] {
            const ImGuiID before = ImGui::GetItemID();
            sort_ui::header(label, 2, choice);
            drawn = ImGui::GetItemID() != before;
            min = ImGui::GetItemRectMin();
            max = ImGui::GetItemRectMax();
        });
    }
    void click(const char* label, ImVec2 at)
    {
        frame(label, at, false);
        frame(label, at, true);
        frame(label, at, false);
    }
};

TEST_F(Header, StrongLabelWhoseClicksCycleTheChoice)
{
    frame("Address", ImVec2(-100, -100), false);
    ASSERT_TRUE(drawn);
    const float body = style_ui::font(style_ui::Font::Body)->CalcTextSizeA(13.5f, 1e9f, 0, "Address").x;
    const float strong = style_ui::font(style_ui::Font::Strong)->CalcTextSizeA(13.5f, 1e9f, 0, "Address").x;
    EXPECT_GT(strong, body);
    EXPECT_NEAR(max.x - min.x, strong, 0.5f);

    const ImVec2 mid((min.x + max.x) / 2, (min.y + max.y) / 2);
    const sort_ui::Sort expected[] = {sort_ui::Choice{2, true}, sort_ui::Choice{2, false}, std::nullopt,
                                      sort_ui::Choice{2, true}};
    for (const auto& e : expected) {
        click("Address", mid);
        EXPECT_EQ(choice, e);
    }
    // A press that starts elsewhere and is released over the label is no click.
    frame("Address", ImVec2(max.x + 50, mid.y), true);
    frame("Address", mid, true);
    frame("Address", mid, false);
    EXPECT_EQ(choice, (sort_ui::Choice{2, true}));
}

TEST_F(Header, EmptyLabelDrawsNothingAndTakesNoClick)
{
    choice = sort_ui::Choice{2, true};
    click("", ImVec2(20, 15));
    EXPECT_FALSE(drawn);
    EXPECT_EQ(choice, (sort_ui::Choice{2, true}));
}

// The header's hint at text size 1.6 in a window narrower than its one line:
// it wraps and stays inside the window.
TEST(HeaderHint, WrapsInsideANarrowWindowAtLargeText)
{
    headless::Context ui(420, 300, 1.6f);
    sort_ui::Sort choice;
    ImVec2 at;
    for (int i = 0; i < 3; ++i) {
        ImGui::GetIO().MousePos = ImVec2(at.x + 4, at.y + 4);
        ui.frame([&] {
            at = ImGui::GetCursorScreenPos();
            sort_ui::header("Name", 0, choice);
        });
    }
    const ImGuiWindow* tip = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) tip = w;
    ASSERT_NE(tip, nullptr);
    EXPECT_GE(tip->Pos.x, 0.0f);
    EXPECT_LE(tip->Pos.x + tip->Size.x, 420.0f);
}

} // namespace
