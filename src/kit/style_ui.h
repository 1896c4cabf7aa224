// The look of the window: fonts (built with FreeType, rebuilt when the zoom
// changes), the light style table, point sizes and the shared colours.
// GUI thread only.
//
//   [SECTION] zoom and points
//   [SECTION] fonts
//   [SECTION] style
//   [SECTION] colours
//   [SECTION] small widgets shared by the pages
#pragma once

#include "kit/palette.h"

#include <imgui.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace style_ui {

// [SECTION] zoom and points

// The current zoom factor of the interface (the text size).
float zoom();
// Asks for the fonts and the style to be rebuilt for a new zoom factor before
// the next frame (the window shell applies it between frames).
void set_zoom(float z);
// Applied by the window shell: true when set_zoom asked for a rebuild.
bool take_zoom_change();

// A size given in logical points, in pixels of the current zoom.
inline float pt(float points)
{
    return points * zoom();
}
inline ImVec2 pt(float x, float y)
{
    return {pt(x), pt(y)};
}

// [SECTION] fonts

enum class Font { Body, Heading, Small, Mono, Strong, Product };
ImFont* font(Font f);
// The proportional font baked at `points` × zoom (bold: the bold face), for
// views that paint text at sizes of their own (the overview cards: 10.5, 11,
// 12, 12.5, 13, 13.5, 14 and 30 pt; the traffic views also 10, 11.5, and 18,
// 22 and 26 bold); the nearest baked size otherwise.
ImFont* font_at(float points, bool bold = false);
// The monospace face baked at 11.5 or 12.5 points × zoom, the nearer one.
ImFont* mono_at(float points);

// Builds the font atlas for the zoom factor (ImGui context must exist). With
// toolkit_fonts the toolkit's own font stays primary; the symbol fallbacks are
// appended in every case. The atlas texture is not uploaded here.
void build_fonts(float zoom, bool toolkit_fonts);
// The options of the last build_fonts (the shell rebuilds with the same ones).
bool toolkit_fonts();

// Every non-ASCII character the views draw below U+10000. The glyph ranges of
// the fonts list these (and the blocks they come from); characters above
// U+FFFF go through emoji_ui.
extern const char* const DRAWN_CHARS;

// [SECTION] style

// The light style table at zoom z.
void apply_style(float z);

// [SECTION] colours

constexpr ImU32 rgb(int r, int g, int b, int a = 255)
{
    return static_cast<ImU32>(r) | (static_cast<ImU32>(g) << 8) | (static_cast<ImU32>(b) << 16) |
           (static_cast<ImU32>(a) << 24);
}
inline ImVec4 rgbf(int r, int g, int b, int a = 255)
{
    return ImVec4(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
                  static_cast<float>(b) / 255.0f, static_cast<float>(a) / 255.0f);
}

// The palette (kit/palette.h) as packed colours.
inline constexpr ImU32 ACCENT_BLUE = palette::u32(palette::ACCENT_BLUE);
inline constexpr ImU32 HOT_ORANGE = palette::u32(palette::HOT_ORANGE);
inline constexpr ImU32 TEXT_DARK = palette::u32(palette::TEXT_DARK);
inline constexpr ImU32 TEXT_GREY = palette::u32(palette::TEXT_GREY);
inline constexpr ImU32 GRID_GREY = palette::u32(palette::GRID_GREY);
inline constexpr ImU32 CARD_STROKE = palette::u32(palette::CARD_STROKE);
inline constexpr ImU32 PANEL_FILL = palette::u32(palette::PANEL_FILL);
inline constexpr ImU32 ROW_BAND = palette::u32(palette::ROW_BAND);
inline constexpr ImU32 ERROR_RED = palette::u32(palette::ERROR_RED);

// Style colours of the window itself.
inline constexpr ImU32 WINDOW_PANEL = palette::u32(palette::WINDOW_PANEL);
inline constexpr ImU32 TOP_BAR = palette::u32(palette::TOP_BAR);
inline constexpr ImU32 LINK_BLUE = palette::u32(palette::LINK_BLUE);
inline constexpr ImU32 STRONG_TEXT = palette::u32(palette::STRONG_TEXT);

// [SECTION] small widgets shared by the pages

// Text in one of the fonts (drawn with TextUnformatted: never a format string).
void text(Font f, const std::string& s, ImU32 colour = 0);
// Text in font `f` with its baseline on the baseline of a line of the current
// font (a smaller face in a table row lines up with the row's other cells).
void text_on_baseline(ImFont* f, std::string_view s);
// Lines of a paragraph `width` wide: breaks only at a blank (U+0020) or a
// line feed, never inside a word, so an address ("10.77.0.11") or an
// abbreviation joined by a no-break space ("z.\u00A0B.") stays on one line.
// A word wider than the line is cut between characters. `measure` gives a
// text's width. Pure: tested without a window.
std::vector<std::string_view> wrap_lines(std::string_view text, float width,
                                         const std::function<float(std::string_view)>& measure);
// A paragraph wrapped by wrap_lines at the current wrap position (or the
// available width), one text line per line.
void paragraph(std::string_view text);
// A clickable text in the hyperlink colour with the hand pointer; true on click.
bool hyperlink(const char* label);
// A panel across the remaining width at the cursor: a child region of
// fixed height with a fill and inner margins; end_panel closes it.
void begin_panel(const char* id, float height_px, ImU32 fill, ImVec2 margin_px);
void end_panel();

} // namespace style_ui
