// The data-per-device-per-day card's figures and geometry without drawing:
// segment colours, device names of the chart's addresses, totals, the byte
// scale, the day columns with their labels, the stacked segments and which one
// the pointer hits. The painter is daily_ui.cpp (GUI thread). Lengths are
// logical points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inventory/daily.h"
#include "inventory/watch.h"
#include "overview/overview.h"

namespace daychart {

// Colours of positions 0…6; position 7 (the other devices) is OTHER_GREY.
inline constexpr overview::Rgb DEVICE_COLORS[7] = {{42, 120, 214}, {235, 104, 52},  {27, 175, 122},
                                                   {237, 161, 0},  {232, 123, 164}, {0, 131, 0},
                                                   {98, 80, 214}};
overview::Rgb colour(std::size_t position, std::size_t keys);

// Address text -> display name of the device listing it (the later device wins).
using Names = std::unordered_map<std::string, std::string>;
Names name_map(const watch::Inventory& inventory);
// The mapped name, or the key itself; "other" / "andere" for the last position.
std::string display_name(const daily::Chart& chart, std::size_t position, const Names& names);

// Per position the sum over the days with data.
std::vector<std::uint64_t> totals(const daily::Chart& chart);
// max(largest day total, 1) × 1.1; 1.1 without data.
double ymax(const daily::Chart& chart);

// "07.03." and "07.03.2025" of a day key.
std::string date_short(daily::Day day);
std::string date_long(daily::Day day);
// With 14 days every day is labelled; with 30 the even ones and today.
bool labelled(std::size_t index, std::size_t days, bool thirty);

struct Plot {
    float left = 0, top = 0, right = 0, bottom = 0;
};
// The plot rectangle inside a chart area (area left/top at 0).
Plot plot(float width, float height);

// Column centre and bar width for n days.
float column_x(const Plot& p, std::size_t index, std::size_t days);
float bar_width(const Plot& p, std::size_t days);

struct Segment {
    std::size_t day = 0, position = 0;
    std::uint64_t value = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// The stacked segments of every day with data, in drawing order.
std::vector<Segment> segments(const daily::Chart& chart, const Plot& p, double ymax);
// The last drawn segment whose rectangle widened by 2 (sides) and 0.5 (top,
// bottom) holds the point.
std::optional<std::size_t> hit(std::span<const Segment> segs, float x, float y);

// "42 % of the day": value × 100 / max(day total, 1), half to even.
std::string share_text(std::uint64_t value, std::uint64_t day_total);

} // namespace daychart
