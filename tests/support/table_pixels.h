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

// The KPI tiles one above the other: the white boxes 100 to 250 pixels high
// down a column through the first tile's left margin (8 pixels inside its
// left edge), above the first taller box (a card). -1 when the left third of
// the picture holds no tile.
int tiles_down_first_margin(const xvfb::Shot& s);

} // namespace table_pixels
