// Sections:
//   [SECTION] selection
//   [SECTION] layout
//   [SECTION] ribbons and hit test
//   [SECTION] painter
//
// show() | layout() | base ribbons (band sums per node pair, stacked offsets)
//        | hit() under the pointer | after_click() | highlight ribbons
//        | bars and labels | tooltip
#include "traffic/sankey_ui.h"

#include "base/i18n.h"
#include "base/text.h"
#include "kit/dashboard_ui.h"
#include "traffic/stats.h"
#include "traffic/ui_kpi.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace traffic::sankey_ui {

// [SECTION] selection

bool Pick::keeps(const sankey::Path& path) const
{
    if (column > 2) return false;
    if (kind == Kind::Node) return path[column] == index;
    return column < 2 && path[column] == index && path[column + 1] == next;
}

std::optional<Pick> after_click(const std::optional<Pick>& kept, const std::optional<Pick>& hovered)
{
    if (!hovered) return std::nullopt;
    if (kept && *kept == *hovered) return std::nullopt;
    return hovered;
}

namespace {
// A node's name cut to 19 characters and "…" when it has more than 20.
std::string short_name(std::string_view name)
{
    return text::chars(name) > 20 ? std::string(text::first_chars(name, 19)) + "\u2026" : std::string(name);
}
} // namespace

std::string node_label(std::string_view name, std::uint64_t bytes)
{
    return short_name(name) + " \u00b7 " + stats::bytes(bytes);
}

std::string node_label(std::string_view name, std::uint64_t bytes, float room, const text::Width& width)
{
    const std::string tail = " \u00b7 " + stats::bytes(bytes);
    const std::string whole = short_name(name) + tail;
    if (width(whole) <= room) return whole;
    const std::string cut = text::fit(short_name(name), room - width(tail), width);
    if (cut != "\u2026" && width(cut + tail) <= room) return cut + tail;
    return text::fit(whole, room, width);
}

// [SECTION] layout

Layout layout(const sankey::Sankey& s, float width, float mid_label, float left_label, float right_label)
{
    Layout l;
    l.x[0] = LEFT_X;
    l.x[2] = std::max(width - RIGHT_X, l.x[0] + 40);
    auto fits = [&] { return l.x[2] - LABEL_GAP - 3 - mid_label - MID_LABEL_X; };
    // Short of room for the middle labels even with the middle column as far
    // left as it goes: the side columns give what their labels leave free.
    if (const float missing = l.x[0] + MIN_STAGE - fits(); mid_label > 0 && missing > 0) {
        const float left = std::max(l.x[0] - std::max(left_label + SIDE_GAP, 0.0f), 0.0f);
        const float right = std::max(width - right_label - BAR_W - SIDE_GAP - l.x[2], 0.0f);
        const float from_left = std::min(left, std::max(missing / 2, missing - right));
        l.x[0] -= from_left;
        l.x[2] += std::min(right, missing - from_left);
    }
    const float centre = (l.x[0] + l.x[2]) / 2;
    l.x[1] = std::clamp(fits(), std::min(centre, l.x[0] + MIN_STAGE), centre);
    std::size_t most = 1;
    for (const auto& c : s.columns) most = std::max(most, c.size());
    if (s.total > 0) {
        const double room = BAND_H - static_cast<double>(most - 1) * GAP;
        l.scale = static_cast<float>(std::max(room, 0.0) / static_cast<double>(s.total));
    }
    for (std::size_t c = 0; c < 3; ++c) {
        const auto& nodes = s.columns[c];
        auto& bars = l.bars[c];
        bars.resize(nodes.size());
        float sum = 0;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            bars[i].h = static_cast<float>(static_cast<double>(nodes[i].bytes) * l.scale);
            sum += bars[i].h;
        }
        const float used = sum + static_cast<float>(nodes.empty() ? 0 : nodes.size() - 1) * GAP;
        float y = BAND_TOP + (BAND_H - used) / 2;
        for (auto& b : bars) {
            b.top = y;
            y += b.h + GAP;
        }
    }
    return l;
}

Layout layout(const sankey::Sankey& s, float width, const text::Width& points)
{
    std::array<float, 3> widest{};
    for (std::size_t c = 0; c < 3; ++c)
        for (const auto& node : s.columns[c])
            widest[c] = std::max(widest[c], points(node_label(node.name, node.bytes)));
    return layout(s, width, widest[1], widest[0], widest[2]);
}

