// The overview tab: its layout, the network map and the scan-history chart;
// the network row and hatch band of the overview's cards.
//
// [SECTION] card helpers of the overview
// [SECTION] overview tab
// [SECTION] network map
// [SECTION] scan history chart
#include "overview/dashboard_tab_ui.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/unix_time.h"
#include "inventory/watch.h"
#include "kit/style_ui.h"
#include "overview/daily_ui.h"
#include "overview/heatmap_ui.h"
#include "overview/overview.h"
#include "overview/presence_ui.h"
#include "scanner/vendor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <imgui_internal.h>

namespace dashboard_ui {

// [SECTION] card helpers of the overview

void network_choice(std::optional<std::string>& network, const std::vector<std::string>& nets, const char* id)
{
    if (nets.size() < 2) {
        if (network) {
            ImGui::SameLine();
            label(*network, 12.0f, TEXT_GREY);
        }
        return;
    }
    vseparator();
    ImGui::TextUnformatted(i18n::tr("Netz:", "Network:"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(pt(200));
    if (ImGui::BeginCombo(id, network ? network->c_str() : "")) {
        for (const auto& n : nets)
            if (ImGui::Selectable(n.c_str(), network && *network == n)) network = n;
        ImGui::EndCombo();
    }
}

void hatch_band(ImDrawList* dl, float x0, float x1, float top, float bottom, bool fill)
{
    if (!(x1 > x0) || !(bottom > top)) return;
    const float z = zoom();
    if (fill) dl->AddRectFilled(ImVec2(x0, top), ImVec2(x1, bottom), NOT_MEASURED);
    for (const auto& s : overview::hatch(0.0f, (x1 - x0) / z, 0.0f, (bottom - top) / z))
        dl->AddLine(ImVec2(x0 + s.x0 * z, top + s.y0 * z), ImVec2(x0 + s.x1 * z, top + s.y1 * z), HATCH_LINE,
                    z);
}

// [SECTION] overview tab

std::string device_name(const watch::Device& device)
{
    return overview::device_name(device);
}

void ui(watch::Watcher& watcher, std::array<std::uint8_t, 3> prefix, presence_ui::View& presence,
        heatmap_ui::View& heatmap, heatmap_ui::View& daily)
{
    const float z = zoom();
    ImGui::PushStyleColor(ImGuiCol_ChildBg, PANEL_FILL);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16.0f * z, 16.0f * z));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    ImGui::BeginChild("##overview", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();

    const auto& inv = watcher.inventory;
    if (inv.devices.empty()) {
        const char* text = i18n::tr(
            "Noch keine Daten. Starte im Reiter IP-Scanner einen Scan \u2013 danach erscheint hier die "
            "Übersicht.",
            "No data yet. Run a scan in the IP Scanner tab \u2013 the overview appears here afterwards.");
        ImVec2 s = ImGui::CalcTextSize(text);
        ImVec2 avail = ImGui::GetContentRegionAvail();
        ImVec2 c = ImGui::GetCursorPos();
        ImGui::SetCursorPos(ImVec2(c.x + std::max(0.0f, (avail.x - s.x) * 0.5f),
                                   c.y + std::max(0.0f, (avail.y - s.y) * 0.5f)));
        ImGui::TextUnformatted(text);
        ImGui::EndChild();
        return;
    }

    const std::uint64_t now = unix_time::now();
    const auto fig = overview::figures(inv, watcher.history, now);
    const auto vendors = overview::vendor_rows(inv);
    const auto services = overview::service_rows(inv);
    const float avail = ImGui::GetContentRegionAvail().x / z;
    const float gap = 12.0f * z;

    // KPI row.
    const float kw = overview::kpi_width(avail);
    kpi(i18n::tr("Erreichbare Geräte", "Devices online"), fig.online, fig.d_online, kw,
        i18n::tr("Geräte, die beim letzten Scan geantwortet haben",
                 "Devices that answered in the last scan"));
    wrap_next(kw * z, gap); // a tile that does not fit starts the next row
    kpi(i18n::tr("Davon unbekannt", "Of which unknown"), fig.unknown, fig.d_unknown, kw,
        i18n::tr("Noch nicht im Reiter Geräte als bekannt markiert",
                 "Not yet marked as known in the Devices tab"));
    wrap_next(kw * z, gap);
    kpi(i18n::tr("Offene Ports", "Open ports"), fig.open_ports, fig.d_ports, kw,
        i18n::tr("Summe der offenen Ports aller erreichbaren Geräte",
                 "Sum of open ports over all online devices"));
    wrap_next(kw * z, gap);
    kpi(i18n::tr("Neu in 24 h", "New in 24 h"), fig.new_24h, std::nullopt, kw,
        i18n::tr("Zum ersten Mal gesehene Geräte in den letzten 24 Stunden",
                 "Devices seen for the first time in the last 24 hours"));
    space(12);

    // Map and history row.
    const float map_w = std::min(0.5f * avail, 476.0f);
    card(overview::map_title(prefix), [&] {
        set_content_width(map_w - 30.0f);
        subnet_map(watcher, prefix);
    });
    ImGui::SameLine(0, gap);
    const float hist_w = avail - map_w - 12.0f;
    card(i18n::tr("Verlauf: erreichbare Geräte je Scan", "History: devices online per scan"), [&] {
        set_content_width(hist_w - 30.0f);
        history_chart(watcher, 300.0f);
    });
    space(12);

    card(i18n::tr("Zeitleiste: Ereignisse und Anwesenheit", "Timeline: events and presence"), [&] {
        set_content_width(avail - 30.0f);
        presence_ui::card_ui(watcher, presence);
    });
    space(12);
    card(i18n::tr("Wochenmuster: wann ist wie viel los", "Week pattern: when is how much going on"), [&] {
        set_content_width(avail - 30.0f);
        heatmap_ui::card_ui(heatmap);
    });
    space(12);
    card(i18n::tr("Datenmenge je Gerät pro Tag", "Data per device per day"), [&] {
        set_content_width(avail - 30.0f);
        daily_ui::card_ui(daily, inv);
    });
    space(12);

    // Vendor and service row.
    const float cw = (avail - 12.0f) * 0.5f;
    card(i18n::tr("Erreichbare Geräte nach Hersteller", "Online devices by vendor"), [&] {
        set_content_width(cw - 30.0f);
        bars(vendors, "");
    });
    ImGui::SameLine(0, gap);
    card(i18n::tr("Geräte je offenem Dienst", "Devices per open service"), [&] {
        set_content_width(cw - 30.0f);
        bars(services, i18n::tr("Keine offenen Ports gefunden.", "No open ports found."));
    });
    ImGui::EndChild();
}

// [SECTION] network map

void subnet_map(const watch::Watcher& watcher, std::array<std::uint8_t, 3> prefix)
{
    const auto& devices = watcher.inventory.devices;
    const auto map = overview::host_map(devices, prefix);
    const float z = zoom();
    const float c = overview::map_cell(ImGui::GetContentRegionAvail().x / z);
    const float side = overview::map_side(c);
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(side * z, side * z));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 m = ImGui::GetMousePos();
    const float mx = (m.x - o.x) / z, my = (m.y - o.y) / z;
    auto P = [&](float x, float y) { return ImVec2(o.x + x * z, o.y + y * z); };
    auto device_at = [&](int i) -> const watch::Device* {
        return map[static_cast<std::size_t>(i)] < 0
                   ? nullptr
                   : &devices[static_cast<std::size_t>(map[static_cast<std::size_t>(i)])];
    };

    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(o, P(side, side), true);
    int hover = -1;
    for (int i = 0; i < 256; ++i) {
        float x0 = static_cast<float>(i % 16) * (c + 2), y0 = static_cast<float>(i / 16) * (c + 2);
        dl->AddRectFilled(P(x0, y0), P(x0 + c, y0 + c),
                          col(overview::state_colour(overview::cell_state(device_at(i)))), 3.0f * z);
        if (hovered && mx >= x0 - 1 && mx <= x0 + c + 1 && my >= y0 - 1 && my <= y0 + c + 1) {
            hover = i;
            // A 2 pt stroke lying outside the ring one point around the cell.
            dl->AddRect(P(x0 - 2, y0 - 2), P(x0 + c + 2, y0 + c + 2), TEXT_DARK, 5.0f * z, 0, 2.0f * z);
        }
    }
    dl->PopClipRect();

    if (hover >= 0) {
        begin_tooltip();
        std::uint32_t ip = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                           (std::uint32_t{prefix[2]} << 8) | static_cast<std::uint32_t>(hover);
        strong(ip_text::dotted(ip));
        if (const auto* d = device_at(hover)) {
            std::string name = overview::device_name(*d);
            ImGui::TextUnformatted(name.c_str());
            if (d->ips.size() >= 2) {
                std::string list;
                for (const auto& s : ip_texts(d->ips)) list += (list.empty() ? "" : ", ") + s;
                ImGui::Text("%s: %s", i18n::tr("Adressen", "Addresses"), list.c_str());
            }
            ImGui::Text("%s: %s", i18n::tr("Status", "State"), overview::state_text(overview::cell_state(d)));
            if (d->mac) ImGui::Text("MAC: %s", d->mac->c_str());
            std::string v = vendor::display(d->vendor);
            if (!v.empty()) ImGui::Text("%s: %s", i18n::tr("Hersteller", "Vendor"), v.c_str());
            if (!d->ports.empty()) ImGui::Text("Ports: %s", d->ports.c_str());
            ImGui::Text("%s: %s", i18n::tr("Zuletzt gesehen", "Last seen"),
                        watch::fmt_time(d->last_seen).c_str());
        } else {
            ImGui::TextUnformatted(i18n::tr("Kein Gerät bekannt", "No device known"));
        }
        end_tooltip();
    }

    space(8);
    ImFont* f = font(12.0f);
    bool first = true;
    for (auto s : overview::CELL_STATES) {
        const char* text = overview::state_text(s);
        float w = text_size(f, "\u25a0 ").x + text_size(f, text).x;
        if (!first) wrap_next(w);
        first = false;
        ImGui::BeginGroup();
        label("\u25a0 ", 12.0f, col(overview::state_colour(s)));
        ImGui::SameLine(0, 0);
        label(text, 12.0f, TEXT_GREY);
        ImGui::EndGroup();
        ImGui::SameLine(0, 0);
        ImGui::Dummy(ImVec2(4.0f * z, 0));
    }
}

// [SECTION] scan history chart

void history_chart(const watch::Watcher& watcher, float height)
{
    const auto& history = watcher.history;
    if (history.size() < 2) {
        ImGui::PushStyleColor(ImGuiCol_Text, TEXT_GREY);
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(i18n::tr(
            "Der Verlauf erscheint ab dem zweiten Scan. Tipp: automatischen Scan im Reiter Geräte "
            "einschalten.",
            "The history appears from the second scan on. Tip: turn on automatic scans in the Devices tab."));
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        return;
    }
    const std::span<const watch::ScanStat> shown =
        std::span<const watch::ScanStat>(history).subspan(overview::history_first(history.size()));
    const float z = zoom();
    const float wpx = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float w = wpx / z;
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(wpx, height * z));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 m = ImGui::GetMousePos();
    const float mx = (m.x - o.x) / z, my = (m.y - o.y) / z;
    auto P = [&](float x, float y) { return ImVec2(o.x + x * z, o.y + y * z); };

