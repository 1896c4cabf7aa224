// The rules of the scanner's results table that need no window: placeholders,
// device keys, `num`, the sort with placeholders last in both directions and
// the address as tie-break, the NEW badge, the header texts and the status
// bar's counts. The table itself is drawn by scan_ui.cpp.
#pragma once

#include "scanner/scan.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scan_table {

inline constexpr std::size_t COLUMNS = 8;

// Exactly "[n/a]" or "[n/s]".
bool is_placeholder(std::string_view text);

// The row's MAC when it is not a placeholder, else "ip:" and the address.
std::string device_key(const scan::Row& row);

// The leading ASCII digits as a number; the largest 64-bit value when there
// are none or they overflow.
std::uint64_t num(std::string_view text);

// The sort keys of one row for sorting by column `col`, computed once per
// frame (never in the comparator); only that column's key is filled.
struct Keys {
    std::uint32_t ip = 0;
    bool alive = false;
    bool ports_real = false;
    std::uint64_t ping = 0, ttl = 0, ports = 0;
    std::string hostname;         // lower-cased
    std::string_view mac;         // points into the row (rows of a TableView do not move: see refresh)
    std::string vendor;           // vendor::display, lower-cased
    std::uint8_t placeholder = 0; // bit c set: the text of column c (2..7) is a placeholder
};
Keys keys(const scan::Row& row, std::size_t col);

// Negative, zero or positive as a sorts before, with or after b in column c.
int compare(const Keys& a, const Keys& b, std::size_t col, bool ascending);

// Sorts the rows (stable) by column `col` and direction; with alive_only the
// rows that are not alive are dropped afterwards.
void sort_rows(std::vector<scan::Row>& rows, std::size_t col, bool ascending, bool alive_only);

// The NEW badge: the row is alive and its device key is in `unknown`.
bool shows_badge(const scan::Row& row, const std::set<std::string>& unknown);

// The header of column c: its text with " ▲" / " ▼" on the sort column;
// column 0 (no text) shows "●" when it is not the sort column.
std::string header_text(std::size_t col, std::size_t sort_col, bool ascending);

} // namespace scan_table

namespace scan {

// The results table's copy of the rows and their order. The shared list only
// grows during a sweep and is replaced by the next one, so each frame copies
// only the rows appended since the last frame, and sorts only when rows, the
// sort column, the direction, the filter or the language changed.
struct TableView {
    std::shared_ptr<const RowList> list; // the list copied from (kept, so its address stays unique)
    std::vector<Row> rows;               // the list's rows, in list order
    std::vector<std::uint32_t> order;    // indices into rows: sorted, filtered
    std::vector<scan_table::Keys> keys;  // sort keys of rows for sort_col (built once per row)
    std::size_t counted = 0;             // rows counted into alive and open_ports
    std::size_t sort_col = static_cast<std::size_t>(-1);
    bool ascending = true;
    bool alive_only = false;
    bool english = false;
    std::size_t alive = 0;      // over all rows
    std::size_t open_ports = 0; // over all rows
};

} // namespace scan

namespace scan_table {

// Brings the view up to date with the scanner's current list for this
// frame's sort column, direction and filter. GUI thread.
void refresh(scan::TableView& view, const scan::Results& results, std::size_t sort_col, bool ascending,
             bool alive_only);

// The sorted, filtered order of rows (indices), keys built once.
std::vector<std::uint32_t> sorted_order(const std::vector<scan::Row>& rows, std::size_t col, bool ascending,
                                        bool alive_only);

// Status bar figures of one frame's rows.
std::size_t alive_count(const std::vector<scan::Row>& rows);
// Over the rows whose ports is no placeholder: number of "," plus one.
std::size_t open_port_entries(const std::vector<scan::Row>& rows);

} // namespace scan_table
