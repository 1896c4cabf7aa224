#include "kit/segmented_ui.h"

#include "kit/style_ui.h"

#include <algorithm>

namespace segmented_ui {

using style_ui::pt;

int draw(const std::vector<std::string>& labels, int chosen)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    const float margin = pt(2.0f);
    const float gap = pt(2.0f);
    const float h = std::max(pt(HEIGHT), ImGui::GetFontSize() + style.FramePadding.y * 2.0f);
    std::vector<float> widths;
    float total = 0.0f;
    for (const std::string& l : labels) {
        const float w =
            std::max(pt(MIN_WIDTH), ImGui::CalcTextSize(l.c_str()).x + style.FramePadding.x * 2.0f);
        widths.push_back(w);
        total += w;
    }
    if (!labels.empty()) total += gap * static_cast<float>(labels.size() - 1);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 frame_max(origin.x + total + margin * 2.0f, origin.y + h + margin * 2.0f);
    dl->AddRectFilled(origin, frame_max, FRAME_FILL, pt(7.0f));

    int clicked = -1;
    float x = origin.x + margin;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const ImVec2 a(x, origin.y + margin);
        const ImVec2 b(x + widths[i], a.y + h);
        ImGui::SetCursorScreenPos(a);
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::InvisibleButton("seg", ImVec2(widths[i], h))) clicked = static_cast<int>(i);
        ImGui::PopID();
        if (static_cast<int>(i) == chosen) dl->AddRectFilled(a, b, CHOSEN_FILL, pt(5.0f));
        const ImVec2 ts = ImGui::CalcTextSize(labels[i].c_str());
        dl->AddText(ImVec2(a.x + (widths[i] - ts.x) * 0.5f, a.y + (h - ts.y) * 0.5f), LABEL,
                    labels[i].c_str());
        x += widths[i] + gap;
    }
    // Leave the cursor after the whole frame, as one item.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(frame_max.x - origin.x, frame_max.y - origin.y));
    return clicked;
}

} // namespace segmented_ui
