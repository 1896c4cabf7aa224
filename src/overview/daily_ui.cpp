#include "overview/daily_ui.h"

#include <algorithm>

#include <imgui.h>

#include "base/i18n.h"
#include "base/units.h"
#include "inventory/daily.h"
#include "inventory/watch.h"
#include "overview/dashboard_tab_ui.h"
#include "overview/daychart.h"
#include "overview/heatmap.h"

namespace daily_ui {

using namespace dashboard_ui;

void card_ui(heatmap_ui::View& view, const watch::Inventory& inventory)
{
    const float z = zoom();

    // 1. Network choice.
    const auto nets = daily::with([](const daily::Store& s) { return s.nets(); });
    heatmap::choose_network(view.network, nets);

    // 2. Controls; a click takes effect in this frame, as the data comes after.
    if (choice(i18n::tr("14 Tage###day_14", "14 days###day_14"), !view.mode)) view.mode = false;
    ImGui::SameLine();
    if (choice(i18n::tr("30 Tage###day_30", "30 days###day_30"), view.mode)) view.mode = true;
    vseparator();
    static constexpr const char* IDS[3] = {"###day_both", "###day_rx", "###day_tx"};
    const char* de[3] = {"beides", "empfangen", "gesendet"};
    const char* en[3] = {"both", "received", "sent"};
    for (std::uint8_t d = 0; d < 3; ++d) {
        if (d) ImGui::SameLine();
        std::string text = std::string(i18n::tr(de[d], en[d])) + IDS[d];
        if (choice(text.c_str(), view.direction == d)) view.direction = d;
    }
    network_choice(view.network, nets, "##day_net");
    space(6);

    // 4. No data at all.
    if (!view.network) {
        ImGui::PushStyleColor(ImGuiCol_Text, TEXT_GREY);
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(
            i18n::tr("Noch keine Werte. Sie entstehen, solange im Reiter Verkehr ein Mitschnitt läuft (je "
                     "Gerät: Mirror-Port "
                     "oder Router mit Flow-Export; \u201eDieser Computer\u201c zählt nur diesen Computer).",
                     "No values yet. They are collected while a capture runs in the Traffic tab (per device: "
                     "mirror port or "
                     "router with flow export; \"This computer\" counts only this computer)."));
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        return;
    }

    // 5. Data.
    const bool thirty = view.mode;
    const auto days = daily::last_days(thirty ? 30 : 14);
    const std::size_t n = days.size();
    const auto chart =
        daily::with([&](const daily::Store& s) { return s.chart(*view.network, days, view.direction); });
    const auto names = daychart::name_map(inventory);
    const auto totals = daychart::totals(chart);
    const std::size_t k = chart.keys.size();

    // 6. Legend.
    bool first = true;
    ImFont* f12 = font(12.0f);
    ImFont* f14 = font(14.0f);
    for (std::size_t p = 0; p <= k; ++p) {
        if (totals[p] == 0) continue;
        std::string text = daychart::display_name(chart, p, names) + " \u00b7 " + units::bytes(totals[p]);
        float w = text_size(f14, "\u25a0 ").x + text_size(f12, text).x;
        if (!first) wrap_next(w);
        first = false;
        ImGui::BeginGroup();
        label("\u25a0 ", 14.0f, col(daychart::colour(p, k)));
        ImGui::SameLine(0, 0);
        label(text, 12.0f, TEXT_DARK);
        ImGui::EndGroup();
        ImGui::SameLine(0, 0);
        ImGui::Dummy(ImVec2(pt(8), 0));
    }
    space(4);

    // 8. The chart area.
    const float wpx = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float aw = wpx / z, ah = 220.0f;
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(wpx, ah * z));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 m = ImGui::GetMousePos();
    auto P = [&](float x, float y) { return ImVec2(o.x + x * z, o.y + y * z); };
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(o, P(aw, ah), true);
    ImFont* f11 = font(11.0f);

    const auto plot = daychart::plot(aw, ah);
    const double ymax = daychart::ymax(chart);
    const double h = plot.bottom - plot.top;
    const double step = ymax / 1.1 / 3.0;
    for (int i = 0; i <= 3; ++i) {
        double v = step * i;
        float y = static_cast<float>(plot.bottom - v / ymax * h);
        dl->AddLine(P(plot.left, y), P(plot.right, y), GRID_GREY, z);
        text_at(dl, f11, P(plot.left - 6, y), Anchor::RightCenter, TEXT_GREY,
                units::bytes(static_cast<std::uint64_t>(std::max(v, 0.0))));
    }
    for (std::size_t i = 0; i < n; ++i) {
        float x = daychart::column_x(plot, i, n);
        if (daychart::labelled(i, n, thirty))
            text_at(dl, f11, P(x, plot.bottom + 4), Anchor::CenterTop, TEXT_GREY,
                    daychart::date_short(days[i]));
        if (i >= chart.days.size() || !chart.days[i])
            text_at(dl, f11, P(x, plot.bottom - 4), Anchor::CenterBottom, TEXT_GREY, "\u2013");
    }
    const auto segs = daychart::segments(chart, plot, ymax);
    for (const auto& s : segs)
        dl->AddRectFilled(P(s.x0, s.y0), P(s.x1, s.y1), col(daychart::colour(s.position, k)), 2.0f * z);
    dl->PopClipRect();

    // 9. Tooltip of the segment under the pointer.
    if (hovered) {
        if (auto hit = daychart::hit(segs, (m.x - o.x) / z, (m.y - o.y) / z)) {
            const auto& s = segs[*hit];
            const auto day = days[s.day];
            std::uint64_t day_total = 0;
            for (auto v : *chart.days[s.day]) day_total += v;
            std::string name = daychart::display_name(chart, s.position, names);
            begin_tooltip();
            strong(name);
            if (s.position < k && name != chart.keys[s.position])
                ImGui::TextUnformatted(chart.keys[s.position].c_str());
            ImGui::TextUnformatted(daychart::date_long(day).c_str());
            if (s.position < k) {
                auto [rx, tx] = daily::with([&](const daily::Store& st) {
                    return st.lookup(*view.network, day, chart.keys[s.position]);
                });
                std::string line = "\u2193 " + units::bytes(rx) + "   \u2191 " + units::bytes(tx);
                ImGui::TextUnformatted(line.c_str());
            } else {
                ImGui::TextUnformatted(units::bytes(s.value).c_str());
            }
            label(daychart::share_text(s.value, day_total), 13.5f, TEXT_GREY);
            end_tooltip();
        }
    }

    // 10. Footnote.
    label(i18n::tr("\u201e\u2013\u201c = an diesem Tag lief kein Mitschnitt.",
                   "\"\u2013\" = no capture ran that day."),
          12.0f, TEXT_GREY);
}

} // namespace daily_ui
