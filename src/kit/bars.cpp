#include "kit/bars.h"

#include <algorithm>
#include <cmath>

namespace bars {

BarLayout bar_layout(float width)
{
    BarLayout l;
    l.label_col = std::min(0.38f * width, 190.0f);
    l.bar_room = width - l.label_col - 70.0f;
    l.label_limit = l.label_col - 8.0f;
    l.char_limit = l.label_limit > 0 ? static_cast<std::size_t>(l.label_limit / 7.0f) : 0;
    return l;
}

std::uint64_t bar_max(std::span<const BarRow> rows)
{
    std::uint64_t m = 1;
    for (const auto& r : rows) m = std::max(m, r.value);
    return m;
}

float bar_length(std::uint64_t value, std::uint64_t max, float room)
{
    float len = static_cast<float>(value) / static_cast<float>(std::max<std::uint64_t>(max, 1)) * room;
    return std::max(len, 3.0f);
}

RowsUnder rows_under(float y, std::size_t rows)
{
    if (rows == 0 || !(y >= 0)) return {};
    float kf = std::floor(y / BAR_ROW_HEIGHT);
    auto k = static_cast<std::size_t>(kf);
    std::size_t first = (k > 0 && y == kf * BAR_ROW_HEIGHT) ? k - 1 : k;
    std::size_t last = std::min(k, rows - 1);
    if (first >= rows || first > last) return {};
    return {first, last - first + 1};
}

std::string cut_label(std::string_view text, std::size_t n)
{
    std::size_t pos = 0, chars = 0;
    while (pos < text.size() && chars < n) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
        ++chars;
    }
    return std::string(text.substr(0, pos)) + "\u2026";
}

std::string delta_text(std::optional<std::int64_t> delta)
{
    if (!delta || *delta == 0) return {};
    return *delta > 0 ? "+" + std::to_string(*delta) : std::to_string(*delta);
}

} // namespace bars
