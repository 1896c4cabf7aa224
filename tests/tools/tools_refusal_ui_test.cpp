// labels: unit
// The tools tab without a window: the reason a value is refused stands beside
// the disabled button when it fits, else on lines of its own wrapped at the
// window's edge, every glyph of it painted inside the window (never cut off
// mid-word at the edge), in both languages.
#include "base/i18n.h"
#include "kit/headless_ui.h"
#include "tools/tools.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The colour the reason is painted in.
constexpr ImU32 REFUSED = IM_COL32(200, 60, 60, 255);

struct Painted {
    std::size_t glyphs = 0; // quads of the reason's colour
    float left = 1e9f, right = 0;
    std::set<int> rows; // distinct glyph tops (text lines)
};

// The reason's glyphs in the draw lists of the last frame.
Painted refused_glyphs()
{
    Painted p;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (int i = 0; i + 3 < list->VtxBuffer.Size; i += 4) {
            const ImDrawVert& v = list->VtxBuffer[i];
            if (v.col != REFUSED) continue;
            ++p.glyphs;
            for (int k = 0; k < 4; ++k) {
                p.left = std::min(p.left, list->VtxBuffer[i + k].pos.x);
                p.right = std::max(p.right, list->VtxBuffer[i + k].pos.x);
            }
            p.rows.insert(static_cast<int>(v.pos.y / ImGui::GetTextLineHeight()));
        }
    }
    return p;
}

std::size_t visible_chars(const std::string& s)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) == 0x80 || c == ' ') continue;
        ++n;
    }
    return n;
}

TEST(ToolsRefusal, ReasonWrapsInsideTheWindow)
{
    const i18n::Lang old = i18n::LANG.load();
    for (const i18n::Lang lang : {i18n::Lang::De, i18n::Lang::En}) {
        i18n::LANG = lang;
        for (const float width : {760.0f, 1200.0f}) {
            headless::Context ui{width, 600, 1.0f};
            tools::Tools t;
            t.fill_defaults("lo");
            t.target = "-oN/tmp/x";
            for (const std::uint8_t tool : {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{3}}) {
                t.tool = tool;
                const std::string why = *t.blocked();
                for (int i = 0; i < 3; ++i) ui.frame([&] { t.ui(); });
                const Painted p = refused_glyphs();
                const std::string where = why + " at " + std::to_string(width);
                // Every glyph painted (quads are opaque glyphs: letters, not blanks).
                EXPECT_EQ(p.glyphs, visible_chars(why)) << where;
                EXPECT_LE(p.right, width - ImGui::GetStyle().WindowPadding.x + 1.0f) << where;
                if (width < 1000.0f) {
                    EXPECT_GE(p.rows.size(), 2u) << where;
                }
            }
        }
    }
    i18n::LANG = old;
}

} // namespace
