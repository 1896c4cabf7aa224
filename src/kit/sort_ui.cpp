#include "base/i18n.h"
#include "base/text.h"
#include "kit/dashboard_ui.h"
#include "kit/sort_ui_draw.h"
#include "kit/style_ui.h"

#include <imgui_internal.h>

#include <algorithm>
#include <string>

namespace sort_ui {

Sort state(const char* table_id)
{
    return decode(ImGui::GetStateStorage()->GetInt(ImHashStr(table_id), 0));
}

void store(const char* table_id, const Sort& s)
{
    ImGui::GetStateStorage()->SetInt(ImHashStr(table_id), encode(s));
}

void header(const char* label, std::size_t column, Sort& choice)
{
    if (!label || !*label) return;
    // A label wider than what is left of its cell is cut with "…" before
    // its arrow, which stays whole; the whole label is in the hint.
    ImGui::PushFont(style_ui::font(style_ui::Font::Strong));
    const std::string_view tail = arrow(choice, column);
    const float room =
        ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(tail.data(), tail.data() + tail.size()).x;
    std::string text = text::fit(label, std::max(room, 0.0f), [](std::string_view t) {
        return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
    });
    const bool cut = text != label;
    text += tail;
    // A strong label that is a real button: it has an id (the label without
    // its arrow, and the column), takes the click on release over it, and
    // is not clicked through a pop-up or while another widget is dragged.
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::PushID(static_cast<int>(column));
    const bool clicked = ImGui::InvisibleButton(label, ImVec2(std::max(size.x, 1.0f), size.y));
    ImGui::PopID();
    ImGui::GetWindowDrawList()->AddText(at, style_ui::STRONG_TEXT, text.c_str());
    ImGui::PopFont();
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const char* hint = i18n::tr("Klicken zum Sortieren, nochmal: umgekehrt, ein drittes Mal: Standard",
                                    "Click to sort, again: reverse, a third time: default");
        dashboard_ui::tooltip(cut ? std::string(label) + "\n" + hint : std::string(hint));
    }
    if (clicked) choice = click(choice, column);
}

float header_width(const char* label, bool arrow)
{
    ImGui::PushFont(style_ui::font(style_ui::Font::Strong));
    const float w =
        ImGui::CalcTextSize(label).x +
        (arrow ? std::max(ImGui::CalcTextSize(" \u25B2").x, ImGui::CalcTextSize(" \u25BC").x) : 0.0f);
    ImGui::PopFont();
    return w;
}

} // namespace sort_ui
