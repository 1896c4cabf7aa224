// The devices tab: top bar, events panel, status line, and in the centre the
// search row above the device table or the port matrix. GUI thread only.
//
// Index of this file:
// [SECTION] Colours and small widgets
// [SECTION] Top bar
// [SECTION] Events panel
// [SECTION] Status line
// [SECTION] Device table
// [SECTION] Central panel
// [SECTION] The tab (DevicesView::ui)
#include "devices/devices_ui.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/text.h"
#include "devices/ports_matrix.h"
#include "inventory/daily.h"
#include "inventory/hourly.h"
#include "kit/dashboard_ui.h"
#include "kit/sort_ui_draw.h"
#include "kit/style_ui.h"
#include "scanner/scan.h"
#include "scanner/vendor.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>

namespace devices_ui {

namespace {

// [SECTION] Colours and small widgets

using style_ui::pt;
const ImVec4 ERROR_RED = ImColor(200, 60, 60);
const ImVec4 ONLINE_DOT = ImColor(60, 170, 70);
const ImVec4 OFFLINE_DOT = ImColor(170, 170, 175);

ImVec4 weak()
{
    return ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
}

ImVec4 kind_colour(watch::EventKind k)
{
    switch (k) {
    case watch::EventKind::New:
    case watch::EventKind::Ports:
        return ImColor(220, 120, 0);
    case watch::EventKind::Gone:
        return ImColor(170, 170, 175);
    case watch::EventKind::Takeover:
        return ImColor(200, 60, 60);
    default:
        return ImGui::GetStyleColorVec4(ImGuiCol_Text);
    }
}

// Items of a row that wraps: before each item, go to a new line when it would
// not fit into what is left of the line.
struct WrapRow {
    float right = 0;
    bool first = true;
    void next(float width)
    {
        if (!first) {
            ImGui::SameLine();
            if (ImGui::GetCursorPosX() + width > right) ImGui::NewLine();
        }
        first = false;
    }
};

float text_w(const char* s)
{
    return ImGui::CalcTextSize(s).x;
}
float button_w(const char* s)
{
    return text_w(s) + ImGui::GetStyle().FramePadding.x * 2;
}

// A cell text cut with "…" to what is left of the cell (never mid-character).
float cell_text_w(std::string_view t)
{
    return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
}
std::string fit_cell(std::string_view s)
{
    return text::fit(s, ImGui::GetContentRegionAvail().x, cell_text_w);
}

void spinner(float radius)
{
    ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(radius * 2, ImGui::GetTextLineHeight()));
    auto* dl = ImGui::GetWindowDrawList();
    const float t = static_cast<float>(ImGui::GetTime());
    const ImVec2 c(p.x + radius, p.y + ImGui::GetTextLineHeight() * 0.5f);
    dl->PathArcTo(c, radius - 1.5f, t * 6.0f, t * 6.0f + 4.5f, 16);
    dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
}

// [SECTION] Top bar

void top_bar(watch::Watcher& w, scan::Scanner& scanner, const Counts& counts, bool& edited)
{
    ImGui::Dummy(pt(0, 4));
    WrapRow row{ImGui::GetWindowContentRegionMax().x};
    const char* label = i18n::tr("Automatisch scannen:", "Scan automatically:");
    row.next(text_w(label));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);

    row.next(pt(140));
    ImGui::SetNextItemWidth(pt(140));
    const std::string current = interval_text(w.auto_minutes);
    if (ImGui::BeginCombo("##dev_auto_minutes", current.c_str())) {
        for (auto m : INTERVALS) {
            const bool selected = m == w.auto_minutes;
            if (ImGui::Selectable(interval_text(m).c_str(), selected) && !selected) {
                w.auto_minutes = m;
                edited = true;
            }
        }
        ImGui::EndCombo();
    }

