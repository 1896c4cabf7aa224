#include "overview/heatmap_ui.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "base/i18n.h"
#include "inventory/hourly.h"
#include "overview/dashboard_tab_ui.h"
#include "overview/heatmap.h"

namespace heatmap_ui {

using namespace dashboard_ui;

void card_ui(View& view)
{
    const float z = zoom();
    const bool router = view.mode;

    // 1. Networks on offer; the store's lock is held only inside each query.
    auto nets = hourly::with([&](const hourly::Store& s) { return s.nets(heatmap::nets_metric(router)); });
    heatmap::choose_network(view.network, nets);

    // 2. Controls.
    if (choice(i18n::tr("Geräte online###heat_dev", "Devices online###heat_dev"), !view.mode))
        view.mode = false;
    ImGui::SameLine();
    if (choice(i18n::tr("Internetverkehr (Router)###heat_rt", "Internet traffic (router)###heat_rt"),
               view.mode))
        view.mode = true;
    if (view.mode) {
        vseparator();
        static constexpr const char* IDS[3] = {"###heat_rx", "###heat_tx", "###heat_both"};
        const char* de[3] = {"empfangen", "gesendet", "beides"};
        const char* en[3] = {"received", "sent", "both"};
        for (std::uint8_t d = 0; d < 3; ++d) {
            if (d) ImGui::SameLine();
            std::string text = std::string(i18n::tr(de[d], en[d])) + IDS[d];
            if (choice(text.c_str(), view.direction == d)) view.direction = d;
        }
    }
    if (view.mode != router) {
        // The mode changed this frame: offer the other mode's networks at once.
        nets = hourly::with([&](const hourly::Store& s) { return s.nets(heatmap::nets_metric(view.mode)); });
        heatmap::choose_network(view.network, nets);
    }
    const bool rmode = view.mode;
    network_choice(view.network, nets, "##heat_net");
    space(6);

    // 3. Nothing to show yet.
    if (!view.network) {
        ImGui::PushStyleColor(ImGuiCol_Text, TEXT_GREY);
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(
            rmode ? i18n::tr("Noch keine Werte. Sie entstehen, solange im Reiter Verkehr die Quelle "
                             "\u201eRouter\u201c läuft.",
                             "No values yet. They are collected while the \"Router\" source runs in the "
                             "Traffic tab.")
                  : i18n::tr(
                        "Noch keine Werte. Sie entstehen mit jedem Scan (automatischen Scan im Reiter Geräte "
                        "einschalten).",
                        "No values yet. They are collected with every scan (turn on automatic scans in the "
                        "Devices tab)."));
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        return;
    }

    // 4.–6. Series, grid, scale and the days note.
    const auto metrics = heatmap::metrics(rmode, view.direction);
    const auto series =
        hourly::with([&](const hourly::Store& s) { return s.series(*view.network, metrics); });
    const auto grid = hourly::grid(series, hourly::local_slot);
    const double vmax = heatmap::vmax(grid);
    std::string note = heatmap::days_note(heatmap::measured_days(series));
    if (!note.empty()) {
        label(note, 12.0f, TEXT_GREY);
        space(4);
    }

    // 7. The grid area.
    const float wpx = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float rw = wpx / z;
    const float cw = heatmap::cell_pitch(rw);
    const float x0 = heatmap::GRID_X, y0 = heatmap::GRID_Y, gx = x0 + 24 * cw;
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(wpx, heatmap::AREA_HEIGHT * z));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 m = ImGui::GetMousePos();
    auto P = [&](float x, float y) { return ImVec2(o.x + x * z, o.y + y * z); };
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(o, P(rw, heatmap::AREA_HEIGHT), true);