float mid_label_room(const Layout& l)
{
    return std::max(l.x[2] - LABEL_GAP - 3 - l.x[1] - MID_LABEL_X, 0.0f);
}

// [SECTION] ribbons and hit test

Ribbon ribbon(ImVec2 from, ImVec2 to, float width, ImU32 colour)
{
    Ribbon r;
    r.colour = colour;
    const float xm = (from.x + to.x) / 2;
    r.vertices.reserve(2 * RIBBON_SAMPLES);
    for (std::size_t k = 0; k < RIBBON_SAMPLES; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(RIBBON_SAMPLES - 1);
        const float u = 1 - t;
        // Cubic Bézier with control points (xm, y0) and (xm, y1).
        const float x = u * u * u * from.x + 3 * u * u * t * xm + 3 * u * t * t * xm + t * t * t * to.x;
        const float y = u * u * u * from.y + 3 * u * u * t * from.y + 3 * u * t * t * to.y + t * t * t * to.y;
        r.top[k] = ImVec2(x, y);
        r.vertices.push_back(ImVec2(x, y));
        r.vertices.push_back(ImVec2(x, y + width));
    }
    r.indices.reserve(6 * (RIBBON_SAMPLES - 1));
    for (std::uint16_t k = 1; k < RIBBON_SAMPLES; ++k) {
        const std::uint16_t t0 = static_cast<std::uint16_t>(2 * (k - 1)),
                            b0 = static_cast<std::uint16_t>(t0 + 1);
        const std::uint16_t t1 = static_cast<std::uint16_t>(2 * k), b1 = static_cast<std::uint16_t>(t1 + 1);
        r.indices.insert(r.indices.end(), {t0, b0, t1, b0, b1, t1});
    }
    return r;
}

std::optional<Pick> hit(const Layout& l, std::span<const RibbonRecord> ribbons, float mx, float my)
{
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < l.bars[c].size(); ++i) {
            const Bar& b = l.bars[c][i];
            if (mx >= l.x[c] - 4 && mx <= l.x[c] + BAR_W + 4 && my >= b.top - 3 &&
                my <= b.top + b.drawn_h() + 3)
                return Pick::node(c, i);
        }
    }
    for (const auto& r : ribbons) {
        if (mx < r.top.front().x || mx > r.top.back().x) continue;
        for (std::size_t k = 1; k < RIBBON_SAMPLES; ++k) {
            const ImVec2 a = r.top[k - 1], b = r.top[k];
            if (mx < a.x || mx > b.x) continue;
            const float y = a.y + (b.y - a.y) * (mx - a.x) / std::max(b.x - a.x, 0.01f);
            if (my >= y && my <= y + std::max(r.width, 3.0f)) return Pick::link(r.stage, r.i, r.j);
            break; // only the first segment that holds x is tested
        }
    }
    return std::nullopt;
}

// [SECTION] painter

namespace {

using dashboard_ui::Anchor;
using dashboard_ui::text_at;

constexpr ImU32 NODE_GREY = IM_COL32(107, 106, 101, 255);

// Sums of link bytes per pair of nodes of adjacent columns, for every link or
// only those a selection keeps: one pass over the links instead of one per
// pair. [stage][i * size of next column + j].
struct BandSums {
    std::array<std::size_t, 3> n{};
    std::array<std::vector<std::uint64_t>, 2> sum;