    std::optional<std::uint64_t> elapsed;
    if (w.last_scan) {
        auto secs =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *w.last_scan);
        elapsed = secs.count() < 0 ? 0 : static_cast<std::uint64_t>(secs.count());
    }
    if (auto cd = countdown(w.auto_minutes, elapsed, scanner.running->load())) {
        row.next(text_w(cd->c_str()));
        ImGui::TextColored(weak(), "%s", cd->c_str());
    }

    const char* notify = i18n::tr("Mitteilung bei unbekannten Geräten", "Notify about unknown devices");
    row.next(text_w(notify) + ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x);
    if (ImGui::Checkbox(notify, &w.notify)) edited = true;

    row.next(1);
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);

    if (scanner.running->load()) {
        const char* scanning = i18n::tr("Scanne…", "Scanning…");
        row.next(text_w(scanning) + pt(24));
        spinner(pt(7));
        ImGui::SameLine();
        ImGui::TextUnformatted(scanning);
    } else {
        std::string now = std::string(i18n::tr("▶ Jetzt scannen", "▶ Scan now")) + "###dev_scan_now";
        row.next(button_w(i18n::tr("▶ Jetzt scannen", "▶ Scan now")));
        if (ImGui::Button(now.c_str()) && !scanner.running->load()) {
            scanner.message.reset();
            scanner.start_scan();
        }
    }

    if (counts.unknown > 0) {
        std::string mark = std::string(i18n::tr("Alle als bekannt markieren", "Mark all as known")) + " (" +
                           std::to_string(counts.unknown) + ")";
        row.next(button_w(mark.c_str()));
        if (ImGui::Button((mark + "###dev_mark_all").c_str())) {
            for (auto& d : w.inventory.devices) d.trusted = true;
            edited = true;
        }
    }

    // The inventory's last failed save, then the statistics stores' (written
    // by the threads that record into them), each until a later save works.
    const std::string stores[] = {hourly::save_error(), daily::save_error()};
    ImGui::PushStyleColor(ImGuiCol_Text, ERROR_RED);
    if (w.save_error)
        ImGui::TextWrapped("%s %s", i18n::tr("Speichern fehlgeschlagen:", "Saving failed:"),
                           w.save_error->c_str());
    for (const std::string& err : stores)
        if (!err.empty())
            ImGui::TextWrapped("%s %s", i18n::tr("Statistik nicht gespeichert:", "Statistics not saved:"),
                               err.c_str());
    ImGui::PopStyleColor();
    ImGui::Dummy(pt(0, 4));
}

// [SECTION] Events panel

// One event row: texts in their colours, wrapped between words only, so an
// address ("(10.77.0.11)") never breaks at its dots as the toolkit's own
// wrapping would. A word wider than the whole line (a long host name without
// blanks) is cut with "…" and shows whole on hover.
void word_row(std::initializer_list<std::pair<std::string_view, ImVec4>> parts)
{
    struct Word {
        std::string_view whole;
        std::string shown;
        ImVec4 colour;
    };
    std::vector<Word> words;
    std::vector<float> widths;
    const float left = ImGui::GetCursorPosX();
    const float line_w = ImGui::GetContentRegionMax().x - left;
    for (const auto& [t, colour] : parts)
        for (auto w : text::words(t)) {
            words.push_back({w, text::fit(w, line_w, cell_text_w), colour});
            widths.push_back(cell_text_w(words.back().shown));
        }
    const auto places = text::wrap_words(widths, cell_text_w(" "), line_w);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0 && places[i].line == places[i - 1].line) ImGui::SameLine(left + places[i].x);
        const Word& w = words[i];
        ImGui::PushStyleColor(ImGuiCol_Text, w.colour);
        ImGui::TextUnformatted(w.shown.c_str());
        ImGui::PopStyleColor();
        if (w.shown.size() != w.whole.size() && ImGui::IsItemHovered())
            dashboard_ui::tooltip(std::string(w.whole));
    }
}

void events_panel(const watch::Inventory& inv)
{
    ImGui::Dummy(pt(0, 6));
    ImGui::PushStyleColor(ImGuiCol_Text, style_ui::STRONG_TEXT);
    ImGui::TextUnformatted(i18n::tr("Ereignisse", "Events"));
    ImGui::PopStyleColor();
    ImGui::Dummy(pt(0, 4));
    if (inv.events.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, weak());
        ImGui::TextWrapped("%s", i18n::tr("Noch keine. Nach jedem Scan erscheinen hier Änderungen im Netz.",
                                          "None yet. Changes in the network show up here after each scan."));
        ImGui::PopStyleColor();
    }
    ImGui::BeginChild("##dev_events_list", ImVec2(0, 0), false);
    const std::size_t n = std::min<std::size_t>(inv.events.size(), 300);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& e = inv.events[inv.events.size() - 1 - i];
        const std::string when = watch::fmt_time(e.ts);
        const std::string line = inv.describe(e);
        word_row({{when, weak()}, {line, kind_colour(e.kind)}});
        ImGui::Dummy(pt(0, 2));
    }
    ImGui::EndChild();
}

