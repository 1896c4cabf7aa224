// The sortable header cell without a window: a strong label (the bold face,
// so wider than the body text) that takes clicks as a button and cycles the
// choice ascending, descending, none; an empty label is no header at all.
#include "kit/headless_ui.h"
#include "kit/sort_ui_draw.h"
#include "kit/style_ui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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

// A header in a cell narrower than its label and arrow: the label is cut
// with "…" before the arrow, which stays whole, and the whole stays inside
// the cell; a label that fits is drawn whole. Cell widths from the widths
// of the label alone (w) and with the arrow (a), in pixels.
TEST(HeaderCell, ACutLabelLeavesRoomForItsArrow)
{
    headless::Context ui(600, 300, 1.0f);
    struct Case {
        float w, a; // the cell: w × label alone + a × label with arrow
        bool sorted, cut;
    };
    for (const Case& c : {
             Case{0, 1, true, false}, // label and arrow just fit
             Case{0, 1.2f, true, false},
             Case{1, 0, false, false}, // no arrow: the label just fits
             Case{1, 0, true, true},   // room for the label alone: it yields to the arrow
             Case{0, 0.8f, true, true},
             Case{0.8f, 0, false, true},
             Case{0.6f, 0, true, true},
         }) {
        for (const std::size_t column : {std::size_t{0}, std::size_t{2}}) {
            // Sorted by this column, or by another one (its arrow is not here).
            sort_ui::Sort choice = sort_ui::Choice{c.sorted ? column : column + 1, false};
            float whole = 0, cell = 0, right = 0;
            ImVec2 min, max;
            for (int i = 0; i < 2; ++i)
                ui.frame([&] {
                    whole = sort_ui::header_width("Address", c.sorted);
                    cell = std::ceil(c.w * sort_ui::header_width("Address", false) +
                                     c.a * sort_ui::header_width("Address", true));
                    ImGui::BeginChild("cell", ImVec2(cell, 40)); // no border: no padding
                    right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
                    sort_ui::header("Address", column, choice);
                    min = ImGui::GetItemRectMin();
                    max = ImGui::GetItemRectMax();
                    ImGui::EndChild();
                });
            const std::string at = std::to_string(cell) + (c.sorted ? " sorted" : "");
            EXPECT_LE(max.x, right + 0.5f) << at << ": past the cell";
            if (c.cut)
                EXPECT_LT(max.x - min.x, whole - 0.5f) << at << ": not cut";
            else
                EXPECT_NEAR(max.x - min.x, whole, 0.5f) << at << ": not whole";
        }
    }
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
