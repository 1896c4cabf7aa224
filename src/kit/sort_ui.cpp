#include "base/i18n.h"
#include "kit/sort_ui_draw.h"

#include <imgui_internal.h>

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
    std::string text = label;
    text += arrow(choice, column);
    ImGui::TextUnformatted(text.c_str());
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s",
                          i18n::tr("Klicken zum Sortieren, nochmal: umgekehrt, ein drittes Mal: Standard",
                                   "Click to sort, again: reverse, a third time: default"));
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) choice = click(choice, column);
    }
}

} // namespace sort_ui