// [SECTION] Status line

void status_line(const Counts& c)
{
    ImGui::Text("%s %zu", i18n::tr("Geräte:", "Devices:"), c.devices);
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    ImGui::Text("%s %zu", i18n::tr("erreichbar:", "online:"), c.online);
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    ImGui::Text("%s %zu", i18n::tr("unbekannt:", "unknown:"), c.unknown);
}

// [SECTION] Device table

// Columns 0..7. The address, MAC, last-seen and known columns show texts of
// one width at a given font and language: they get that width first, so they
// are never cut. Name, vendor and ports share what the others leave
// (plan_columns: the ports yield first, the name last) and cut their texts
// with "…"; only when even MIN_W each would not fit does the table scroll
// sideways. Widths in points.
constexpr float DOT_W = 22;
constexpr float MIN_W = 36;
constexpr float MIN_LAST_W = 80;
// The padding of the table's cells and of the name fields in them: tighter
// than elsewhere, so the nine columns keep their texts whole beside the
// events panel at larger text sizes.
constexpr float CELL_PAD = 3;
constexpr float FIELD_PAD = 4;
// The room the name and vendor columns keep: 16 and 10 characters of the
// width of an "n", about the widest of the lower-case letters and digits that
// host names and vendor names are mostly made of.
constexpr const char* NAME_ROOM = "nnnnnnnnnnnnnnnn";
constexpr const char* VENDOR_ROOM = "nnnnnnnnnn\u2026";

const char* forget_label()
{
    return i18n::tr("Vergessen", "Forget");
}
const char* sure_label()
{
    return i18n::tr("Wirklich?", "Sure?");
}

std::array<const char*, 8> headers()
{
    return {"●",
            "Name",
            "IP",
            i18n::tr("Hersteller", "Vendor"),
            "MAC",
            "Ports",
            i18n::tr("Zuletzt gesehen", "Last seen"),
            i18n::tr("Bekannt", "Known")};
}

float cell_pad()
{
    return std::floor(pt(CELL_PAD));
}

// `pattern` with every digit replaced by the widest glyph of `glyphs` in the
// current font: the widest text of that form.
std::string widest(std::string_view pattern, std::string_view glyphs)
{
    char wide = glyphs.front();
    for (char g : glyphs)
        if (cell_text_w(std::string_view(&g, 1)) > cell_text_w(std::string_view(&wide, 1))) wide = g;
    std::string out(pattern);
    for (char& ch : out)
        if (ch >= '0' && ch <= '9') ch = wide;
    return out;
}

