// The IP scanner tab: controls, banner, status bar and the results table.
//
//   [SECTION] controls
//   [SECTION] this frame's rows
//   [SECTION] banner
//   [SECTION] table
//   [SECTION] status bar
#include "scanner/scan.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "kit/dashboard_ui.h"
#include "kit/style_ui.h"
#include "scanner/lladdr.h"
#include "scanner/scan_table.h"
#include "scanner/vendor.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace scan {

using style_ui::pt;

namespace {

constexpr const char* SECURITY_PORTS =
    "21,22,23,80,139,443,445,502,548,554,1883,3306,3389,5900,8080,8443,8883,9100";
constexpr ImU32 DOT_DOWN = palette::u32(palette::ERROR_RED);
constexpr ImU32 DOT_ALIVE = palette::u32(palette::ALIVE_GREEN);
constexpr ImU32 DOT_PORTS = palette::u32(palette::PORTS_BLUE);
constexpr ImU32 BADGE = palette::u32(palette::BADGE_AMBER);
constexpr ImU32 BANNER_FILL = palette::u32(palette::BANNER_FILL);

void label(const char* text)
{
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
}

void vertical_separator()
{
    ImGui::SameLine(0.0f, pt(6.0f));
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine(0.0f, pt(6.0f));
}

// Pointer and hover text of a clickable thing.
void hint(const char* text)
{
    if (!ImGui::IsItemHovered()) return;
    dashboard_ui::tooltip(text);
}

} // namespace

void Scanner::ui()
{
    // [SECTION] controls
    // One row that wraps where the next control would not fit, so a narrow window or a large text size never
    // cuts a control off. A label stays on the line of its field.
    using dashboard_ui::wrap_next;
    const ImGuiStyle& style = ImGui::GetStyle();
    auto labelled_w = [&](const char* text, float field) {
        return ImGui::CalcTextSize(text).x + style.ItemSpacing.x + field;
    };
    auto button_w = [&](const char* text) {
        return ImGui::CalcTextSize(text, nullptr, true).x + style.FramePadding.x * 2.0f;
    };
    auto labelled_field = [&](const char* text, const char* id, float width, std::string& value) {
        ImGui::BeginGroup();
        label(text);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(width);
        ImGui::InputText(id, &value);
        ImGui::EndGroup();
    };
    ImGui::Dummy(ImVec2(0, pt(4.0f) - style.ItemSpacing.y));
    const char* range_label = i18n::tr("IP-Bereich:", "IP range:");
    labelled_field(range_label, "##from", pt(130.0f), from);
    const char* to_label = i18n::tr("bis", "to");
    wrap_next(labelled_w(to_label, pt(130.0f)));
    labelled_field(to_label, "##to", pt(130.0f), to);
    wrap_next(labelled_w("Ports:", pt(120.0f)));
    ImGui::BeginGroup();
    label("Ports:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(pt(120.0f));
    ImGui::InputText("##ports", &cfg.ports);
    if (ImGui::IsItemDeactivated())
        if (auto err = save_ports(cfg.ports)) message = *err;
    ImGui::EndGroup();
    const char* security = i18n::tr("Sicherheits-Ports###secports", "Security ports###secports");
    wrap_next(button_w(security));
    if (ImGui::Button(security)) {
        cfg.ports = SECURITY_PORTS;
        if (auto err = save_ports(cfg.ports)) message = *err;
    }
    hint((std::string(i18n::tr(
              "Prüft zusätzlich Fernzugriff, Freigaben, Datenbank, MQTT, Modbus, Kameras und Drucker:",
              "Also checks remote access, file sharing, database, MQTT, Modbus, cameras and printers:")) +
          "\n" + SECURITY_PORTS)
             .c_str());
    if (running->load()) {
        const char* stop_label = i18n::tr("■ Stopp###scan_start", "■ Stop###scan_start");
        wrap_next(button_w(stop_label));
        if (ImGui::Button(stop_label)) stop();
    } else {
        const char* start_label = "▶ Start###scan_start";
        wrap_next(button_w(start_label));
        ImGui::PushStyleColor(ImGuiCol_Button, style_ui::LINK_BLUE);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(0, 110, 235, 255));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(0, 98, 210, 255));
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
        if (ImGui::Button(start_label)) {
            message.reset();
            start_scan();
        }
        ImGui::PopStyleColor(4);
    }
    const char* export_label = i18n::tr("CSV exportieren###export", "Export CSV###export");
    wrap_next(button_w(export_label));
    if (ImGui::Button(export_label)) export_csv();
    hint(i18n::tr("Speichert scan-ergebnis.csv auf den Schreibtisch",
                  "Saves scan-results.csv to the Desktop"));
    const char* alive_label = i18n::tr("Nur aktive###alive_only", "Alive only###alive_only");
    wrap_next(ImGui::GetFrameHeight() + style.ItemInnerSpacing.x +
              ImGui::CalcTextSize(alive_label, nullptr, true).x);
    ImGui::Checkbox(alive_label, &alive_only);
    ImGui::Dummy(ImVec2(0, pt(4.0f) - style.ItemSpacing.y));

    // [SECTION] this frame's rows
    // The rows appended since the last frame join the table's copy; it is sorted again only when something
    // changed.
    if (!table_view) table_view = std::make_shared<TableView>();
    scan_table::refresh(*table_view, results, sort_col, ascending, alive_only);

    // [SECTION] banner
    if (!mac_blocked) mac_blocked = lladdr::blocked();
    if (*mac_blocked) {
        const char* warning = i18n::tr("⚠ Dieser Computer verbirgt MAC-Adressen vor dieser App.",
                                       "⚠ This computer hides MAC addresses from this app.");
        const ImVec2 margin = pt(8.0f, 8.0f);
        const float h = ImGui::GetFrameHeight() + margin.y * 2.0f;
        style_ui::begin_panel("##mac_banner", h, BANNER_FILL, margin);
        label(warning);
        ImGui::SameLine();
        if (ImGui::Button(i18n::tr("Erneut prüfen###recheck", "Check again###recheck"))) mac_blocked.reset();
        style_ui::end_panel();
    }

    // [SECTION] table
    // The status bar's parts, measured first: its height stays free below the
    // table, one line, or more when the message does not fit beside the counters.
    const bool sweeping = running->load();
    std::string elapsed;
    if (sweeping && started)
        elapsed = std::to_string(std::llround(
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - *started).count())) +
                  " s";
    const std::string parts[] = {
        sweeping ? i18n::tr("Scanne…", "Scanning…") : i18n::tr("Bereit", "Ready"),
        std::string(i18n::tr("Gescannt:", "Scanned:")) + " " + std::to_string(done->load()) + "/" +
            std::to_string(total),
        std::string(i18n::tr("Aktiv:", "Alive:")) + " " + std::to_string(table_view->alive),
        std::string(i18n::tr("Offene Ports:", "Open ports:")) + " " + std::to_string(table_view->open_ports),
        elapsed};
    const float separator_w = pt(12.0f) + 1.0f;
    float counters_w = 0.0f;
    for (const std::string& p : parts)
        if (!p.empty()) counters_w += ImGui::CalcTextSize(p.c_str()).x + separator_w;
    const float bar_w = ImGui::GetContentRegionAvail().x;
    const bool message_below = message && counters_w + ImGui::CalcTextSize(message->c_str()).x > bar_w;
    const float message_h = message_below ? ImGui::CalcTextSize(message->c_str(), nullptr, false, bar_w).y +
                                                ImGui::GetStyle().ItemSpacing.y
                                          : 0.0f;
    const float status_h = ImGui::GetFrameHeightWithSpacing() + message_h;
    ImGui::BeginChild("##results_area", ImVec2(0, -status_h), false, ImGuiWindowFlags_NoScrollbar);
    results_table(*table_view, sort_col, ascending, selected, unknown, sweeping);
    ImGui::EndChild();

    // [SECTION] status bar
    ImGui::AlignTextToFramePadding();
    bool first = true;
    for (const std::string& p : parts) {
        if (p.empty()) continue;
        if (!first) vertical_separator();
        first = false;
        ImGui::TextUnformatted(p.c_str());
    }
    if (message) {
        // A long message (a saved file's path) goes on its own lines, wrapped.
        if (message_below) {
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(message->c_str());
            ImGui::PopTextWrapPos();
        } else {
            vertical_separator();
            ImGui::TextUnformatted(message->c_str());
        }
    }
}

