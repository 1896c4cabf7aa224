// The painted port matrix: header band, row bands, cell symbols, grid lines,
// header clicks, tooltips, legend and footnote. GUI thread only; every figure
// comes from ports_matrix.cpp.
#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/unix_time.h"
#include "devices/ports_matrix.h"
#include "kit/dashboard_ui.h"
#include "kit/style_ui.h"
#include "scanner/scan.h"

#include <imgui.h>

#include <chrono>
#include <cmath>
#include <string>

namespace ports_matrix {

namespace {

using style_ui::ACCENT_BLUE;
using style_ui::GRID_GREY;
using style_ui::HOT_ORANGE;
using style_ui::pt;
using style_ui::ROW_BAND;
using style_ui::TEXT_DARK;
using style_ui::TEXT_GREY;

constexpr float LEGEND_GAP = 4.0f;

enum class Anchor { TopCentre, BottomLeft, BottomRight, LeftCentre, RightCentre };

// Places a text of `size` points by one anchor of its box (p in pixels).
void text_at(ImDrawList* dl, ImVec2 p, Anchor a, float size_pt, ImU32 col, const std::string& s)
{
    ImFont* font = ImGui::GetFont();
    const float size = pt(size_pt);
    ImVec2 box = font->CalcTextSizeA(size, FLT_MAX, 0, s.c_str());
    ImVec2 o = p;
    switch (a) {
    case Anchor::TopCentre:
        o.x -= box.x * 0.5f;
        break;
    case Anchor::BottomLeft:
        o.y -= box.y;
        break;
    case Anchor::BottomRight:
        o.x -= box.x;
        o.y -= box.y;
        break;
    case Anchor::LeftCentre:
        o.y -= box.y * 0.5f;
        break;
    case Anchor::RightCentre:
        o.x -= box.x;
        o.y -= box.y * 0.5f;
        break;
    }
    dl->AddText(font, size, ImVec2(std::round(o.x), std::round(o.y)), col, s.c_str());
}

// The drawn width in pixels of a text at `size_pt` points.
float text_w(float size_pt, std::string_view s)
{
    return ImGui::GetFont()->CalcTextSizeA(pt(size_pt), FLT_MAX, 0, s.data(), s.data() + s.size()).x;
}

void symbol(ImDrawList* dl, ImVec2 c, Cell cell)
{
    switch (cell) {
    case Cell::NotSeen:
        break;
    case Cell::WasOpen:
        dl->AddCircle(c, pt(5.0f), ACCENT_BLUE, 24, pt(1.5f));
        break;
    case Cell::Open:
        dl->AddCircleFilled(c, pt(5.5f), ACCENT_BLUE, 24);
        break;
    case Cell::NewlyOpen:
        dl->AddCircleFilled(c, pt(5.5f), ACCENT_BLUE, 24);
        dl->AddCircle(c, pt(8.5f), HOT_ORANGE, 32, pt(2.0f));
        break;
    }
}

std::string arrow_of(const sort_ui::Sort& s, std::size_t column)
{
    return std::string(sort_ui::arrow(s, column));
}

// A tooltip of lines: the first in strong text; with `small_last`, the last
// as a hint at 11 points in TEXT_GREY.
void tip(const std::vector<std::string>& lines, bool small_last)
{
    if (lines.empty()) return;
    dashboard_ui::begin_tooltip();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 0) {
            ImGui::PushFont(style_ui::font(style_ui::Font::Strong));
            ImGui::PushStyleColor(ImGuiCol_Text, style_ui::STRONG_TEXT);
            ImGui::TextUnformatted(lines[i].c_str());
            ImGui::PopStyleColor();
            ImGui::PopFont();
        } else if (small_last && i + 1 == lines.size()) {
            ImGui::PushFont(style_ui::font_at(11.0f));
            ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(TEXT_GREY));
            ImGui::TextUnformatted(lines[i].c_str());
            ImGui::PopStyleColor();
            ImGui::PopFont();
        } else {
            ImGui::TextUnformatted(lines[i].c_str());
        }
    }
    dashboard_ui::end_tooltip();
}