// What the columns need at the current font and language (pixels). A header
// has room for its arrow only while its column is sorted. `several`: some
// device has more than one address, so the address column keeps room for
// its count ("+1").
ColumnNeeds column_needs(const sort_ui::Sort& sort, bool several)
{
    constexpr std::string_view DIGITS = "0123456789";
    const auto head = headers();
    auto header_w = [&](std::size_t c) { return sort_ui::header_width(head[c], sort && sort->column == c); };
    ColumnNeeds n;
    n.fixed[0] = pt(DOT_W);
    n.fixed[2] = cell_text_w(widest("000.000.000.000", DIGITS));
    if (several) n.fixed[2] += 2.0f + cell_text_w(widest("+0", DIGITS));
    n.fixed[4] = cell_text_w(widest("00:00:00:00:00:00", "0123456789ABCDEFabcdef"));
    // The time as the current language writes it, every digit at its widest.
    n.fixed[6] = cell_text_w(widest(watch::fmt_time(1'700'000'000), DIGITS));
    n.fixed[7] = ImGui::GetFrameHeight();
    for (std::size_t c : {2, 4, 6, 7}) n.fixed[c] = std::ceil(std::max(n.fixed[c], header_w(c)));
    n.name = std::ceil(text_w(NAME_ROOM) + 2.0f * pt(FIELD_PAD));
    n.vendor = std::ceil(std::max(text_w(VENDOR_ROOM), header_w(3)));
    n.ports = std::ceil(header_w(5));
    n.least = pt(MIN_W);
    n.last = std::max({pt(MIN_LAST_W), button_w(forget_label()), button_w(sure_label())});
    // Every column has the padding on both sides and a border line on its
    // right; without outer borders the table drops the padding at its two
    // outer edges, and the last column has no border.
    n.per_column = 2.0f * cell_pad() + 1.0f;
    n.edge = -2.0f * cell_pad() - 1.0f;
    return n;
}

// How wide the table must be: the current widths of columns 0..7 (from the
// last frame's table, else the plan), the forget column's least, each with
// its padding and border. 0 (fit the panel) when that fits the visible width.
float inner_width(ImGuiID id, const ColumnNeeds& n, const ColumnPlan& plan, float visible)
{
    const ImGuiTable* t = ImGui::TableFindByID(id);
    float need = n.edge + n.last + n.per_column * 9.0f;
    for (int c = 0; c < 8; ++c) {
        const bool known = t && c < t->Columns.size() && t->Columns[c].WidthRequest > 0.0f;
        need += known ? t->Columns[c].WidthRequest : plan.width[static_cast<std::size_t>(c)];
    }
    return need > visible ? need : 0.0f;
}

// The name field, filling its cell. A name (or the host name shown as the
// hint) too long for it ends in "…" while the field is not being edited, with
// the whole name on hover; the field draws its text in no colour then and the
// cut text is drawn over it.
void name_field(watch::Device& d, bool& edited)
{
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pt(FIELD_PAD), ImGui::GetStyle().FramePadding.y));
    const float width = ImGui::GetContentRegionAvail().x;
    const std::string hint = d.hostname.empty() ? i18n::tr("Name vergeben…", "Give a name…") : d.hostname;
    const std::string& shown = d.label.empty() ? hint : d.label;
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const bool editing = ImGui::GetActiveID() == ImGui::GetID("##name");
    const std::string cut = editing ? shown : text::fit(shown, width - 2.0f * pad.x, cell_text_w);
    const ImGuiCol colour = d.label.empty() ? ImGuiCol_TextDisabled : ImGuiCol_Text;
    const ImU32 ink = ImGui::GetColorU32(colour);
    if (cut != shown) {
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_TextDisabled, IM_COL32(0, 0, 0, 0));
    }
    ImGui::SetNextItemWidth(width);
    ImGui::InputTextWithHint("##name", hint.c_str(), &d.label);
    if (ImGui::IsItemDeactivated()) edited = true;
    if (cut != shown) {
        ImGui::PopStyleColor(2);
        const ImVec2 at = ImGui::GetItemRectMin();
        ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x, at.y + pad.y), ink, cut.c_str());
        if (ImGui::IsItemHovered()) dashboard_ui::tooltip(shown);
    }
    ImGui::PopStyleVar();
}

