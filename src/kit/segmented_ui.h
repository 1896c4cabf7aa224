// The segmented control: a grey rounded frame holding one button per entry;
// the chosen entry's button is white, the others let the grey show through.
#pragma once

#include <imgui.h>

#include <string>
#include <utility>
#include <vector>

namespace segmented_ui {

inline constexpr float MIN_WIDTH = 120.0f; // points
inline constexpr float HEIGHT = 24.0f;
inline constexpr ImU32 FRAME_FILL = IM_COL32(222, 222, 226, 255);
inline constexpr ImU32 CHOSEN_FILL = IM_COL32(255, 255, 255, 255);
inline constexpr ImU32 LABEL = IM_COL32(30, 30, 32, 255);

// Draws the row of entries (labels in list order) with `chosen` highlighted;
// gives the index of the entry clicked in this frame, or -1.
int draw(const std::vector<std::string>& labels, int chosen);

} // namespace segmented_ui

// The control over any value compared by equality: a click sets `current`.
template <class T> void segmented(T& current, const std::vector<std::pair<T, std::string>>& entries)
{
    std::vector<std::string> labels;
    labels.reserve(entries.size());
    int chosen = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        labels.push_back(entries[i].second);
        if (entries[i].first == current) chosen = static_cast<int>(i);
    }
    const int clicked = segmented_ui::draw(labels, chosen);
    if (clicked >= 0) current = entries[static_cast<std::size_t>(clicked)].first;
}