void grid(const Matrix& m, const watch::Inventory& inv, sort_ui::Sort& sort)
{
    const sort_ui::Sort was = sort; // arrows show the order this frame was built with
    const float z = style_ui::zoom();
    const ImVec2 size(pt(grid_width(m.ports.size())), pt(grid_height(m.rows.size())));
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##matrix_grid", size);
    const bool hovered = ImGui::IsItemHovered();
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    auto* dl = ImGui::GetWindowDrawList();
    // Grid points to screen pixels.
    auto at = [&](float x, float y) { return ImVec2(o.x + x * z, o.y + y * z); };

    // Only what is inside the visible part of the scroll area is painted, so a
    // device with thousands of open ports costs no more than the view shows.
    const ImVec2 clip_min = dl->GetClipRectMin();
    const ImVec2 clip_max = dl->GetClipRectMax();
    auto span = [](float lo, float hi, std::size_t n) {
        const float fn = static_cast<float>(n);
        return std::pair{static_cast<std::size_t>(std::clamp(std::floor(lo), 0.0f, fn)),
                         static_cast<std::size_t>(std::clamp(std::ceil(hi), 0.0f, fn))};
    };
    const auto [first_col, last_col] = span(((clip_min.x - o.x) / z - NAME_W) / COL_W - 1,
                                            ((clip_max.x - o.x) / z - NAME_W) / COL_W + 1, m.ports.size());
    const auto [first_row, last_row] = span(((clip_min.y - o.y) / z - HEADER_H) / ROW_H - 1,
                                            ((clip_max.y - o.y) / z - HEADER_H) / ROW_H + 1, m.rows.size());

    // Header.
    text_at(dl, at(4, 32), Anchor::BottomLeft, 12, TEXT_DARK, "Name" + arrow_of(was, 0));
    text_at(dl, at(202, 32), Anchor::BottomRight, 12, TEXT_DARK, "IP" + arrow_of(was, 1));
    for (std::size_t j = first_col; j < last_col; ++j) {
        const float cx = 235 + COL_W * static_cast<float>(j);
        const auto p = m.ports[j];
        std::string num = (risk(p) ? "⚠ " : "") + std::to_string(p) + arrow_of(was, j + 2);
        text_at(dl, at(cx, 2), Anchor::TopCentre, 12, TEXT_DARK, num);
        text_at(dl, at(cx, 18), Anchor::TopCentre, 11, TEXT_GREY, column_service(p));
    }

    // Rows.
    const float width_pt = grid_width(m.ports.size());
    for (std::size_t r = first_row; r < last_row; ++r) {
        const auto& row = m.rows[r];
        const auto& d = inv.devices[row.device];
        const float top = HEADER_H + ROW_H * static_cast<float>(r);
        const float cy = top + 11;
        if (r % 2 == 0) dl->AddRectFilled(at(0, top), at(width_pt, top + ROW_H), ROW_BAND);
        // The name is cut by its drawn width to the room the address leaves,
        // so a wide name never runs into it.
        const std::string ip = ip_text::dotted(d.ip);
        const float ip_w = text_w(11, ip) / z;
        text_at(dl, at(4, cy), Anchor::LeftCentre, 12, d.online ? TEXT_DARK : TEXT_GREY,
                grid_name(inv.name(d.key), ip_w, [&](std::string_view t) { return text_w(12, t) / z; }));
        text_at(dl, at(202, cy), Anchor::RightCentre, 11, TEXT_GREY, ip);
        for (std::size_t j = first_col; j < last_col; ++j)
            symbol(dl, at(235 + COL_W * static_cast<float>(j), cy), row.cells[j]);
    }

    // Grid lines over the rows.
    for (std::size_t j = first_col; j <= last_col; ++j) {
        const ImVec2 top = at(NAME_W + COL_W * static_cast<float>(j), HEADER_H);
        dl->AddLine(ImVec2(std::floor(top.x) + 0.5f, top.y), ImVec2(std::floor(top.x) + 0.5f, o.y + size.y),
                    GRID_GREY, pt(1.0f));
    }

    if (!hovered) return;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const float rx = (mouse.x - o.x) / z, ry = (mouse.y - o.y) / z;
    if (ry < HEADER_H) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (clicked)
            if (auto c = header_column(rx, m.ports.size())) sort = sort_ui::click(sort, *c);
    }
    auto j = port_column(rx, m.ports.size());
    if (!j) return;
    if (ry < HEADER_H) {
        tip(port_tip(m, *j), true);
    } else if (auto r = body_row(ry, m.rows.size())) {
        tip(cell_tip(m, inv, *r, *j), false);
    }
}