void table(DevicesView& v, watch::Inventory& inv, const std::vector<std::size_t>& rows,
           const ColumnNeeds& needs, bool& edited)
{
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY |
                                      ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable |
                                      ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;
    const char* forget = forget_label();
    const char* sure = sure_label();
    const float visible = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ScrollbarSize;
    const auto head = headers();
    const ColumnPlan plan = plan_columns(needs, visible);
    const ImGuiID id = ImGui::GetID("##dev_table");
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(cell_pad(), ImGui::GetStyle().CellPadding.y));
    const bool open =
        ImGui::BeginTable("##dev_table", 9, flags, ImVec2(0, 0), inner_width(id, needs, plan, visible));
    ImGui::PopStyleVar();
    if (!open) return;
    // 24 points, or more when a field with its cell padding is taller: the
    // clipper must know the true height of every row.
    const float row_h = std::max(pt(24), ImGui::GetFrameHeight() + ImGui::GetStyle().CellPadding.y * 2.0f);
    v.table.row_h = row_h;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("c0", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize,
                            plan.width[0]);
    for (int i = 1; i < 8; ++i)
        ImGui::TableSetupColumn("c", ImGuiTableColumnFlags_WidthFixed,
                                plan.width[static_cast<std::size_t>(i)]);
    // The forget column takes the rest of the width, so a narrower column
    // the user dragged leaves no gap at the right.
    ImGui::TableSetupColumn("c8", ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_NoResize, 1.0f);
    // A new plan (text size, language, sort arrow, the room beside the
    // events panel) sets every column anew; until then a width the user
    // dragged stays, but never below the least.
    // A table made this frame starts at the plan (its setup widths).
    if (ImGuiTable* t = ImGui::GetCurrentTable(); t && t->MinColumnWidth > 0.0f) {
        const bool replan = plan.width != v.table.planned;
        for (int c = 0; c < 8; ++c) {
            const float w = plan.width[static_cast<std::size_t>(c)];
            if (replan)
                ImGui::TableSetColumnWidth(c, w);
            else if (c > 0 && t->Columns[c].WidthRequest > 0.0f && t->Columns[c].WidthRequest < pt(MIN_W))
                ImGui::TableSetColumnWidth(c, pt(MIN_W));
        }
    }
    v.table.planned = plan.width;

    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, row_h);
    const float header_top = ImGui::GetCursorScreenPos().y;
    for (std::size_t c = 0; c < 8; ++c) {
        ImGui::TableSetColumnIndex(static_cast<int>(c));
        sort_ui::header(head[c], c, v.sort);
    }
    v.table.body_top = header_top - ImGui::GetStyle().CellPadding.y + row_h;

    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows.size()), row_h);
    while (clipper.Step()) {
        for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
            const std::size_t pos = rows[static_cast<std::size_t>(r)];
            if (pos >= inv.devices.size()) continue; // the list changed behind the view: redrawn next frame
            auto& d = inv.devices[pos];
            ImGui::TableNextRow(0, row_h);
            ImGui::PushID(d.key.c_str());
            ImGui::PushID(r);

            ImGui::TableSetColumnIndex(0);
            ImGui::TextColored(d.online ? ONLINE_DOT : OFFLINE_DOT, "●");
            if (ImGui::IsItemHovered())
                dashboard_ui::tooltip(d.online ? i18n::tr("erreichbar", "online")
                                               : i18n::tr("nicht erreichbar", "offline"));

            ImGui::TableSetColumnIndex(1);
            name_field(d, edited);

            ImGui::TableSetColumnIndex(2);
            const std::string ip = ip_text::dotted(d.ip);
            const std::string more = d.ips.size() > 1 ? "+" + std::to_string(d.ips.size() - 1) : "";
            const float more_w = more.empty() ? 0.0f : cell_text_w(more) + 2.0f;
            const std::string ip_shown =
                text::fit(ip, ImGui::GetContentRegionAvail().x - more_w, cell_text_w);
            ImGui::TextUnformatted(ip_shown.c_str());
            bool hover = ImGui::IsItemHovered();
            if (!more.empty()) {
                ImGui::SameLine(0, 2);
                ImGui::TextColored(weak(), "%s", more.c_str());
                hover = hover || ImGui::IsItemHovered();
                if (hover) {
                    std::string all;
                    for (auto a : d.ips) all += (all.empty() ? "" : ", ") + ip_text::dotted(a);
                    dashboard_ui::tooltip(std::string(i18n::tr("Alle Adressen:", "All addresses:")) + " " +
                                          all);
                }
            } else if (hover && ip_shown != ip) {
                dashboard_ui::tooltip(ip);
            }

            ImGui::TableSetColumnIndex(3);
            const std::string shown = vendor::display(d.vendor);
            ImGui::TextUnformatted(fit_cell(vendor::short_name(shown)).c_str());
            if (ImGui::IsItemHovered() && !shown.empty()) dashboard_ui::tooltip(shown);

            ImGui::TableSetColumnIndex(4);
            const std::string mac = d.mac ? *d.mac : "–";
            const std::string mac_shown = fit_cell(mac);
            ImGui::TextUnformatted(mac_shown.c_str());
            if (ImGui::IsItemHovered() && mac_shown != mac) dashboard_ui::tooltip(mac);

            ImGui::TableSetColumnIndex(5);
            // A cut list ends at a port boundary ("22,80,…"), never in part of
            // a port number; the whole list shows on hover.
            const std::string ports = text::fit_list(d.ports, ImGui::GetContentRegionAvail().x, cell_text_w);
            ImGui::TextUnformatted(ports.c_str());
            if (ImGui::IsItemHovered() && ports != d.ports) dashboard_ui::tooltip(d.ports);

            ImGui::TableSetColumnIndex(6);
            ImGui::TextUnformatted(fit_cell(watch::fmt_time(d.last_seen)).c_str());
            if (ImGui::IsItemHovered()) {
                const std::string first = watch::fmt_time(d.first_seen);
                dashboard_ui::tooltip(std::string(i18n::tr("Zuerst gesehen:", "First seen:")) + " " + first +
                                      "\nHostname: " + (d.hostname.empty() ? "–" : d.hostname));
            }

            ImGui::TableSetColumnIndex(7);
            if (ImGui::Checkbox("##known", &d.trusted)) edited = true;
            if (ImGui::IsItemHovered())
                dashboard_ui::tooltip(i18n::tr("Als bekanntes Gerät markieren", "Mark as a known device"));

            ImGui::TableSetColumnIndex(8);
            const bool asking =
                v.pending_forget && !v.pending_forget->confirmed && v.pending_forget->key == d.key;
            if (asking) {
                if (ImGui::SmallButton((std::string(sure) + "###forget").c_str()))
                    v.pending_forget = Forget{d.key, true};
            } else {
                if (ImGui::SmallButton((std::string(forget) + "###forget").c_str()))
                    v.pending_forget = Forget{d.key, false};
                if (ImGui::IsItemHovered())
                    dashboard_ui::tooltip(
                        i18n::tr("Gerät aus dem Bestand entfernen", "Remove device from the inventory"));
            }
            ImGui::PopID();
            ImGui::PopID();
        }
    }
    // Where the table is, for the next frame's pointer hold.
    const ImGuiTable* t = ImGui::GetCurrentTable();
    const ImRect outer = t ? t->OuterRect : ImRect();
    ImGui::EndTable();
    v.table.rect[0] = outer.Min.x;
    v.table.rect[1] = outer.Min.y;
    v.table.rect[2] = outer.Max.x;
    v.table.rect[3] = outer.Max.y;
}

