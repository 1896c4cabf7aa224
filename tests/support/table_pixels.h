// Shapes the window tests find in a screenshot of the program: the devices
// table's rows and column borders, and the KPI tiles down the first tile's
// margin. Pure functions of the picture.
#pragma once

#include "support/xvfb.h"

#include <utility>
#include <vector>

namespace table_pixels {

// The devices table's rows by their online dots (green or grey) in the first
// 60 columns: each row's first and last pixel row, top to bottom.
std::vector<std::pair<int, int>> dot_rows(const xvfb::Shot& s);

// A table's column borders: every x where the middle of each of `rows` shows
// the border colour rgb(225, 225, 230), left to right.
std::vector<int> column_borders(const xvfb::Shot& s, const std::vector<std::pair<int, int>>& rows);

// Ink (text or symbol pixels on the light backgrounds: any channel below
// 200) in the box x0..x1, y0..y1 (inclusive): its first and last x, or
// (-1, -1) when there is none.
std::pair<int, int> ink_span(const xvfb::Shot& s, int x0, int x1, int y0, int y1);

// Whether the text in a cell (x0..x1, y - half..y + half) ends in an
// ellipsis: the last `tail` pixel columns of its ink lie only in the lower
// part of the line, where the last digit or letter (a "1" with its foot too)
// reaches up to the top.
bool ends_in_ellipsis(const xvfb::Shot& s, int x0, int x1, int y, int half, int tail);

// Whether a sideways scroll bar shows: a filled bar of the scroll bar grab's
// colour rgb(208, 208, 213), at least 60 pixels wide and 6 high (frames and
// borders of that colour are lines of 1 pixel).
bool sideways_scrollbar(const xvfb::Shot& s);

// The KPI tiles one above the other: the white boxes 100 to 250 pixels high
// down a column through the first tile's left margin (8 pixels inside its
// left edge), above the first taller box (a card). -1 when the left third of
// the picture holds no tile.
int tiles_down_first_margin(const xvfb::Shot& s);

} // namespace table_pixels
