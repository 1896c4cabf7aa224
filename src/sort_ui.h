// Sortable column headers: the sort choice, its click cycle and stable sorting.
// Drawing the header cell needs the GUI toolkit and is declared in sort_ui_draw.h,
// so engine code can include this header without it.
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
Sort click(const Sort& current, std::size_t column);

// The header text of a column: the label, then " ▲" / " ▼" when it is the
// sorted column, nothing otherwise.
std::string_view arrow(const Sort& current, std::size_t column);

// The choice as one integer for the GUI toolkit's per-window storage (0 is
// none), and back. A value that no choice gives reads as none.
int encode(const Sort& s);
Sort decode(int v);

// Sorts rows in place by cmp(column, a, b) (negative, zero, positive or a
// std::*_ordering) with a stable sort; descending reverses every comparison,
// so equal rows keep their default order both ways. No choice leaves the rows.
template <class Row, class Cmp>
void apply(std::vector<Row>& rows, const Sort& s, Cmp&& cmp)
{
    if (!s) return;
    const std::size_t col = s->column;
    if (s->ascending)
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return cmp(col, a, b) < 0; });
    else
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return cmp(col, a, b) > 0; });
}

} // namespace sort_ui