void Scanner::results_table(const TableView& view, std::size_t& sort_col_, bool& ascending_,
                            std::optional<Ipv4>& selected_, const std::set<std::string>& unknown_,
                            bool sweeping)
{
    // The view was sorted with this frame's column and direction; a header
    // click below changes them for the next frame.
    const std::size_t col = view.sort_col;
    const bool asc = view.ascending;
    const std::vector<std::uint32_t>& rows = view.order;

    if (rows.empty()) {
        // During a sweep the hint to start one would be wrong.
        const char* hint_text = sweeping ? i18n::tr("Scanne…", "Scanning…")
                                         : i18n::tr("IP-Bereich eingeben und auf ▶ Start klicken.",
                                                    "Enter an IP range and click ▶ Start.");
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const ImVec2 ts = ImGui::CalcTextSize(hint_text);
        const ImVec2 p = ImGui::GetCursorPos();
        ImGui::SetCursorPos(ImVec2(p.x + (avail.x - ts.x) * 0.5f, p.y + (avail.y - ts.y) * 0.5f));
        ImGui::TextUnformatted(hint_text);
        return;
    }

    // Every column keeps its width and the vendor column at least
    // VENDOR_MIN: when the window is narrower than that, the table scrolls
    // sideways instead of squeezing the vendor to a few letters. The inner
    // width follows the widths the user dragged in the last frame.
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg |
                                  ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY |
                                  ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;
    static constexpr float WIDTHS[] = {24, 130, 80, 50, 220, 160, 150};
    static constexpr float VENDOR_MIN = 150;
    const ImGuiID table_id = ImGui::GetID("##scan_results");
    const ImGuiTable* last = ImGui::TableFindByID(table_id);
    float fixed = 0.0f;
    for (int c = 0; c < 7; ++c)
        fixed += last != nullptr && last->ColumnsCount == static_cast<int>(scan_table::COLUMNS)
                     ? last->Columns[c].WidthGiven
                     : pt(WIDTHS[c]);
    const float cell = ImGui::GetStyle().CellPadding.x * 2.0f + 1.0f;
    const float needed = fixed + pt(VENDOR_MIN) + cell * static_cast<float>(scan_table::COLUMNS);
    const float inner = std::max(ImGui::GetContentRegionAvail().x, needed);
    if (!ImGui::BeginTable("##scan_results", static_cast<int>(scan_table::COLUMNS), flags, ImVec2(0, 0),
                           inner))
        return;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("##c0", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize,
                            pt(WIDTHS[0]));
    for (int c = 1; c < 7; ++c) {
        const std::string id = "##c" + std::to_string(c);
        ImGui::TableSetupColumn(id.c_str(), ImGuiTableColumnFlags_WidthFixed, pt(WIDTHS[c]));
    }
    ImGui::TableSetupColumn("##c7", ImGuiTableColumnFlags_WidthStretch);
    // Dragged columns keep at least 36 points.
    if (ImGuiTable* t = ImGui::GetCurrentTable()) {
        for (int c = 1; c < 7; ++c)
            if (t->Columns[c].WidthRequest > 0.0f && t->Columns[c].WidthRequest < pt(36.0f))
                ImGui::TableSetColumnWidth(c, pt(36.0f));
    }

    // Header row.
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, pt(26.0f));
    for (std::size_t c = 0; c < scan_table::COLUMNS; ++c) {
        ImGui::TableSetColumnIndex(static_cast<int>(c));
        const std::string text = scan_table::header_text(c, col, asc) + "###h" + std::to_string(c);
        ImGui::AlignTextToFramePadding();
        if (ImGui::Selectable(text.c_str(), false, ImGuiSelectableFlags_DontClosePopups)) {
            if (c == sort_col_)
                ascending_ = !ascending_;
            else {
                sort_col_ = c;
                ascending_ = true;
            }
        }
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            dashboard_ui::tooltip(i18n::tr("Klicken zum Sortieren", "Click to sort"));
        }
    }

    // Body rows: fixed height, so the clipper skips the rows out of sight.
    const float row_h = pt(20.0f);
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows.size()), row_h);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const Row& r = view.rows[rows[static_cast<std::size_t>(i)]];
            ImGui::TableNextRow(0, row_h);
            ImGui::TableSetColumnIndex(0);
            ImGui::PushID(i);
            const bool is_selected = selected_ && *selected_ == r.ip;
            if (ImGui::Selectable("##row", is_selected,
                                  ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                                  ImVec2(0, row_h - ImGui::GetStyle().CellPadding.y * 2.0f)))
                selected_ = r.ip;
            ImGui::PopID();
            ImGui::SameLine(0.0f, 0.0f);
            const bool ports_real = !scan_table::is_placeholder(r.ports);
            const ImU32 dot = !r.alive ? DOT_DOWN : (ports_real ? DOT_PORTS : DOT_ALIVE);
            ImGui::PushStyleColor(ImGuiCol_Text, dot);
            ImGui::TextUnformatted("●");
            ImGui::PopStyleColor();

            ImGui::TableSetColumnIndex(1);
            const std::string ip = ip_text::dotted(r.ip);
            ImGui::TextUnformatted(ip.c_str());
            if (scan_table::shows_badge(r, unknown_)) {
                ImGui::SameLine();
                ImGui::PushFont(style_ui::font(style_ui::Font::Strong));
                ImGui::PushStyleColor(ImGuiCol_Text, BADGE);
                ImGui::TextUnformatted(i18n::tr("NEU", "NEW"));
                ImGui::PopStyleColor();
                ImGui::PopFont();
                hint(i18n::tr("Noch nicht als bekannt markiert (Reiter Geräte)",
                              "Not marked as known yet (Devices tab)"));
            }
            const std::string* cells[] = {&r.ping, &r.ttl, &r.hostname, &r.ports, &r.mac};
            for (int c = 0; c < 5; ++c) {
                ImGui::TableSetColumnIndex(c + 2);
                ImGui::TextUnformatted(cells[c]->c_str(), cells[c]->c_str() + cells[c]->size());
            }
            ImGui::TableSetColumnIndex(7);
            if (scan_table::is_placeholder(r.vendor)) {
                ImGui::TextUnformatted(r.vendor.c_str());
            } else {
                const std::string shown = vendor::display(r.vendor);
                const std::string short_text = vendor::short_name(shown);
                ImGui::TextUnformatted(short_text.c_str());
                if (ImGui::IsItemHovered()) dashboard_ui::tooltip(shown.c_str());
            }
        }
    }
    ImGui::EndTable();
}

} // namespace scan