// [SECTION] Central panel

void central(DevicesView& v, watch::Watcher& w, scan::Scanner& scanner, const ColumnNeeds& needs,
             bool& edited)
{
    // One row that wraps, so the filter and the list/matrix switch stay
    // reachable in a narrow centre at large text sizes.
    WrapRow row{ImGui::GetWindowContentRegionMax().x};
    row.next(pt(260));
    ImGui::SetNextItemWidth(pt(260));
    ImGui::InputTextWithHint(
        "##dev_search", i18n::tr("Suchen (Name, IP, MAC, Hersteller)…", "Search (name, IP, MAC, vendor)…"),
        &v.search);
    const char* unknown_only = i18n::tr("Nur unbekannte", "Unknown only");
    row.next(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + text_w(unknown_only));
    ImGui::Checkbox((std::string(unknown_only) + "###dev_unknown_only").c_str(), &v.unknown_only);
    const char* list = i18n::tr("Liste", "List");
    const char* matrix = i18n::tr("Port-Matrix", "Port matrix");
    row.next(1 + text_w(list) + text_w(matrix) + ImGui::GetStyle().ItemSpacing.x * 2);
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    if (ImGui::Selectable((std::string(list) + "###dev_list").c_str(), !v.matrix, 0, ImVec2(text_w(list), 0)))
        v.matrix = false;
    ImGui::SameLine();
    if (ImGui::Selectable((std::string(matrix) + "###dev_matrix").c_str(), v.matrix, 0,
                          ImVec2(text_w(matrix), 0)))
        v.matrix = true;
    ImGui::Dummy(pt(0, 4));

    auto& inv = w.inventory;
    if (inv.devices.empty()) {
        const char* none =
            i18n::tr("Noch keine Geräte. Starte einen Scan – danach merkt sich die App jedes Gerät.",
                     "No devices yet. Run a scan – from then on the app remembers every device.");
        ImVec2 avail = ImGui::GetContentRegionAvail();
        ImVec2 size = ImGui::CalcTextSize(none);
        ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + std::max(0.0f, (avail.x - size.x) * 0.5f),
                                   ImGui::GetCursorPosY() + std::max(0.0f, (avail.y - size.y) * 0.5f)));
        style_ui::paragraph(none); // wraps when the centre is narrower than the hint
        return;
    }
    if (v.matrix) {
        ports_matrix::ui(w, filter(inv, text::lower(v.search), v.unknown_only), v.matrix_offline,
                         scanner.cfg.ports, v.matrix_sort);
        return;
    }
    // Rows stay in place while a widget has focus (typing a name or a search),
    // and after a click in the table body while the pointer stays over the
    // table: a checkbox click leaves no focus, yet the row it changed must not
    // slide away from under the pointer before the next click.
    auto& t = v.table;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool over =
        mouse.x >= t.rect[0] && mouse.x < t.rect[2] && mouse.y >= t.rect[1] && mouse.y < t.rect[3];
    // A new sort, search or filter is the user asking for other rows: no hold
    // by an earlier click keeps the old ones.
    if (!over || (t.built && (t.sort != v.sort || t.search != v.search || t.unknown_only != v.unknown_only)))
        t.click_hold = false;
    const bool focus = ImGui::GetIO().WantTextInput || ImGui::GetActiveID() != 0;
    update_rows(t, v.order, inv, v.search, v.unknown_only, v.sort, focus || t.click_hold, t.click_hold);
    table(v, inv, t.rows, needs, edited);
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && over && mouse.y >= t.body_top &&
        ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows |
                               ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
        t.click_hold = true;
}

} // namespace

