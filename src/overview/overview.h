// The overview tab's figures and geometry, without any drawing: the KPI
// figures, the vendor and service bar rows, the
// network map's host map and hit test, the history chart's scales and the
// not-measured hatch. The painters in dashboard_tab_ui.cpp, presence_ui.cpp,
// heatmap_ui.cpp and daily_ui.cpp call these every frame; tests call them
// without a window. Lengths are logical points.
//
//   [SECTION] palette
//   [SECTION] bar list
//   [SECTION] KPI figures
//   [SECTION] network map
//   [SECTION] history chart
//   [SECTION] hatch
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/watch.h"
#include "kit/bars.h"
#include "kit/palette.h"

namespace overview {

// [SECTION] palette

// The colours are the program's palette (kit/palette.h), named here as well.
using palette::ACCENT_BLUE;
using palette::CARD_STROKE;
using palette::FREE_CELL;
using palette::GRID_GREY;
using palette::HATCH_LINE;
using palette::HOT_ORANGE;
using palette::NOT_MEASURED;
using palette::OFFLINE_GREY;
using palette::ONLINE_GREEN;
using palette::OTHER_GREY;
using palette::PANEL_FILL;
using palette::Rgb;
using palette::ROW_BAND;
using palette::TEXT_DARK;
using palette::TEXT_GREY;
using palette::UNKNOWN_ORANGE;
using palette::WHITE;

// [SECTION] bar list

// The bar list's rows and geometry are the card kit's (kit/bars.h).
using bars::bar_layout;
using bars::bar_length;
using bars::bar_max;
using bars::BAR_ROW_HEIGHT;
using bars::BarLayout;
using bars::BarRow;
using bars::cut_label;
using bars::delta_text;
using bars::rows_under;
using bars::RowsUnder;

// [SECTION] KPI figures

// Open ports of one device, counted as the history counts them: the distinct
// entries of watch::port_set.
std::uint64_t open_ports(const watch::Device& device);

struct Figures {
    std::uint64_t online = 0, unknown = 0, open_ports = 0, new_24h = 0;
    // Changes against the second-newest history entry; none without one.
    std::optional<std::int64_t> d_online, d_unknown, d_ports;
};
Figures figures(const watch::Inventory& inventory, std::span<const watch::ScanStat> history,
                std::uint64_t now);

// max((available - 36) * 0.25, 150).
float kpi_width(float available);

// Online devices counted per vendor name, largest first; from 10 names on the
// first 8 and one "Other (k)" row. Texts in the current language.
std::vector<BarRow> vendor_rows(const watch::Inventory& inventory);

// Online devices counted per open port (each distinct port once per device),
// labelled "22 · ssh" or "Port 8443", largest first, then by label.
std::vector<BarRow> service_rows(const watch::Inventory& inventory);

// The network map's title: "Network map 192.168.1.0/24".
std::string map_title(std::array<std::uint8_t, 3> prefix);

// [SECTION] network map

enum class CellState : std::uint8_t { Online, OnlinePorts, Unknown, Offline, Free };
inline constexpr std::array<CellState, 5> CELL_STATES{
    CellState::Online, CellState::OnlinePorts, CellState::Unknown, CellState::Offline, CellState::Free};

// Per last octet the index of the device shown there, or -1 for a free cell:
// the first online device with that address, else the first device with it.
std::array<int, 256> host_map(std::span<const watch::Device> devices, std::array<std::uint8_t, 3> prefix);

CellState cell_state(const watch::Device* device);
Rgb state_colour(CellState state);
const char* state_text(CellState state); // current language

// Cell size c = max(floor((min(w, 460) - 30) / 16), 8) and the grid side 16c + 30.
float map_cell(float available);
float map_side(float cell);

// The cell under (x, y), relative to the grid's corner: the last cell whose
// square widened by 1 holds the point, or -1.
int map_hit(float x, float y, float cell);

// label, else host name, else the short vendor display text; never the key.
std::string device_name(const watch::Device& device);

// [SECTION] history chart

inline constexpr std::size_t HISTORY_SHOWN = 200;

// Index of the first shown entry of a history of n entries.
std::size_t history_first(std::size_t n);

struct Scale {
    std::uint64_t v = 0, step = 0, top = 0;
};
// The value scale for the largest online count m (taken as at least 1).
Scale history_scale(std::uint64_t max_alive);

// x of each time across [left, right]: (ts - t0) / span, span at least 1.
std::vector<float> history_xs(std::span<const std::uint64_t> ts, float left, float right);

// The entry whose x is nearest px; the older (lower index) wins a tie.
std::size_t nearest_index(std::span<const float> xs, float px);

// The dashes of an open polyline: dash, gap, dash … from the first point.
struct Seg {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
std::vector<Seg> dashes(std::span<const std::array<float, 2>> points, float dash, float gap);

// [SECTION] hatch

// The 1 pt lines rising 45° to the right every 7 pt that hatch the band
// [x0, x1] × [top, bottom]: for u = x0 - H, x0 - H + 7, … while u < x1 the part
// of the line from (u, bottom) to (u + H, top) between x0 and x1.
std::vector<Seg> hatch(float x0, float x1, float top, float bottom);

// Bands [x0, x1] merged where the next starts less than one pixel after the
// previous ends, so neighbouring gaps hatch as one band without seams.
std::vector<std::array<float, 2>> merge_bands(std::span<const std::array<float, 2>> bands, float pixel);

} // namespace overview
