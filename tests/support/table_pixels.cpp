#include "support/table_pixels.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace table_pixels {

namespace {

bool is(const std::array<std::uint8_t, 4>& p, int r, int g, int b)
{
    return p[0] == r && p[1] == g && p[2] == b;
}

bool ink(const std::array<std::uint8_t, 4>& p)
{
    return p[0] < 200 || p[1] < 200 || p[2] < 200;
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

std::pair<int, int> ink_span(const xvfb::Shot& s, int x0, int x1, int y0, int y1)
{
    std::pair<int, int> span{-1, -1};
    for (int x = std::max(x0, 0); x <= x1 && x < s.width; ++x)
        for (int y = std::max(y0, 0); y <= y1 && y < s.height; ++y)
            if (ink(s.pixel(x, y))) {
                if (span.first < 0) span.first = x;
                span.second = x;
                break;
            }
    return span;
}

bool ends_in_ellipsis(const xvfb::Shot& s, int x0, int x1, int y, int half, int tail)
{
    int top = s.height, bottom = -1, last = -1;
    for (int x = x0; x < x1; ++x)
        for (int yy = y - half; yy <= y + half; ++yy)
            if (ink(s.pixel(x, yy))) {
                top = std::min(top, yy);
                bottom = std::max(bottom, yy);
                last = x;
            }
    if (last < 0) return false;
    for (int x = last - tail; x <= last; ++x)
        for (int yy = top; yy <= bottom; ++yy)
            if (ink(s.pixel(x, yy)) && yy < top + (bottom - top) * 6 / 10) return false;
    return true;
}

bool sideways_scrollbar(const xvfb::Shot& s)
{
    for (int y = 0; y + 6 <= s.height; ++y) {
        int run = 0;
        for (int x = 0; x < s.width; ++x) {
            bool bar = true;
            for (int dy = 0; dy < 6 && bar; ++dy) bar = is(s.pixel(x, y + dy), 208, 208, 213);
            run = bar ? run + 1 : 0;
            if (run >= 60) return true;
        }
    }
    return false;
}

int tiles_down_first_margin(const xvfb::Shot& s)
{
    int left = 0;
    while (left < s.width / 3 && tiles_down(s, left) == 0) ++left;
    if (left >= s.width / 3) return -1;
    return tiles_down(s, left + 8);
}

} // namespace table_pixels
