// When each remembered device was online, when nothing was measured, and the
// events of the window gathered into marker bins: the model behind the
// overview's timeline, rebuilt from the inventory on every frame (GUI thread).
// It keeps nothing between calls. All times are Unix seconds.
//
//   [SECTION] model
//   [SECTION] event bins
//   [SECTION] timeline geometry
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inventory/watch.h"

namespace presence {

using Interval = std::pair<std::uint64_t, std::uint64_t>; // (start, end), start < end

// The number of history entries the inventory keeps. A history this long has
// dropped older scans, so the time before its oldest entry was measured.
inline constexpr std::size_t HISTORY_CAP = watch::MAX_HISTORY;

inline constexpr std::uint64_t DAY = 86400;
inline constexpr std::uint64_t WEEK = 604800;

struct DeviceState {
    std::string key;
    std::uint64_t first_seen = 0;
    std::uint64_t last_seen = 0;
    bool online = false;
};

struct Row {
    std::optional<std::uint64_t> new_since; // first New event inside the window
    std::string key;
    std::vector<Interval> spans; // online, minus not-measured time, in order
    bool online = false;
    bool changed = false; // a New, Back or Gone event at or after the window start
};

struct Presence {
    std::vector<Row> rows;
    std::vector<Interval> gaps; // not measured, ascending
};

enum class Lane : std::uint8_t { Takeover = 0, New = 1, Ports = 2, Changed = 3, GoneBack = 4 };
inline constexpr int LANES = 5;

struct Bin {
    std::vector<std::size_t> events; // indices into the event list, by (time, index)
    std::uint64_t mid = 0;
    bool has_unknown = false; // an event of a forgotten device or one not marked as known
    Lane lane = Lane::Takeover;
};

// a - b, or 0 when b is larger.
constexpr std::uint64_t sub0(std::uint64_t a, std::uint64_t b)
{
    return a > b ? a - b : 0;
}

// max(1800, 120 × auto_minutes): twice the scan interval, at least half an hour.
std::uint64_t threshold(std::uint32_t auto_minutes);

Lane lane_of(watch::EventKind kind);
const char* lane_label(Lane lane); // current language

// [SECTION] model

// The not-measured intervals of [window_start, now] for these scan times.
std::vector<Interval> gaps(std::span<const std::uint64_t> scan_times, std::uint64_t now,
                           std::uint64_t window_start, std::uint64_t threshold);

// The interval minus every gap. The gaps must be ascending and disjoint (as
// `gaps` gives them); the overlapping ones are found by binary search.
std::vector<Interval> cut(Interval interval, std::span<const Interval> gaps);

Presence build(std::span<const DeviceState> devices, std::span<const std::uint64_t> scan_times,
               std::span<const watch::Event> events, std::uint64_t now, std::uint64_t window,
               std::uint32_t auto_minutes);

// The rows the card shows: the changed ones only when asked, at most 40 unless
// show_all; hidden = rows remaining beyond 40.
struct Shown {
    std::vector<std::size_t> rows; // indices into Presence::rows
    std::size_t hidden = 0;
};
Shown shown_rows(std::span<const Row> rows, bool changed_only, bool show_all);

// [SECTION] event bins

// Bucket width: max(60, floor(window × 28 / max(plot_width, 1))) seconds.
std::uint64_t bucket_width(std::uint64_t window, float plot_width);

std::vector<Bin> bins(std::span<const watch::Event> events, std::uint64_t window_start, std::uint64_t now,
                      std::uint64_t window, float plot_width,
                      const std::function<bool(std::string_view)>& is_known);

// [SECTION] timeline geometry

// x of a time on the axis [axis_left, axis_left + axis_width].
float x_of(std::uint64_t t, std::uint64_t w0, std::uint64_t window, float axis_left, float axis_width);

// The grid ticks after w0 and before now: every local hour divisible by 3 (one
// day), or every local midnight (a week). Each tick is its own local time run
// through mktime, so the ticks stay on the local clock across a DST change.
std::vector<std::uint64_t> ticks(std::uint64_t w0, std::uint64_t now, bool week);

// "09:00" for a day, "Mon 15." / "Mo 15." for a week.
std::string tick_label(std::uint64_t t, bool week);

// The bin under the pointer, given each bin's marker centre (x, y): the first
// bin whose lane centre is within 9 pt of py, then the nearest in x among it
// and the later ones in reach (earlier wins a tie in tenths of a point), when
// it lies within 12 pt.
std::optional<std::size_t> marker_at(std::span<const std::array<float, 2>> centres, float px, float py);

// Where a marker's event count stands. The count (label_w points wide) goes
// right of the marker at x + 9, or left of it at x - 9 when x + 25 passes the
// right edge; when the neighbour marker in the same lane on that side reaches
// closer than 2 points to it (its near edge given, none without neighbour),
// the other side is tried, and with no room on either side the count is left
// out (the marker's tooltip names it).
enum class CountSide { Right, Left, None };
CountSide count_side(float x, float label_w, float right_edge, std::optional<float> prev_right,
                     std::optional<float> next_left);

// The first span within tolerance of t: max(s - tol, 0) ≤ t ≤ e + tol.
const Interval* span_near(std::span<const Interval> spans, std::uint64_t t, std::uint64_t tolerance);

bool in_gap(std::span<const Interval> gaps, std::uint64_t t);

// The name as a row shows it: more than 26 characters become 25 and "…".
std::string row_name(std::string_view name);

} // namespace presence
