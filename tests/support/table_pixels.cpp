#include "support/table_pixels.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace table_pixels {

namespace {

bool is(const std::array<std::uint8_t, 4>& p, int r, int g, int b)
{
    return p[0] == r && p[1] == g && p[2] == b;
}

int tiles_down(const xvfb::Shot& s, int x)
{
    int tiles = 0;
    for (int y = 0; y < s.height;) {
        while (y < s.height && !is(s.pixel(x, y), 255, 255, 255)) ++y;
        const int first = y;
        while (y < s.height && is(s.pixel(x, y), 255, 255, 255)) ++y;
        const int h = y - first;
        if (h > 250) break;
        tiles += h >= 100;
    }
    return tiles;
}

} // namespace

std::vector<std::pair<int, int>> dot_rows(const xvfb::Shot& s)
{
    std::vector<std::pair<int, int>> rows;
    for (int y = 0; y < s.height; ++y) {
        bool dot = false;
        for (int x = 0; x < 60 && !dot; ++x)
            dot = is(s.pixel(x, y), 60, 170, 70) || is(s.pixel(x, y), 170, 170, 175);
        if (!dot) continue;
        if (rows.empty() || y > rows.back().second + 1)
            rows.emplace_back(y, y);
        else
            rows.back().second = y;
    }
    return rows;
}

std::vector<int> column_borders(const xvfb::Shot& s, const std::vector<std::pair<int, int>>& rows)
{
    std::vector<int> borders;
    for (int x = 0; x < s.width; ++x) {
        bool line = !rows.empty();
        for (std::size_t r = 0; r < rows.size() && line; ++r)
            line = is(s.pixel(x, (rows[r].first + rows[r].second) / 2), 225, 225, 230);
        if (line && (borders.empty() || x > borders.back() + 1)) borders.push_back(x);
    }
    return borders;
}

int tiles_down_first_margin(const xvfb::Shot& s)
{
    int left = 0;
    while (left < s.width / 3 && tiles_down(s, left) == 0) ++left;
    if (left >= s.width / 3) return -1;
    return tiles_down(s, left + 8);
}

} // namespace table_pixels
