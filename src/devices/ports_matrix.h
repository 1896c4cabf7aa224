// The port matrix: devices against the TCP ports any of them has had open.
//
//   [SECTION] model      Cell, Row, Matrix
//   [SECTION] pure       set, risk, column_service, recent, build, sort, header_column,
//                        grid geometry, tooltip and legend texts
//   [SECTION] drawing    ui (ports_matrix_ui.cpp, GUI thread only)
//
// Everything is derived anew each frame from the inventory; only the two view
// fields `show_offline` and `sort` live on (in devices_ui::DevicesView).
#pragma once

#include "inventory/watch.h"
#include "kit/sort_ui.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ports_matrix {

// [SECTION] model

enum class Cell : std::uint8_t { NotSeen = 0, WasOpen = 1, Open = 2, NewlyOpen = 3 };

struct Row {
    std::size_t device = 0;              // position in the inventory's devices
    std::vector<Cell> cells;             // one per column port
    std::optional<std::uint64_t> opened; // newest recent "ports" event of the device
};

struct Matrix {
    std::vector<std::uint16_t> ports; // ascending, unique
    std::vector<Row> rows;
};

// [SECTION] pure

// The port numbers of a comma-separated text; pieces trimmed, unreadable ones skipped.
std::set<std::uint16_t> set(std::string_view text);
// The same ports as a sorted vector without repeats (the fast form for building).
std::vector<std::uint16_t> sorted_ports(std::string_view text);
// Why a port is risky to leave open, in the current language; none for others.
std::optional<std::string> risk(std::uint16_t port);
// The short label under a column's port number ("" for unlisted ports).
const char* column_service(std::uint16_t port);

// Per device key: the ports that "ports" events of the last 24 hours reported
// newly open, and the newest such event's time. `now` is Unix seconds; 0 (a
// clock before 1970) counts every event.
struct Recent {
    std::set<std::uint16_t> ports;
    std::uint64_t ts = 0;
};
std::map<std::string, Recent, std::less<>> recent(const std::vector<watch::Event>& events, std::uint64_t now);

// Rows and columns of the shown devices, in the default order (more ports open
// now first, then rising address).
Matrix build(const watch::Inventory& inv, const std::vector<std::size_t>& indices,
             const std::map<std::string, Recent, std::less<>>& recent, bool show_offline);

// The chosen column order on top of the default order: 0 name, 1 address,
// 2 + j port column j. Equal rows go by rising address in both directions.
void sort(Matrix& m, const watch::Inventory& inv, const sort_ui::Sort& choice);

// Grid geometry (points, relative to the grid's top-left corner).
inline constexpr float NAME_W = 210.0f;
inline constexpr float COL_W = 50.0f;
inline constexpr float HEADER_H = 36.0f;
inline constexpr float ROW_H = 22.0f;
inline constexpr float MARGIN = 8.0f;
inline float grid_width(std::size_t columns)
{
    return NAME_W + COL_W * static_cast<float>(columns) + MARGIN;
}
inline float grid_height(std::size_t rows)
{
    return HEADER_H + ROW_H * static_cast<float>(rows);
}

// The column a header click at x (relative to the grid) chooses, or none.
std::optional<std::size_t> header_column(float x, std::size_t columns);
// The port column under x (relative), or none (name area or right margin).
std::optional<std::size_t> port_column(float x, std::size_t columns);
// The body row under y (relative), or none.
std::optional<std::size_t> body_row(float y, std::size_t rows);

// A device name cut for the grid: at most 22 characters whole, else 21 and "…".
std::string cut_name(std::string_view name);
// The name as a grid row shows it: cut_name, then cut further (whole
// characters and "…") to the room left of the right-aligned address, which is
// `ip_w` points wide, keeping NAME_GAP points between them. `width` measures a
// text in points at the names' 12 points.
inline constexpr float NAME_GAP = 6.0f;
float name_room(float ip_w);
std::string grid_name(std::string_view name, float ip_w, const std::function<float(std::string_view)>& width);

// Texts of the hover tips and the legend, in the current language.
std::vector<std::string> port_tip(const Matrix& m, std::size_t column);
std::vector<std::string> cell_tip(const Matrix& m, const watch::Inventory& inv, std::size_t row,
                                  std::size_t column);
const char* cell_text(Cell c);
std::string footnote(std::string_view scanner_ports);
std::string empty_hint();

// [SECTION] drawing

// Draws the whole view into the current window region (GUI thread).
void ui(const watch::Watcher& watcher, const std::vector<std::size_t>& indices, bool& show_offline,
        const std::string& scanner_ports, sort_ui::Sort& sort);

} // namespace ports_matrix