    const float left = 34, top = 6, right = w - 8, bottom = height - 20;
    std::uint64_t max_alive = 0;
    std::vector<std::uint64_t> ts;
    ts.reserve(shown.size());
    for (const auto& s : shown) {
        max_alive = std::max(max_alive, s.alive);
        ts.push_back(s.ts);
    }
    const auto scale = overview::history_scale(max_alive);
    auto y_of = [&](std::uint64_t n) {
        return bottom - static_cast<float>(n) / static_cast<float>(scale.top) * (bottom - top);
    };
    const auto xs = overview::history_xs(ts, left, right);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(o, P(w, height), true);
    ImFont* small = font(11.0f);
    for (std::uint64_t n = 0; n <= scale.top; n += scale.step) {
        float y = y_of(n);
        dl->AddLine(P(left, y), P(right, y), GRID_GREY, z);
        text_at(dl, small, P(left - 6, y), Anchor::RightCenter, TEXT_GREY, std::to_string(n));
    }
    text_at(dl, small, P(left, bottom + 4), Anchor::LeftTop, TEXT_GREY, watch::fmt_time(ts.front()));
    text_at(dl, small, P(right, bottom + 4), Anchor::RightTop, TEXT_GREY, watch::fmt_time(ts.back()));

    std::vector<ImVec2> online;
    std::vector<std::array<float, 2>> unknown;
    online.reserve(shown.size());
    unknown.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        online.push_back(P(xs[i], y_of(shown[i].alive)));
        unknown.push_back({xs[i], y_of(shown[i].unknown)});
    }
    dl->AddPolyline(online.data(), static_cast<int>(online.size()), ACCENT_BLUE, 0, 2.0f * z);
    for (const auto& s : overview::dashes(unknown, 5.0f, 4.0f))
        dl->AddLine(P(s.x0, s.y0), P(s.x1, s.y1), UNKNOWN_ORANGE, 1.5f * z);

    std::optional<std::size_t> hover;
    if (hovered && mx >= left - 4 && mx <= right + 4 && my >= top - 4 && my <= bottom + 4) {
        std::size_t i = overview::nearest_index(xs, mx);
        hover = i;
        dl->AddLine(P(xs[i], top), P(xs[i], bottom), TEXT_GREY, z);
        for (auto [v, c] :
             {std::pair{shown[i].alive, ACCENT_BLUE}, std::pair{shown[i].unknown, UNKNOWN_ORANGE}}) {
            dl->AddCircleFilled(P(xs[i], y_of(v)), 5.0f * z, WHITE);
            dl->AddCircleFilled(P(xs[i], y_of(v)), 4.0f * z, c);
        }
    }
    dl->PopClipRect();

    if (hover) {
        const auto& s = shown[*hover];
        begin_tooltip();
        strong(watch::fmt_time(s.ts));
        ImGui::Text("%s: %llu", i18n::tr("erreichbar", "online"), static_cast<unsigned long long>(s.alive));
        ImGui::Text("%s: %llu", i18n::tr("davon unbekannt", "of which unknown"),
                    static_cast<unsigned long long>(s.unknown));
        ImGui::Text("%s: %llu", i18n::tr("offene Ports", "open ports"),
                    static_cast<unsigned long long>(s.open_ports));
        if (s.new_ != 0)
            ImGui::Text("%s: %llu", i18n::tr("neu", "new"), static_cast<unsigned long long>(s.new_));
        end_tooltip();
    }

    // Legend: a solid and a dashed swatch.
    auto swatch = [&](bool dashed) {
        ImVec2 so = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(18.0f * z, 12.0f * z));
        float y = so.y + 6.0f * z;
        if (!dashed) {
            dl->AddLine(ImVec2(so.x, y), ImVec2(so.x + 18.0f * z, y), ACCENT_BLUE, 2.0f * z);
        } else {
            std::array<std::array<float, 2>, 2> line{{{0, 0}, {18, 0}}};
            for (const auto& d : overview::dashes(line, 4.0f, 3.0f))
                dl->AddLine(ImVec2(so.x + d.x0 * z, y), ImVec2(so.x + d.x1 * z, y), UNKNOWN_ORANGE, 1.5f * z);
        }
        ImGui::SameLine();
    };
    swatch(false);
    label(i18n::tr("erreichbare Geräte", "devices online"), 12.0f, TEXT_GREY);
    ImGui::SameLine(0, 8.0f * z);
    swatch(true);
    label(i18n::tr("davon unbekannt", "of which unknown"), 12.0f, TEXT_GREY);
}

} // namespace dashboard_ui
