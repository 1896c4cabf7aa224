// The three-column Sankey diagram of the capture view: node bars whose
// heights follow their bytes, grey ribbons between adjacent columns, labels
// and headers; hovering a node or ribbon highlights what passes through it, a
// click keeps that highlight in the caller's `Pick`. The layout, ribbon shape
// and hit test are pure functions beside the painter. GUI thread only; the
// only state between frames is the caller's pick. Lengths are logical points
// relative to the canvas's top-left corner.
//
//   [SECTION] layout
//   [SECTION] ribbons
//   [SECTION] painter
#pragma once

#include "base/text.h"
#include "traffic/sankey.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace traffic::sankey_ui {

// A kept or hovered selection: one node (column 0–2, index) or one ribbon
// (column 0–1, index, index in the next column).
struct Pick {
    enum class Kind : std::uint8_t { Node, Link };
    Kind kind = Kind::Node;
    std::size_t column = 0;
    std::size_t index = 0;
    std::size_t next = 0; // Link only

    static Pick node(std::size_t column, std::size_t index) { return {Kind::Node, column, index, 0}; }
    static Pick link(std::size_t column, std::size_t index, std::size_t next)
    {
        return {Kind::Link, column, index, next};
    }
    // Whether the path passes this selection.
    bool keeps(const sankey::Path& path) const;
    friend bool operator==(const Pick&, const Pick&) = default;
};

// [SECTION] layout

inline constexpr float CANVAS_H = 372, BAND_TOP = 22, BAND_H = 340, GAP = 14, BAR_W = 10;

struct Bar {
    float top = 0;
    float h = 0; // bytes × scale; drawn at least 1.5 high
    float drawn_h() const { return h < 1.5f ? 1.5f : h; }
};

struct Layout {
    std::array<float, 3> x{}; // left edge of each column's bars
    float scale = 0;          // points per byte, never below 0
    std::array<std::vector<Bar>, 3> bars;
};

// A middle label starts MID_LABEL_X right of its column's left edge; its
// background reaches 3 beyond the text, and LABEL_GAP more stays free before
// the right column's bars.
inline constexpr float MID_LABEL_X = BAR_W + 5, LABEL_GAP = 4, MIN_STAGE = 40;
// The left column stands 215 from the canvas's left edge and the right one
// 225 from its right edge, room for side labels of SIDE_LABEL; a side label
// keeps SIDE_GAP from its bar and the canvas's edge (6 and 4).
inline constexpr float LEFT_X = 215, RIGHT_X = 225, SIDE_GAP = 10, SIDE_LABEL = LEFT_X - SIDE_GAP;

// The columns' places and bars for a canvas `width` points wide. The middle
// column stands halfway, or further left when its widest label (`mid_label`
// points) would otherwise run under the right column's bars (a narrow canvas,
// large text), but no nearer than MIN_STAGE to the left column. When even
// that leaves the middle labels too little room, the left and right columns
// move out, each by half of what is missing, into the room their own widest
// labels (`left_label`, `right_label`) leave free; the labels are cut only
// when that does not suffice. A canvas narrower than the three columns keeps
// them in order, 20 points apart.
Layout layout(const sankey::Sankey& s, float width, float mid_label = 0, float left_label = SIDE_LABEL,
              float right_label = SIDE_LABEL);

// The layout of a canvas `width` points wide for the diagram's labels as
// `points` measures them: each column's widest whole label (node_label).
Layout layout(const sankey::Sankey& s, float width, const text::Width& points);

// How wide a middle label may be (points) without reaching under the right
// column's bars.
float mid_label_room(const Layout& l);

// [SECTION] ribbons

inline constexpr std::size_t RIBBON_SAMPLES = 25;

struct Ribbon {
    std::array<ImVec2, RIBBON_SAMPLES> top{}; // the top edge, left to right
    std::vector<ImVec2> vertices;             // top k, bottom k for each sample
    std::vector<std::uint16_t> indices;       // two triangles per pair of samples
    ImU32 colour = 0;
};

// The ribbon from (x0, y0) to (x1, y1) of `width`: the top edge is the cubic
// Bézier with control points (xm, y0) and (xm, y1) sampled at k / 24; the
// bottom edge the same points moved down by the width.
Ribbon ribbon(ImVec2 from, ImVec2 to, float width, ImU32 colour);

// A base ribbon as the frame remembers it for the hit test.
struct RibbonRecord {
    std::size_t stage = 0, i = 0, j = 0;
    std::array<ImVec2, RIBBON_SAMPLES> top{};
    float width = 0;
};

// What lies under the point (mx, my): node bars first (grown 4 left and
// right, 3 above and below), column by column and top to bottom, then the
// ribbons in drawing order (at least 3 thick).
std::optional<Pick> hit(const Layout& l, std::span<const RibbonRecord> ribbons, float mx, float my);

// The kept selection after a primary click on the canvas with `hovered`
// under the pointer: the same element again clears it, another one replaces
// it, empty canvas clears it.
std::optional<Pick> after_click(const std::optional<Pick>& kept, const std::optional<Pick>& hovered);

// A node's label: the name, cut to 19 characters and "…" when it has more
// than 20 (characters, not bytes), then " · " and its byte text.
std::string node_label(std::string_view name, std::uint64_t bytes);
// The same label no wider than `room` as `width` measures: the name is cut
// further with "…" so that " · " and the bytes still show; only when not even
// those fit is the whole label cut.
std::string node_label(std::string_view name, std::uint64_t bytes, float room, const text::Width& width);

// [SECTION] painter

// Paints the diagram over the available width; `kept` is the caller's kept
// selection, `headers` the three column headers. Nothing at all for a total
// of 0.
void show(const sankey::Sankey& s, std::optional<Pick>& kept, const std::array<std::string_view, 3>& headers);

} // namespace traffic::sankey_ui
