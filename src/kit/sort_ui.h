// Sortable column headers: the sort choice, its click cycle and stable sorting.
// Everything here is header-only and free of the GUI toolkit; drawing the header
// cell is declared in sort_ui_draw.h and lives in the UI library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sort_ui {

struct Choice {
    std::size_t column = 0;
    bool ascending = true;
    bool operator==(const Choice&) const = default;
};
// None: the table's default order.
using Sort = std::optional<Choice>;

// A primary click on `column`: another column (or none) -> this column
// ascending -> descending -> none.
inline Sort click(const Sort& current, std::size_t column)
{
    if (!current || current->column != column) return Choice{column, true};
    if (current->ascending) return Choice{column, false};
    return std::nullopt;
}

// What follows the label in the header: " ▲" / " ▼" on the sorted column.
inline std::string_view arrow(const Sort& current, std::size_t column)
{
    if (!current || current->column != column) return {};
    return current->ascending ? " \u25B2" : " \u25BC";
}

// The choice as one integer for the GUI toolkit's per-window storage (0 is
// none), and back.
inline int encode(const Sort& s)
{
    if (!s || s->column > (1u << 29)) return 0;
    return static_cast<int>(s->column * 2 + (s->ascending ? 1 : 2));
}

inline Sort decode(int v)
{
    if (v <= 0) return std::nullopt;
    auto u = static_cast<std::size_t>(v - 1);
    return Choice{u / 2, u % 2 == 0};
}

// Sorts rows in place by cmp(column, a, b) (negative, zero, positive or a
// std::*_ordering) with a stable sort; descending reverses every comparison,
// so equal rows keep their default order both ways. No choice leaves the rows.
template <class Row, class Cmp> void apply(std::vector<Row>& rows, const Sort& s, Cmp&& cmp)
{
    if (!s) return;
    const std::size_t col = s->column;
    if (s->ascending)
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const Row& a, const Row& b) { return cmp(col, a, b) < 0; });
    else
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const Row& a, const Row& b) { return cmp(col, a, b) > 0; });
}

} // namespace sort_ui
