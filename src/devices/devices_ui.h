// The devices tab's view state and the pure logic behind it: the filter, the
// default and column orders, rows held in place while a field has focus, the
// two-step forget, and the texts of the top bar. The drawing half is
// devices_ui.cpp; the port matrix is ports_matrix.*.
//
//   [SECTION] filter and order
//   [SECTION] top bar and forget
//   [SECTION] table widths and the events panel's place
#pragma once

#include "inventory/watch.h"
#include "kit/sort_ui.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scan {
class Scanner;
}

namespace devices_ui {

// A forget request: asked for one key (that row offers "Sure?"), or confirmed
// (the device goes at the end of this frame).
struct Forget {
    std::string key;
    bool confirmed = false;
    bool operator==(const Forget&) const = default;
};

struct Counts {
    std::size_t devices = 0, online = 0, unknown = 0;
    std::size_t several = 0; // devices with more than one address (their "+1" needs room)
};

// The device table's rows, kept between frames. Filtering and sorting 50,000
// devices takes tens of milliseconds, so the sorted positions are rebuilt only
// when what they come from changes: the inventory (its version and size), the
// search, the filter, the sort or the language (vendor names are shown per
// language). The rows shown are the sorted ones, or, while held, those of the
// last frame kept in place (see `rows`).
struct TableOrder {
    bool built = false;
    std::uint64_t version = 0;
    std::size_t size = 0;
    std::string search;
    bool unknown_only = false;
    sort_ui::Sort sort;
    std::uint8_t lang = 0;
    std::vector<std::size_t> sorted; // filtered, default order, column order
    std::vector<std::size_t> rows;   // the rows shown this frame
    bool held = false;               // `rows` were held in place
    // Set by a click in the table body, cleared by the first frame in which
    // the pointer is not over the table: a checkbox click leaves no focus, and
    // the next click must still hit the row it aims at.
    bool click_hold = false;
    float rect[4] = {}; // the table's screen rectangle (x0, y0, x1, y1) in the last frame
    float body_top = 0; // screen y where the body rows begin (below the header)
    float row_h = 0;    // height of every row, the header's too
    // The widths of columns 0..7 last handed to the table (pixels). A new
    // plan (another text size, language, sort arrow or room) sets them anew;
    // until then a width the user dragged stays.
    std::array<float, 8> planned{};
};

// Held by App for the whole process; never saved.
struct DevicesView {
    std::string search;
    std::vector<std::string> order; // keys of the table rows as shown in the last frame
    std::optional<Forget> pending_forget;
    sort_ui::Sort sort;        // device table
    sort_ui::Sort matrix_sort; // port matrix
    bool unknown_only = false;
    bool matrix = false;
    bool matrix_offline = false;
    TableOrder table;
    // The status line's counts, recounted only when the inventory changed
    // (its version or size): one pass over 50,000 devices is most of a frame.
    Counts counted;
    std::uint64_t counted_version = 0;
    std::size_t counted_size = static_cast<std::size_t>(-1);

    // Draws the whole tab for one frame (GUI thread) and applies its effects.
    void ui(watch::Watcher& watcher, scan::Scanner& scanner);
};

// [SECTION] filter and order

// Positions of the devices that pass the search (already lower-cased) and the
// unknown-only flag, in inventory order.
std::vector<std::size_t> filter(const watch::Inventory& inv, std::string_view search_lower,
                                bool unknown_only);

// Per-frame sort keys of every device, computed once, not in comparators.
struct Keys {
    std::vector<std::string> name;   // lower-cased display name
    std::vector<std::string> vendor; // lower-cased vendor display name
};
Keys keys(const watch::Inventory& inv, const std::vector<std::size_t>& positions);

// The ports key of column 5: (count of non-empty pieces, first piece as a number or 0).
std::pair<std::size_t, std::uint32_t> ports_key(std::string_view ports);

// Default order, then the column choice, then (with focus) the rows of the
// last frame kept in place. Gives the sorted positions.
std::vector<std::size_t> sorted(const watch::Inventory& inv, std::vector<std::size_t> positions,
                                const sort_ui::Sort& choice, const std::vector<std::string>& order,
                                bool focus);

// Brings `t.rows` and `order` (the keys of the rows shown) up to date for this
// frame. `hold`: a widget has focus, or the pointer stayed over the table
// since a click in it; the rows of the last frame then keep their places and
// rows that newly pass come after them. `keep_shown` (a click hold) also keeps
// rows of the last frame that no longer pass the filter, while their device
// exists, so a row never slides under the pointer. Cheap when nothing changed.
void update_rows(TableOrder& t, std::vector<std::string>& order, const watch::Inventory& inv,
                 std::string_view search, bool unknown_only, const sort_ui::Sort& sort, bool hold,
                 bool keep_shown);

// [SECTION] top bar and forget

inline constexpr std::uint32_t INTERVALS[] = {0, 5, 15, 30, 60, 240};
// "every 15 min" / "alle 15 min", "off" / "aus".
std::string interval_text(std::uint32_t minutes);
// "next in M:SS" from the seconds elapsed since the last scan; none when hidden.
std::optional<std::string> countdown(std::uint32_t auto_minutes, std::optional<std::uint64_t> elapsed_secs,
                                     bool running);

// Applies a confirmed forget: removes every device with the key and clears the
// request. True when something must be saved (a confirmed request, even one
// matching no device). An asking request is left as it is.
bool apply_forget(watch::Inventory& inv, std::optional<Forget>& pending);

// Counts for the status line, the mark-all button and the address column, in
// one pass.
Counts counts(const watch::Inventory& inv);

// [SECTION] table widths and the events panel's place

// What the device table's columns need at the current font, language and sort
// arrow, in pixels, as the painter measures them. Columns 0 (dot), 2 (address),
// 4 (MAC), 6 (last seen) and 7 (known) show texts of one width and get it
// whole; name (1), vendor (3) and ports (5) share what is left.
struct ColumnNeeds {
    std::array<float, 8> fixed{}; // 0 for the shared columns 1, 3, 5
    float name = 0;               // the name field with room for a name of 16 characters
    float vendor = 0;             // 10 vendor characters and "…", or the header when wider
    float ports = 0;              // the ports header
    float least = 0;              // the least a shared column gets
    float last = 0;               // the forget column: its buttons whole, at least 80 points
    float per_column = 0;         // cell padding on both sides and the border, per column
    float edge = 0;               // the table's outer padding less one border
};

// The table's width with the shared columns at these widths.
float table_width(const ColumnNeeds& n, float name, float vendor, float ports);
// The table's width with a 16-character name, 10 vendor characters and every
// header whole.
float wanted_width(const ColumnNeeds& n);

// Widths of columns 0..7 for a table `visible` pixels wide. The shared
// columns first get what they want, and any room beyond in the proportion
// 170 : 150 : 150. With less room the ports yield down to `least`, then the
// vendor, then the name; `fits` is false when even that leaves the table
// wider than `visible` (it then scrolls sideways).
struct ColumnPlan {
    std::array<float, 8> width{};
    bool fits = true;
};
ColumnPlan plan_columns(const ColumnNeeds& n, float visible);

// Where the events panel goes in a tab `avail` pixels wide when the user has
// not dragged its splitter: beside the table, `preferred` wide or narrower so
// the table gets `table_need`, while that leaves it at least `least`; else
// below the table across the whole width (`beside` false) when the table then
// gets what it needs; else beside at its least.
struct EventsPlace {
    bool beside = true;
    float width = 0;
};
EventsPlace place_events(float avail, float splitter, float table_need, float preferred, float least);

} // namespace devices_ui
