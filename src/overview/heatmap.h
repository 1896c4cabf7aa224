// The week-pattern card's figures and geometry without drawing: the metrics to
// ask the hourly store for, the heat colour, the sums beside and below the grid,
// the days note, the cell under the pointer and the texts of a cell. The
// painter is heatmap_ui.cpp (GUI thread). Lengths are logical points.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "inventory/hourly.h"
#include "overview/overview.h"

namespace heatmap {

// Keeps a chosen network that is still on offer, else takes the first one
// (none for an empty list). Shared by the week-pattern and the daily card.
void choose_network(std::optional<std::string>& chosen, std::span<const std::string> offered);

// "devices" for the device mode; "rx" for the router mode (whatever the
// direction: the networks on offer are those with received bytes).
const char* nets_metric(bool router);
// The metrics summed into the series: ["devices"], ["rx"], ["tx"], ["rx", "tx"].
std::vector<std::string> metrics(bool router, std::uint8_t direction);

// rgb(233 − 222v, 242 − 181v, 252 − 125v), each channel rounded half away from
// zero and clamped.
overview::Rgb heat(float v);

// The largest average of a measured cell (NaN skipped), at least 1e-9.
double vmax(const hourly::Grid& grid);

// Distinct Unix days among the series' hours.
std::size_t measured_days(const hourly::Series& series);
// "Only 2 days measured – …" below 7 days, else empty. Current language.
std::string days_note(std::size_t days);

// Sums of the measured cells' averages per weekday and per hour.
std::array<double, 7> weekday_sums(const hourly::Grid& grid);
std::array<double, 24> hour_sums(const hourly::Grid& grid);
// The largest sum (NaN skipped), at least 1e-9.
double sum_max(std::span<const double> sums);

// Geometry of the grid area (height 238): the cell pitch and the origin.
inline constexpr float AREA_HEIGHT = 238.0f;
inline constexpr float GRID_X = 34.0f, GRID_Y = 16.0f; // origin relative to the area
float cell_pitch(float width);                         // max(10, (w − 186) / 24)

struct CellRef {
    int weekday = 0, hour = 0;
    friend bool operator==(CellRef, CellRef) = default;
};
// The cell under (x, y) relative to the area's corner; the 2 pt seams belong
// to the cell before them.
std::optional<CellRef> cell_at(float x, float y, float pitch);

const char* weekday_name(int weekday); // Monday 0, current language

// A value as the card writes it: "1.2 MB/h" in router mode, "4.4" for devices.
std::string value_text(double value, bool router);
// The weekday bar's figure: bytes of the sum, or the day's average devices.
std::string weekday_text(double sum, bool router);

// Tooltip: "Mon 23–00 h", and "measured 3 · times · max 5.0".
std::string cell_title(CellRef cell);
std::string cell_measured(const hourly::Cell& cell, bool router);

} // namespace heatmap