// [SECTION] The tab (DevicesView::ui)

void DevicesView::ui(watch::Watcher& w, scan::Scanner& scanner)
{
    bool edited = false;
    if (counted_version != w.inventory.version || counted_size != w.inventory.devices.size()) {
        counted = counts(w.inventory);
        counted_version = w.inventory.version;
        counted_size = w.inventory.devices.size();
    }
    const Counts c = counted;

    top_bar(w, scanner, c, edited);
    ImGui::Separator();

    // Below the top bar: the centre with its status line on the left, the
    // events panel on the right, a draggable splitter between them. The events
    // panel's width, once the user dragged it, is kept in the window's
    // temporary storage.
    ImGuiStorage* store = ImGui::GetStateStorage();
    const ImGuiID width_id = ImGui::GetID("##dev_events_width");
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float splitter = pt(6);
    const float status_h = std::max(pt(20), ImGui::GetFrameHeightWithSpacing() + pt(4));
    const ColumnNeeds needs = column_needs(sort, c.several > 0);
    EventsPlace place;
    if (const float dragged = store->GetFloat(width_id, -1.0f); dragged >= 0.0f) {
        place.width = std::clamp(dragged, pt(96), std::max(pt(96), avail.x - pt(120)));
    } else {
        // Until the user drags it, the panel takes 290 points, at most 30 %
        // of the width, and less while the table would otherwise cut a name,
        // a vendor or a button; below its least it goes under the table.
        place = place_events(avail.x, splitter, wanted_width(needs) + ImGui::GetStyle().ScrollbarSize,
                             std::min(pt(290), avail.x * 0.3f), pt(96));
    }
    // Under the table the events take 30 % of the height, at least their
    // heading and three lines, at most half.
    const float events_h =
        place.beside
            ? avail.y
            : std::min(avail.y * 0.5f,
                       std::max(avail.y * 0.3f, pt(10) + ImGui::GetTextLineHeightWithSpacing() * 4.0f));

    const ImVec2 left = place.beside ? ImVec2(avail.x - place.width - splitter, avail.y)
                                     : ImVec2(avail.x, avail.y - events_h - ImGui::GetStyle().ItemSpacing.y);
    ImGui::BeginChild("##dev_left", left, false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // The table scrolls itself; the port matrix with its legend scrolls in
    // the panel when the window is low.
    ImGui::BeginChild("##dev_central", ImVec2(0, ImGui::GetContentRegionAvail().y - status_h), false,
                      matrix ? 0 : ImGuiWindowFlags_NoScrollbar);
    central(*this, w, scanner, needs, edited);
    ImGui::EndChild();
    ImGui::Separator();
    ImGui::BeginChild("##dev_status", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollbar);
    status_line(c);
    ImGui::EndChild();
    ImGui::EndChild();

    if (place.beside) {
        ImGui::SameLine(0, 0);
        ImGui::InvisibleButton("##dev_splitter", ImVec2(splitter, avail.y));
        if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        if (ImGui::IsItemActive()) store->SetFloat(width_id, place.width - ImGui::GetIO().MouseDelta.x);
        ImVec2 a = ImGui::GetItemRectMin();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x + splitter * 0.5f, a.y),
                                            ImVec2(a.x + splitter * 0.5f, a.y + avail.y),
                                            ImGui::GetColorU32(ImGuiCol_Separator));
        ImGui::SameLine(0, 0);
    } else {
        ImGui::Separator();
    }
    ImGui::BeginChild("##dev_events", ImVec2(place.beside ? place.width : avail.x, 0), false);
    events_panel(w.inventory);
    ImGui::EndChild();

    if (apply_forget(w.inventory, pending_forget)) edited = true;
    if (edited) {
        ++w.inventory.version; // names, known flags and forgetting feed the table's filter and order
        w.save();
        scanner.unknown = w.unknown_keys();
    }
}

} // namespace devices_ui
