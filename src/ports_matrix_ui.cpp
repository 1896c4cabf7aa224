// The painted port matrix: header band, row bands, cell symbols, grid lines,
// header clicks, tooltips, legend and footnote. GUI thread only; every figure
// comes from ports_matrix.cpp.
#include "i18n.h"
#include "ports_matrix.h"
#include "scan.h"

#include <imgui.h>

#include <chrono>
#include <cmath>
#include <string>

namespace ports_matrix {

namespace {

constexpr ImU32 ACCENT_BLUE = IM_COL32(42, 120, 214, 255);
constexpr ImU32 HOT_ORANGE = IM_COL32(235, 104, 52, 255);
constexpr ImU32 TEXT_DARK = IM_COL32(11, 11, 11, 255);
constexpr ImU32 TEXT_GREY = IM_COL32(82, 81, 78, 255);
constexpr ImU32 GRID_GREY = IM_COL32(228, 227, 223, 255);
constexpr ImU32 ROW_BAND = IM_COL32(247, 247, 245, 255);

enum class Anchor { TopCentre, BottomLeft, BottomRight, LeftCentre, RightCentre };

void text_at(ImDrawList* dl, ImVec2 p, Anchor a, float size, ImU32 col, const std::string& s)
{
    ImFont* font = ImGui::GetFont();
    ImVec2 box = font->CalcTextSizeA(size, FLT_MAX, 0, s.c_str());
    ImVec2 o = p;
    switch (a) {
    case Anchor::TopCentre: o.x -= box.x * 0.5f; break;
    case Anchor::BottomLeft: o.y -= box.y; break;
    case Anchor::BottomRight: o.x -= box.x; o.y -= box.y; break;
    case Anchor::LeftCentre: o.y -= box.y * 0.5f; break;
    case Anchor::RightCentre: o.x -= box.x; o.y -= box.y * 0.5f; break;
    }
    dl->AddText(font, size, ImVec2(std::round(o.x), std::round(o.y)), col, s.c_str());
}

void symbol(ImDrawList* dl, ImVec2 c, Cell cell)
{
    switch (cell) {
    case Cell::NotSeen: break;
    case Cell::WasOpen: dl->AddCircle(c, 5.0f, ACCENT_BLUE, 24, 1.5f); break;
    case Cell::Open: dl->AddCircleFilled(c, 5.5f, ACCENT_BLUE, 24); break;
    case Cell::NewlyOpen:
        dl->AddCircleFilled(c, 5.5f, ACCENT_BLUE, 24);
        dl->AddCircle(c, 8.5f, HOT_ORANGE, 32, 2.0f);
        break;
    }
}

std::string arrow_of(const sort_ui::Sort& s, std::size_t column) { return std::string(sort_ui::arrow(s, column)); }

void tip(const std::vector<std::string>& lines, float small_last)
{
    if (lines.empty()) return;
    ImGui::BeginTooltip();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 0) {
            ImGui::TextUnformatted(lines[i].c_str());
        } else if (small_last > 0 && i + 1 == lines.size()) {
            ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(TEXT_GREY));
            ImGui::TextUnformatted(lines[i].c_str());
            ImGui::PopStyleColor();
        } else {
            ImGui::TextUnformatted(lines[i].c_str());
        }
    }
    ImGui::EndTooltip();
}