    ImFont* f11 = font(11.0f);
    ImFont* f12 = font(12.0f);
    for (int h = 0; h < 24; h += 3) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02d", h);
        text_at(dl, f11, P(x0 + static_cast<float>(h) * cw, 0), Anchor::LeftTop, TEXT_GREY, buf);
    }
    for (int d = 0; d < 7; ++d) {
        float top = y0 + 24.0f * static_cast<float>(d);
        text_at(dl, f12, P(0, top + 11), Anchor::LeftCenter, TEXT_DARK, heatmap::weekday_name(d));
        for (int h = 0; h < 24; ++h) {
            const auto& c = grid[static_cast<std::size_t>(d)][static_cast<std::size_t>(h)];
            float l = x0 + static_cast<float>(h) * cw, r = l + cw - 2;
            if (c.count > 0) {
                float v = static_cast<float>(std::clamp(c.average / vmax, 0.0, 1.0));
                if (std::isnan(v)) v = 0;
                dl->AddRectFilled(P(l, top), P(r, top + 22), col(heatmap::heat(v)), 3.0f * z);
            } else {
                ImVec2 a = P(l, top), b = P(r, top + 22);
                hatch_band(dl, a.x, b.x, a.y, b.y);
            }
        }
    }

    const auto ds = heatmap::weekday_sums(grid);
    const double dmax = heatmap::sum_max(ds);
    for (int d = 0; d < 7; ++d) {
        float y = y0 + 24.0f * static_cast<float>(d) + 4;
        float w = static_cast<float>(ds[static_cast<std::size_t>(d)] / dmax) * 70.0f;
        if (w > 0)
            dl->AddRectFilled(P(gx + 12, y), P(gx + 12 + std::max(w, 2.0f), y + 14), ACCENT_BLUE, 2.0f * z);
        if (ds[static_cast<std::size_t>(d)] > 0)
            text_at(dl, f11, P(gx + 12 + w + 4, y + 7), Anchor::LeftCenter, TEXT_GREY,
                    heatmap::weekday_text(ds[static_cast<std::size_t>(d)], rmode));
    }
    const auto hs = heatmap::hour_sums(grid);
    const double hmax = heatmap::sum_max(hs);
    const float base = y0 + 208;
    for (int h = 0; h < 24; ++h) {
        float b = static_cast<float>(hs[static_cast<std::size_t>(h)] / hmax) * 32.0f;
        if (b > 0)
            dl->AddRectFilled(P(x0 + static_cast<float>(h) * cw + 2, base - std::max(b, 2.0f)),
                              P(x0 + static_cast<float>(h + 1) * cw - 4, base), ACCENT_BLUE, 2.0f * z);
    }
    dl->AddLine(P(x0, base), P(gx, base), GRID_GREY, z);
    text_at(dl, f12, P(0, base), Anchor::LeftBottom, TEXT_GREY, "\u03a3");
    dl->PopClipRect();

    // 12. Tooltip of the cell under the pointer.
    if (hovered) {
        if (auto cell = heatmap::cell_at((m.x - o.x) / z, (m.y - o.y) / z, cw)) {
            const auto& c =
                grid[static_cast<std::size_t>(cell->weekday)][static_cast<std::size_t>(cell->hour)];
            begin_tooltip();
            strong(heatmap::cell_title(*cell));
            ImGui::PushStyleColor(ImGuiCol_Text, TEXT_GREY);
            if (c.count == 0) {
                ImGui::TextUnformatted(i18n::tr("nicht gemessen", "not measured"));
                ImGui::PopStyleColor();
            } else {
                ImGui::PopStyleColor();
                std::string avg = "\u00d8 " + heatmap::value_text(c.average, rmode);
                ImGui::TextUnformatted(avg.c_str());
                label(heatmap::cell_measured(c, rmode), 13.5f, TEXT_GREY);
            }
            end_tooltip();
        }
    }

    // 13. Legend.
    space(4);
    label("0", 12.0f, TEXT_GREY);
    ImGui::SameLine();
    ImVec2 so = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(pt(140), pt(10)));
    for (int i = 0; i < 28; ++i) {
        float l = static_cast<float>(i) * 140.0f / 28.0f;
        dl->AddRectFilled(ImVec2(so.x + l * z, so.y),
                          ImVec2(so.x + (l + 140.0f / 28.0f + 0.5f) * z, so.y + 10 * z),
                          col(heatmap::heat(std::min(1.0f, static_cast<float>(i) / 27.0f))));
    }
    ImGui::SameLine();
    label(heatmap::value_text(vmax, rmode) + " " + i18n::tr("(Ø je Stunde)", "(avg per hour)"), 12.0f,
          TEXT_GREY);
    ImGui::SameLine(0, pt(12));
    so = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(pt(18), pt(12)));
    hatch_band(dl, so.x, so.x + 18 * z, so.y, so.y + 12 * z);
    ImGui::SameLine();
    label(i18n::tr("nicht gemessen", "not measured"), 12.0f, TEXT_GREY);
}

} // namespace heatmap_ui