    BandSums(const sankey::Sankey& s, const std::optional<Pick>& filter)
    {
        for (std::size_t c = 0; c < 3; ++c) n[c] = s.columns[c].size();
        sum[0].assign(n[0] * n[1], 0);
        sum[1].assign(n[1] * n[2], 0);
        for (const auto& [p, bytes] : s.links) {
            if (filter && !filter->keeps(p)) continue;
            if (p[0] >= n[0] || p[1] >= n[1] || p[2] >= n[2]) continue;
            auto& a = sum[0][p[0] * n[1] + p[1]];
            a = sankey::Sankey::saturating_add(a, bytes);
            auto& b = sum[1][p[1] * n[2] + p[2]];
            b = sankey::Sankey::saturating_add(b, bytes);
        }
    }
    std::uint64_t at(std::size_t stage, std::size_t i, std::size_t j) const
    {
        return sum[stage][i * n[stage + 1] + j];
    }
};

void paint_mesh(ImDrawList* dl, const Ribbon& r, ImVec2 origin, float z)
{
    // Untextured triangles sample the atlas's white pixel, as the toolkit's
    // own shapes do, so the colour is the vertex colour.
    const ImVec2 uv = dl->_Data->TexUvWhitePixel;
    dl->PrimReserve(static_cast<int>(r.indices.size()), static_cast<int>(r.vertices.size()));
    const auto base = static_cast<unsigned>(dl->_VtxCurrentIdx);
    for (const ImVec2& v : r.vertices)
        dl->PrimWriteVtx(ImVec2(origin.x + v.x * z, origin.y + v.y * z), uv, r.colour);
    for (std::uint16_t i : r.indices) dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
}

void node_tooltip(const sankey::Sankey& s, std::size_t c, std::size_t k)
{
    const auto& node = s.columns[c][k];
    dashboard_ui::begin_tooltip();
    dashboard_ui::strong(node.name);
    const double share =
        s.total > 0 ? 100.0 * static_cast<double>(node.bytes) / static_cast<double>(s.total) : 0.0;
    char pct[32];
    std::snprintf(pct, sizeof pct, "%.0f", share);
    const std::string line = stats::bytes(node.bytes) + " (" + pct + " %)";
    ImGui::TextUnformatted(line.c_str());
    for (int side : {-1, 1}) {
        const int nc = static_cast<int>(c) + side;
        if (nc < 0 || nc > 2) continue;
        const auto other = static_cast<std::size_t>(nc);
        std::vector<std::uint64_t> sums(s.columns[other].size(), 0);
        for (const auto& [p, bytes] : s.links)
            if (p[c] == k && p[other] < sums.size())
                sums[p[other]] = sankey::Sankey::saturating_add(sums[p[other]], bytes);
        std::vector<std::size_t> order;
        for (std::size_t m = 0; m < sums.size(); ++m)
            if (sums[m] > 0) order.push_back(m);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return sums[a] > sums[b]; });
        if (order.size() > 3) order.resize(3);
        for (std::size_t m : order) {
            const std::string t = std::string(side < 0 ? "\u2190 " : "\u2192 ") + s.columns[other][m].name +
                                  ": " + stats::bytes(sums[m]);
            dashboard_ui::label(t, 13.5f, dashboard_ui::TEXT_GREY);
        }
    }
    dashboard_ui::label(i18n::tr("Klicken: Hervorhebung festhalten", "Click: keep the highlight"), 11.0f,
                        dashboard_ui::TEXT_GREY);
    dashboard_ui::end_tooltip();
}

} // namespace