void legend()
{
    auto* dl = ImGui::GetWindowDrawList();
    const std::pair<Cell, const char*> items[] = {
        {Cell::Open, i18n::tr("offen", "open")},
        {Cell::NewlyOpen, i18n::tr("neu offen (24 h)", "newly open (24 h)")},
        {Cell::WasOpen, i18n::tr("war offen", "was open")},
    };
    auto label = [&](const std::string& s) {
        ImVec2 p = ImGui::GetCursorScreenPos();
        ImVec2 box = ImGui::GetFont()->CalcTextSizeA(pt(12), FLT_MAX, 0, s.c_str());
        ImGui::Dummy(ImVec2(box.x, pt(18)));
        text_at(dl, ImVec2(p.x, p.y + pt(9)), Anchor::LeftCentre, 12, TEXT_GREY, s);
    };
    for (const auto& [cell, text] : items) {
        ImVec2 p = ImGui::GetCursorScreenPos();
        ImGui::Dummy(pt(20, 18));
        symbol(dl, ImVec2(p.x + pt(10), p.y + pt(9)), cell);
        // The newly-open ring (radius 8.5 and its 2-point stroke) reaches the
        // box's edge: a small gap keeps it off the label.
        ImGui::SameLine(0, pt(LEGEND_GAP));
        label(text);
        ImGui::SameLine(0, pt(8));
    }
    label(std::string("⚠ ") + i18n::tr("heikler Dienst", "risky service"));
}

} // namespace

void ui(const watch::Watcher& watcher, const std::vector<std::size_t>& indices, bool& show_offline,
        const std::string& scanner_ports, sort_ui::Sort& sort)
{
    const auto& inv = watcher.inventory;
    ImGui::Checkbox(
        (std::string(i18n::tr("auch Geräte, die gerade offline sind", "also devices that are offline now")) +
         "###matrix_offline")
            .c_str(),
        &show_offline);
    ImGui::Dummy(pt(0, 4));

    const std::uint64_t now = unix_time::now();
    Matrix m = build(inv, indices, recent(inv.events, now), show_offline);
    ports_matrix::sort(m, inv, sort);

    if (m.rows.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(TEXT_GREY));
        ImGui::TextWrapped("%s", empty_hint().c_str());
        ImGui::PopStyleColor();
        return;
    }
    // The grid takes the height left above the legend, but never less than
    // its header and three rows (fewer when it has fewer): in a low window
    // the panel scrolls instead of the rows vanishing.
    const float least = pt(grid_height(std::min<std::size_t>(m.rows.size(), 3)));
    const float h =
        std::min(pt(grid_height(m.rows.size())), std::max(least, ImGui::GetContentRegionAvail().y - pt(70))) +
        ImGui::GetStyle().ScrollbarSize + 2;
    ImGui::BeginChild("##matrix_scroll", ImVec2(0, h), false, ImGuiWindowFlags_HorizontalScrollbar);
    grid(m, inv, sort);
    ImGui::EndChild();
    ImGui::Dummy(pt(0, 6));
    legend();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(TEXT_GREY));
    ImGui::TextWrapped("%s", footnote(scanner_ports).c_str());
    ImGui::PopStyleColor();
}

} // namespace ports_matrix
