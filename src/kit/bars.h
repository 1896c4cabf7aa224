// The bar list's rows and geometry, without any drawing: what
// dashboard_ui::bars_fmt paints and the tests measure. Lengths are logical points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bars {

// One row of a bar list: what the caller counted and how it names it.
struct BarRow {
    std::string label;
    std::uint64_t value = 0;
    std::string detail;
};

inline constexpr float BAR_ROW_HEIGHT = 22.0f;

struct BarLayout {
    float label_col = 0;        // L
    float bar_room = 0;         // B (negative on narrow areas)
    float label_limit = 0;      // L - 8: widest label drawn whole
    std::size_t char_limit = 0; // characters kept of a cut label
};
BarLayout bar_layout(float width);

// The largest value of the rows, at least 1.
std::uint64_t bar_max(std::span<const BarRow> rows);

// max(value / max * room, 3), in 32-bit floats.
float bar_length(std::uint64_t value, std::uint64_t max, float room);

// The rows whose band [22i, 22i + 22] holds y (relative to the list's top):
// none, one, or two on a border. The last of them is the hovered row.
struct RowsUnder {
    std::size_t first = 0, count = 0;
};
RowsUnder rows_under(float y, std::size_t rows);

// The first n characters (not bytes) of a UTF-8 text followed by "…".
std::string cut_label(std::string_view text, std::size_t n);

// A KPI's change text: "+3", "-2"; empty for none or 0.
std::string delta_text(std::optional<std::int64_t> delta);

} // namespace bars