void grid(const Matrix& m, const watch::Inventory& inv, sort_ui::Sort& sort)
{
    const sort_ui::Sort was = sort; // arrows show the order this frame was built with
    const ImVec2 size(grid_width(m.ports.size()), grid_height(m.rows.size()));
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##matrix_grid", size);
    const bool hovered = ImGui::IsItemHovered();
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    auto* dl = ImGui::GetWindowDrawList();

    // Only what is inside the visible part of the scroll area is painted.
    const ImVec2 clip_min = dl->GetClipRectMin();
    const ImVec2 clip_max = dl->GetClipRectMax();
    std::size_t first_col = 0, last_col = m.ports.size();
    if (!m.ports.empty()) {
        float l = (clip_min.x - o.x - NAME_W) / COL_W;
        float r = (clip_max.x - o.x - NAME_W) / COL_W + 1;
        first_col = static_cast<std::size_t>(std::clamp(std::floor(l), 0.0f, static_cast<float>(m.ports.size())));
        last_col = static_cast<std::size_t>(std::clamp(std::ceil(r), 0.0f, static_cast<float>(m.ports.size())));
    }
    std::size_t first_row = 0, last_row = m.rows.size();
    if (!m.rows.empty()) {
        float t = (clip_min.y - o.y - HEADER_H) / ROW_H;
        float b = (clip_max.y - o.y - HEADER_H) / ROW_H + 1;
        first_row = static_cast<std::size_t>(std::clamp(std::floor(t), 0.0f, static_cast<float>(m.rows.size())));
        last_row = static_cast<std::size_t>(std::clamp(std::ceil(b), 0.0f, static_cast<float>(m.rows.size())));
    }

    // Header.
    text_at(dl, ImVec2(o.x + 4, o.y + 32), Anchor::BottomLeft, 12, TEXT_DARK, "Name" + arrow_of(was, 0));
    text_at(dl, ImVec2(o.x + 202, o.y + 32), Anchor::BottomRight, 12, TEXT_DARK, "IP" + arrow_of(was, 1));
    for (std::size_t j = first_col; j < last_col; ++j) {
        const float cx = o.x + 235 + COL_W * static_cast<float>(j);
        const auto p = m.ports[j];
        std::string num = (risk(p) ? "⚠ " : "") + std::to_string(p) + arrow_of(was, j + 2);
        text_at(dl, ImVec2(cx, o.y + 2), Anchor::TopCentre, 12, TEXT_DARK, num);
        text_at(dl, ImVec2(cx, o.y + 18), Anchor::TopCentre, 11, TEXT_GREY, column_service(p));
    }

    // Rows.
    for (std::size_t r = first_row; r < last_row; ++r) {
        const auto& row = m.rows[r];
        const auto& d = inv.devices[row.device];
        const float top = o.y + HEADER_H + ROW_H * static_cast<float>(r);
        const float cy = top + 11;
        if (r % 2 == 0) dl->AddRectFilled(ImVec2(o.x, top), ImVec2(o.x + size.x, top + ROW_H), ROW_BAND);
        text_at(dl, ImVec2(o.x + 4, cy), Anchor::LeftCentre, 12, d.online ? TEXT_DARK : TEXT_GREY,
                cut_name(inv.name(d.key)));
        text_at(dl, ImVec2(o.x + 202, cy), Anchor::RightCentre, 11, TEXT_GREY, scan::ip_text(d.ip));
        for (std::size_t j = first_col; j < last_col; ++j)
            symbol(dl, ImVec2(o.x + 235 + COL_W * static_cast<float>(j), cy), row.cells[j]);
    }

    // Grid lines over the rows.
    for (std::size_t j = first_col; j <= std::min(last_col, m.ports.size()); ++j) {
        const float x = o.x + NAME_W + COL_W * static_cast<float>(j);
        dl->AddLine(ImVec2(x + 0.5f, o.y + HEADER_H), ImVec2(x + 0.5f, o.y + size.y), GRID_GREY, 1.0f);
    }

    if (!hovered) return;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const float rx = mouse.x - o.x, ry = mouse.y - o.y;
    if (ry < HEADER_H) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (clicked)
            if (auto c = header_column(rx, m.ports.size())) sort = sort_ui::click(sort, *c);
    }
    auto j = port_column(rx, m.ports.size());
    if (!j) return;
    if (ry < HEADER_H) {
        tip(port_tip(m, *j), 11);
    } else if (auto r = body_row(ry, m.rows.size())) {
        tip(cell_tip(m, inv, *r, *j), 0);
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
        ImVec2 box = ImGui::GetFont()->CalcTextSizeA(12, FLT_MAX, 0, s.c_str());
        ImGui::Dummy(ImVec2(box.x, 18));
        text_at(dl, ImVec2(p.x, p.y + 9), Anchor::LeftCentre, 12, TEXT_GREY, s);
    };
    for (const auto& [cell, text] : items) {
        ImVec2 p = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(20, 18));
        symbol(dl, ImVec2(p.x + 10, p.y + 9), cell);
        ImGui::SameLine(0, 0);
        label(text);
        ImGui::SameLine(0, 8);
    }
    label(std::string("⚠ ") + i18n::tr("heikler Dienst", "risky service"));
}

} // namespace

void ui(const watch::Watcher& watcher, const std::vector<std::size_t>& indices, bool& show_offline,
        const std::string& scanner_ports, sort_ui::Sort& sort)
{
    const auto& inv = watcher.inventory;
    ImGui::Checkbox((std::string(i18n::tr("auch Geräte, die gerade offline sind",
                                          "also devices that are offline now")) +
                     "###matrix_offline")
                        .c_str(),
                    &show_offline);
    ImGui::Dummy(ImVec2(0, 4));

    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    const std::uint64_t now = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
    Matrix m = build(inv, indices, recent(inv.events, now), show_offline);
    ports_matrix::sort(m, inv, sort);

    if (m.rows.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(TEXT_GREY));
        ImGui::TextWrapped("%s", empty_hint().c_str());
        ImGui::PopStyleColor();
        return;
    }
    const float h = std::min(grid_height(m.rows.size()) + ImGui::GetStyle().ScrollbarSize + 2,
                             std::max(40.0f, ImGui::GetContentRegionAvail().y - 70));
    ImGui::BeginChild("##matrix_scroll", ImVec2(0, h), false, ImGuiWindowFlags_HorizontalScrollbar);
    grid(m, inv, sort);
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0, 6));
    legend();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(TEXT_GREY));
    ImGui::TextWrapped("%s", footnote(scanner_ports).c_str());
    ImGui::PopStyleColor();
}

} // namespace ports_matrix
