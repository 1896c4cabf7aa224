// The card kit that the overview and the traffic views paint with: the
// palette as packed colours, the white rounded card `card`, the KPI card
// `kpi`, the horizontal bar list `bars_fmt` (and its plain flavour `bars`) and
// text helpers at the specified point sizes. The overview tab itself is
// overview/dashboard_tab_ui.h. GUI thread only; nothing is kept between frames.
//
// Sizes are logical points; a point is `zoom()` pixels (the text size factor),
// and `font(size, bold)` is the font baked at size × zoom.
//
// [SECTION] palette and units
// [SECTION] text helpers
// [SECTION] card, KPI, bars
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <imgui.h>

#include "kit/bars.h"
#include "kit/palette.h"

namespace dashboard_ui {

// [SECTION] palette and units

constexpr ImU32 col(palette::Rgb c, std::uint8_t alpha = 255)
{
    return palette::u32(c, alpha);
}

inline constexpr ImU32 ACCENT_BLUE = col(palette::ACCENT_BLUE);
inline constexpr ImU32 HOT_ORANGE = col(palette::HOT_ORANGE);
inline constexpr ImU32 TEXT_DARK = col(palette::TEXT_DARK);
inline constexpr ImU32 TEXT_GREY = col(palette::TEXT_GREY);
inline constexpr ImU32 GRID_GREY = col(palette::GRID_GREY);
inline constexpr ImU32 CARD_STROKE = col(palette::CARD_STROKE);
inline constexpr ImU32 PANEL_FILL = col(palette::PANEL_FILL);
inline constexpr ImU32 ROW_BAND = col(palette::ROW_BAND);
inline constexpr ImU32 UNKNOWN_ORANGE = col(palette::UNKNOWN_ORANGE);
inline constexpr ImU32 ONLINE_GREEN = col(palette::ONLINE_GREEN);
inline constexpr ImU32 OFFLINE_GREY = col(palette::OFFLINE_GREY);
inline constexpr ImU32 FREE_CELL = col(palette::FREE_CELL);
inline constexpr ImU32 NOT_MEASURED = col(palette::NOT_MEASURED);
inline constexpr ImU32 HATCH_LINE = col(palette::HATCH_LINE);
inline constexpr ImU32 OTHER_GREY = col(palette::OTHER_GREY);
inline constexpr ImU32 WHITE = col(palette::WHITE);

// Pixels per logical point.
float zoom();
inline float pt(float points)
{
    return points * zoom();
}

// [SECTION] text helpers

// The proportional font baked nearest to size × zoom pixels (bold: the
// emphasised face); the default font when the atlas has no better one.
ImFont* font(float size, bool bold = false);

enum class Anchor { LeftTop, LeftCenter, LeftBottom, CenterTop, CenterBottom, Center, RightTop, RightCenter };

ImVec2 text_size(ImFont* f, std::string_view text);
// Paints text so that the anchor point of its box lies at `at` (pixels).
void text_at(ImDrawList* dl, ImFont* f, ImVec2 at, Anchor anchor, ImU32 colour, std::string_view text);

// A label widget at a point size and colour.
void label(std::string_view text, float size, ImU32 colour, bool bold = false);
// A label in the default size, marked strong (tooltips' first lines).
void strong(std::string_view text);
// A tooltip at the pointer whose lines wrap (a long name, too) so that it is
// never wider than the window and the toolkit keeps it inside; end_tooltip
// closes it.
void begin_tooltip();
void end_tooltip();
// A tooltip of one text, wrapped the same way: every hover text of the program
// goes through this or begin_tooltip, so none runs off the window at any text
// size.
void tooltip(std::string_view text);
// Vertical space in points (added to the toolkit's own item spacing).
void space(float points);
// A wrapping left-to-right row: starts the next item on the same line when
// its width still fits, else on a new line. `spacing`: the gap before it on
// the same line in pixels (negative: the style's item spacing).
void wrap_next(float next_width, float spacing = -1.0f);

// A selectable label of its text's width (the cards' choice buttons); gives
// whether it was clicked.
bool choice(const char* label, bool selected);
// A vertical separator with `spacing` points on each side, on the same line.
void vseparator(float spacing = 6.0f);

// [SECTION] card, KPI, bars

struct CardResponse {
    ImVec2 min, max; // the card's outer rectangle in pixels
    bool hovered = false;
};

// The open card: draws the content first into the upper of two draw-list
// channels, then the frame behind it, so the card's height follows its
// content. Use `card` rather than this directly.
class CardScope {
public:
    // height: the card's outer height in points whatever its content (the KPI
    // cards), or 0 to follow the content.
    explicit CardScope(std::string_view title, float height = 0.0f);
    CardScope(const CardScope&) = delete;
    CardScope& operator=(const CardScope&) = delete;
    ~CardScope();
    CardResponse finish();

private:
    ImDrawListSplitter splitter_;
    ImDrawList* dl_ = nullptr;
    ImVec2 origin_;
    float saved_work_max_ = 0, saved_content_max_ = 0;
    float height_ = 0; // points; 0: the content's
    bool finished_ = false;
};

// A white rounded card (stroke 1 pt CARD_STROKE, radius 10, margin 14) with an
// optional 14 pt strong title and 8 pt gap, around whatever `body` draws. Gives
// the card's response, paired with the body's result when it has one. A
// height (points) fixes the card's outer height; the content is clipped to it.
template <class F> auto card(std::string_view title, F&& body, float height = 0.0f)
{
    CardScope scope(title, height);
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        std::forward<F>(body)();
        return scope.finish();
    } else {
        R result = std::forward<F>(body)();
        return std::pair<R, CardResponse>(std::move(result), scope.finish());
    }
}

// Inside a card's body: fixes the content width (points); a body that wants a
// card of outer width w passes w − 30. Available width and wrapping follow it.
void set_content_width(float points);

// One KPI card of outer width `width` (points): caption, value, change.
void kpi(std::string_view caption, std::uint64_t value, std::optional<std::int64_t> delta, float width,
         std::string_view hint);

using BarRow = bars::BarRow;

// The horizontal bar list over the whole available width, rows 22 pt high.
void bars_fmt(std::span<const BarRow> items, std::string_view empty,
              const std::function<std::string(std::uint64_t)>& fmt_value,
              const std::function<std::string(std::uint64_t)>& fmt_tip);
// bars_fmt with the plain number after each bar and "N devices" in the tooltip.
void bars(std::span<const BarRow> items, std::string_view empty);

} // namespace dashboard_ui
