// The small painters that both traffic views share: the KPI tile, the byte
// rate text and the two-line rate chart (received and sent), with the pure
// geometry of the chart beside them so tables can test it without a window.
// GUI thread only; nothing is kept between frames. Lengths are logical points
// (`dashboard_ui::pt`), relative to the chart area's top-left corner.
//
//   [SECTION] texts
//   [SECTION] colours
//   [SECTION] rate chart geometry
//   [SECTION] KPI tile geometry
//   [SECTION] painters
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace traffic::ui {

// [SECTION] texts

// Bytes per second as whole bytes, truncated toward zero: negative and NaN
// give 0, values past the largest u64 give the largest u64.
std::uint64_t whole_rate(double bytes_per_second);

// "1.2 MB/s": the byte text of the whole rate followed by "/s".
std::string rate(double bytes_per_second);

// [SECTION] colours

// The traffic views specify translucent colours as premultiplied rgba; the
// GUI blends straight alpha. Converted here, once: each channel × 255 / a,
// rounded (a = 0 gives transparent black).
std::uint32_t from_premultiplied(int r, int g, int b, int a);

// An opaque colour (straight ImU32) at `percent` % opacity: each premultiplied
// channel × percent / 100 rounded half up, then turned into straight alpha.
std::uint32_t at_percent(std::uint32_t opaque, int percent);

// [SECTION] rate chart geometry

// One sample of a rate series: Unix seconds, received and sent bytes/s.
struct Sample {
    std::uint64_t t = 0;
    std::uint64_t in = 0;
    std::uint64_t out = 0;
};

struct ChartGeometry {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0; // the plot rectangle
    std::uint64_t peak = 1;               // the largest value, at least 1
    double top = 1.15;                    // value at y0: 1.15 × peak
    std::uint64_t t0 = 0, tn = 0;         // first and last sample time
    float span = 1;                       // seconds across the plot, at least 1

    // Where a sample's time and a value lie.
    float x_of(std::uint64_t t) const;
    float y_of(double v) const;
};

// The plot of a series of at least one sample in an area of w × h points;
// `peak` fixes the scale, else the series' largest value (0 counts as 1).
ChartGeometry chart_geometry(float w, float h, std::span<const Sample> series,
                             std::optional<std::uint64_t> peak, bool compact);

// The four grid values of the normal axes: i × top / 3 in whole bytes/s.
std::array<std::uint64_t, 4> grid_values(double top);

// Their labels: rate() of each, or, when two different values would read
// alike ("2 KB/s" twice), all written with the fewest more decimals that
// tell them apart ("1.5 KB/s", "2.3 KB/s").
std::array<std::string, 4> grid_labels(double top);

// The left edge of the plot (points) for axis labels `label_width` wide,
// right-aligned 6 points left of it: the normal 64, or more when the labels
// need it to stay inside the chart area; never past `x1` − 1.
float plot_left(float label_width, float x1);

// The sample whose x lies nearest to px (the earlier one on a tie); none for
// an empty series.
std::optional<std::size_t> nearest_sample(const ChartGeometry& g, std::span<const Sample> series, float px);

// Seconds from sample time t to the newest sample time tn, never below 0
// (a clock step back must not print a huge age).
std::uint64_t age(std::uint64_t t, std::uint64_t tn);

// The hour and minute of a time: the last blank-separated piece of
// watch::fmt_time.
std::string time_of_day(std::uint64_t t);

// [SECTION] KPI tile geometry

// The point sizes of a KPI tile's value, largest first: 26, then the smaller
// steps a value takes that is wider than the tile (a rate of 10 MB/s or more
// in the narrowest tiles of large text); at the last a value still too wide
// is cut with "…".
inline constexpr std::array<float, 3> KPI_VALUE_SIZES = {26.0f, 22.0f, 18.0f};

// The size of the value in a tile of outer width `width` points, whose
// content is 30 points narrower: the largest of KPI_VALUE_SIZES at which the
// value's width (`value_width` of a size, in points) fits, else the smallest.
float kpi_value_size(float width, const std::function<float(float)>& value_width);

// [SECTION] painters

// One KPI tile of outer width `width` points: caption, value on one row
// (smaller while it does not fit, down to the last of KPI_VALUE_SIZES, then
// cut with an ellipsis) and, when present, the sub-line.
void kpi(std::string_view caption, std::string value, std::optional<std::string> sub, float width);

struct ChartResponse {
    bool hovered = false;
    bool clicked = false; // primary click on the chart area
};

// An invisible button of w × h pixels at the cursor, the one interaction area
// of a painted view. Its id also carries its place in the window, so several
// views of one kind can share a window (the router's small multiples, the
// router's and the capture's maps).
ChartResponse canvas(const char* id, float w_px, float h_px);

// The received and sent rates of `series` as two lines over the available
// width and `height` points, with axes, a hover marker, a tooltip and (not
// compact) a legend. Fewer than two samples draw the placeholder text instead,
// whose response is then given.
ChartResponse rate_lines_ex(std::span<const Sample> series, std::optional<std::uint64_t> peak, float height,
                            bool compact);

} // namespace traffic::ui