void show(const sankey::Sankey& s, std::optional<Pick>& kept, const std::array<std::string_view, 3>& headers)
{
    if (s.total == 0) return;
    const float z = dashboard_ui::zoom();
    const float wpx = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const auto area = ui::canvas("##sankey", wpx, CANVAS_H * z);
    const bool canvas_hovered = area.hovered;
    const bool clicked = area.clicked;

    // The labels are measured first: they decide where the columns stand.
    ImFont* label_font = dashboard_ui::font(12.0f);
    auto points = [&](std::string_view t) { return dashboard_ui::text_size(label_font, t).x / z; };
    const Layout l = layout(s, wpx / z, points);
    const float mid_room = mid_label_room(l);
    auto P = [&](float x, float y) { return ImVec2(o.x + x * z, o.y + y * z); };
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(o, ImVec2(o.x + wpx, o.y + CANVAS_H * z), true);

    ImFont* f12 = dashboard_ui::font(12.0f);
    text_at(dl, f12, P(l.x[0] + 10, 0), Anchor::RightTop, dashboard_ui::TEXT_GREY, headers[0]);
    text_at(dl, f12, P(l.x[1] + 5, 0), Anchor::CenterTop, dashboard_ui::TEXT_GREY, headers[1]);
    text_at(dl, f12, P(l.x[2], 0), Anchor::LeftTop, dashboard_ui::TEXT_GREY, headers[2]);

    // Base ribbons: those leaving a node stacked in the order of their targets,
    // those arriving in the order of their sources.
    const BandSums all(s, std::nullopt);
    const ImU32 base_colour = ui::from_premultiplied(45, 45, 43, 85);
    std::vector<RibbonRecord> records;
    for (std::size_t c = 0; c < 2; ++c) {
        std::vector<float> out_off(l.bars[c].size(), 0), in_off(l.bars[c + 1].size(), 0);
        for (std::size_t i = 0; i < l.bars[c].size(); ++i) {
            for (std::size_t j = 0; j < l.bars[c + 1].size(); ++j) {
                const std::uint64_t v = all.at(c, i, j);
                if (v == 0) continue;
                const float w = static_cast<float>(static_cast<double>(v) * l.scale);
                const Ribbon r = ribbon(ImVec2(l.x[c] + BAR_W, l.bars[c][i].top + out_off[i]),
                                        ImVec2(l.x[c + 1], l.bars[c + 1][j].top + in_off[j]), w, base_colour);
                out_off[i] += w;
                in_off[j] += w;
                paint_mesh(dl, r, o, z);
                records.push_back({c, i, j, r.top, w});
            }
        }
    }

    std::optional<Pick> hovered;
    if (canvas_hovered) {
        const ImVec2 m = ImGui::GetMousePos();
        hovered = hit(l, records, (m.x - o.x) / z, (m.y - o.y) / z);
    }
    if (clicked) kept = after_click(kept, hovered);
    const std::optional<Pick> effective = hovered ? hovered : kept;

    std::array<std::vector<bool>, 3> lit;
    for (std::size_t c = 0; c < 3; ++c) lit[c].assign(s.columns[c].size(), false);
    if (effective) {
        const BandSums sel(s, effective);
        const ImU32 blue = ui::at_percent(dashboard_ui::ACCENT_BLUE, 70);
        for (const auto& rec : records) {
            const std::uint64_t v = sel.at(rec.stage, rec.i, rec.j);
            if (v == 0) continue;
            paint_mesh(dl,
                       ribbon(rec.top.front(), rec.top.back(),
                              static_cast<float>(static_cast<double>(v) * l.scale), blue),
                       o, z);
        }
        for (const auto& [p, bytes] : s.links) {
            if (!effective->keeps(p)) continue;
            for (std::size_t c = 0; c < 3; ++c)
                if (p[c] < lit[c].size()) lit[c][p[c]] = true;
        }
    }

    const ImU32 label_back = ui::from_premultiplied(230, 230, 230, 230);
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < l.bars[c].size(); ++i) {
            const Bar& b = l.bars[c][i];
            const auto& node = s.columns[c][i];
            dl->AddRectFilled(P(l.x[c], b.top), P(l.x[c] + BAR_W, b.top + b.drawn_h()),
                              lit[c][i] ? dashboard_ui::ACCENT_BLUE : NODE_GREY, 2 * z);
            const std::string t = c == 1 ? node_label(node.name, node.bytes, mid_room, points)
                                         : node_label(node.name, node.bytes);
            const ImU32 colour = node.other ? dashboard_ui::TEXT_GREY : dashboard_ui::TEXT_DARK;
            const float mid = b.top + b.drawn_h() / 2;
            if (c == 0) {
                text_at(dl, label_font, P(l.x[0] - 6, mid), Anchor::RightCenter, colour, t);
            } else if (c == 2) {
                text_at(dl, label_font, P(l.x[2] + BAR_W + 6, mid), Anchor::LeftCenter, colour, t);
            } else {
                const ImVec2 size = dashboard_ui::text_size(label_font, t);
                const ImVec2 at = P(l.x[1] + BAR_W + 5, mid);
                dl->AddRectFilled(ImVec2(at.x - 3 * z, at.y - size.y / 2 - z),
                                  ImVec2(at.x + size.x + 3 * z, at.y + size.y / 2 + z), label_back, 3 * z);
                text_at(dl, label_font, at, Anchor::LeftCenter, colour, t);
            }
        }
    }
    dl->PopClipRect();

    if (!hovered) return;
    if (hovered->kind == Pick::Kind::Link) {
        const auto& h = *hovered;
        dashboard_ui::begin_tooltip();
        dashboard_ui::strong(s.columns[h.column][h.index].name + " \u2192 " +
                             s.columns[h.column + 1][h.next].name);
        const std::string v = stats::bytes(all.at(h.column, h.index, h.next));
        ImGui::TextUnformatted(v.c_str());
        dashboard_ui::end_tooltip();
    } else {
        node_tooltip(s, hovered->column, hovered->index);
    }
}

} // namespace traffic::sankey_ui
