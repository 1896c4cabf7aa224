#include "sort_ui.h"

namespace sort_ui {

Sort click(const Sort& current, std::size_t column)
{
    if (!current || current->column != column) return Choice{column, true};
    if (current->ascending) return Choice{column, false};
    return std::nullopt;
}

std::string_view arrow(const Sort& current, std::size_t column)
{
    if (!current || current->column != column) return {};
    return current->ascending ? " \u25B2" : " \u25BC";
}

int encode(const Sort& s)
{
    if (!s || s->column > (1u << 29)) return 0;
    return static_cast<int>(s->column * 2 + (s->ascending ? 1 : 2));
}

Sort decode(int v)
{
    if (v <= 0) return std::nullopt;
    auto u = static_cast<std::size_t>(v - 1);
    return Choice{u / 2, u % 2 == 0};
}

} // namespace sort_ui
