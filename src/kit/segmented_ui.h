// The segmented control: a grey rounded frame holding one button per entry;
// the chosen entry's button is white, the others let the grey show through.
#pragma once

#include "kit/palette.h"

#include <imgui.h>

#include <string>
#include <utility>
#include <vector>

namespace segmented_ui {

inline constexpr float MIN_WIDTH = 120.0f; // points
inline constexpr float HEIGHT = 24.0f;
inline constexpr ImU32 FRAME_FILL = palette::u32(palette::SEGMENT_FRAME);
inline constexpr ImU32 CHOSEN_FILL = palette::u32(palette::WHITE);
inline constexpr ImU32 LABEL = palette::u32(palette::SEGMENT_LABEL);

// Where the entries go inside the frame, for text widths `text_w` (pixels):
// each entry is its text with `pad` on both sides and at least `min_w`, all on
// one row, while that fits `avail`. When it does not, the minimum gives way
// first (every entry keeps its text, the room left shared in proportion to
// what each gave up); when even the texts do not fit, the entries wrap onto
// further rows, so every entry stays whole and reachable.
struct Layout {
    std::vector<float> widths;
    std::vector<int> row; // of each entry, from 0
    int rows = 1;
};
Layout layout(const std::vector<float>& text_w, float pad, float min_w, float gap, float avail);

// The control's height (frame included) for these labels in `avail` pixels
// of width, with the current font.
float height(const std::vector<std::string>& labels, float avail);

// Draws the entries (labels in list order) with `chosen` highlighted, within
// `avail` pixels of width (below zero: the width left on the line); gives the
// index of the entry clicked in this frame, or -1.
int draw(const std::vector<std::string>& labels, int chosen, float avail = -1.0f);

} // namespace segmented_ui

// The control over any value compared by equality: a click sets `current`.
// `avail` as for draw().
template <class T>
void segmented(T& current, const std::vector<std::pair<T, std::string>>& entries, float avail = -1.0f)
{
    std::vector<std::string> labels;
    labels.reserve(entries.size());
    int chosen = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        labels.push_back(entries[i].second);
        if (entries[i].first == current) chosen = static_cast<int>(i);
    }
    const int clicked = segmented_ui::draw(labels, chosen, avail);
    if (clicked >= 0) current = entries[static_cast<std::size_t>(clicked)].first;
}
