// The router content of the traffic tab: the router's KPI tiles, the data-rate
// chart of its main interface, one small chart per active interface, the map
// of the devices its ARP table knows, its interface and ARP tables, and the
// capture content once flow export delivers data. The router state is copied
// under its lock at the start and written again only to apply a changed main
// interface; no lock is held while drawing.
//
// [SECTION] pure helpers
// [SECTION] tables
// [SECTION] content
#include "base/data_dir.h"
#include "base/i18n.h"
#include "base/text.h"
#include "inventory/watch.h"
#include "kit/dashboard_ui.h"
#include "kit/sort_ui_draw.h"
#include "kit/style_ui.h"
#include "scanner/vendor.h"
#include "traffic/graph.h"
#include "traffic/graph_ui.h"
#include "traffic/ui.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace traffic::ui {

namespace d = dashboard_ui;

// [SECTION] pure helpers

namespace {

// f64 total order with NaN as the smallest value.
int rate_cmp_larger_first(double a, double b)
{
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return a > b ? -1 : (a < b ? 1 : 0);
}

template <class T> int larger_first(T a, T b)
{
    return a > b ? -1 : (a < b ? 1 : 0);
}

} // namespace

std::vector<const router::Iface*> iface_rows(const std::vector<router::Iface>& ifaces, const Sort& sort)
{
    std::vector<const router::Iface*> rows;
    for (const auto& i : ifaces) rows.push_back(&i);
    std::stable_sort(rows.begin(), rows.end(), [](const router::Iface* a, const router::Iface* b) {
        if (a->up != b->up) return a->up;
        return a->in_octets + a->out_octets > b->in_octets + b->out_octets;
    });
    if (rows.size() >= 2) {
        std::vector<std::string> names;
        sort_ui::apply(rows, sort, [](std::size_t c, const router::Iface* a, const router::Iface* b) {
            switch (c) {
            case 1: {
                const int r = text::lower(a->name).compare(text::lower(b->name));
                return r < 0 ? -1 : (r > 0 ? 1 : 0);
            }
            case 2:
                return a->up == b->up ? 0 : (a->up ? -1 : 1);
            case 3:
                return rate_cmp_larger_first(a->rate_in, b->rate_in);
            case 4:
                return rate_cmp_larger_first(a->rate_out, b->rate_out);
            case 5:
                return larger_first(a->in_octets, b->in_octets);
            case 6:
                return larger_first(a->out_octets, b->out_octets);
            default:
                return 0;
            }
        });
    }
    if (rows.size() > 24) rows.resize(24);
    return rows;
}

std::vector<ArpRow> arp_rows(const std::vector<std::pair<std::uint32_t, std::string>>& arp,
                             const watch::Inventory& inv, const std::string& router_host, const Sort& sort)
{
    std::unordered_map<std::string, std::string> by_mac;
    for (const auto& dev : inv.devices)
        if (dev.mac) by_mac[*dev.mac] = inv.name(dev.key);
    std::vector<ArpRow> rows;
    for (const auto& [ip, mac] : arp) {
        ArpRow r{ip, mac, {}, {}, {}, {}, false};
        if (auto v = vendor::lookup(mac)) r.vendor = vendor::display(*v);
        r.vendor_key = text::lower(r.vendor);
        if (auto it = by_mac.find(mac); it != by_mac.end()) {
            r.name = it->second;
            r.name_key = text::lower(it->second);
        }
        rows.push_back(std::move(r));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const ArpRow& a, const ArpRow& b) { return a.ip < b.ip; });
    if (rows.size() >= 2)
        sort_ui::apply(rows, sort, [](std::size_t c, const ArpRow& a, const ArpRow& b) {
            auto tw = [](const std::string& x, const std::string& y) {
                const int r = x.compare(y);
                return r < 0 ? -1 : (r > 0 ? 1 : 0);
            };
            switch (c) {
            case 0:
                return a.ip < b.ip ? -1 : (a.ip > b.ip ? 1 : 0);
            case 1:
                return tw(a.mac, b.mac);
            case 2:
                if (a.vendor.empty() != b.vendor.empty()) return a.vendor.empty() ? 1 : -1;
                return tw(a.vendor_key, b.vendor_key);
            case 3:
                if (!a.name_key || !b.name_key) return a.name_key ? -1 : (b.name_key ? 1 : 0);
                return tw(*b.name_key, *a.name_key);
            default:
                return 0;
            }
        });
    std::optional<std::string> router_mac;
    if (auto r = parse_ip(router_host); r && !r->v6)
        for (const auto& row : rows)
            if (Ip::v4(row.ip) == *r) {
                router_mac = row.mac;
                break;
            }
    if (router_mac)
        for (auto& row : rows) row.router = row.mac == *router_mac;
    return rows;
}

std::vector<Sample> series_of(const std::deque<router::Point>& points)
{
    std::vector<Sample> out;
    out.reserve(points.size());
    for (const auto& p : points) out.push_back({p.secs, whole_rate(p.rx), whole_rate(p.tx)});
    return out;
}

// A text cut with "…" to fit `points` on one line in the font of `size`: an
// interface name from the router may run to 253 bytes without a blank, and
// would otherwise widen its card or fill the tile with wrapped lines.
std::string fit_line(std::string_view s, float size, bool bold, float points)
{
    ImFont* font = d::font(size, bold);
    return text::fit(s, d::pt(std::max(points, 0.0f)),
                     [&](std::string_view t) { return d::text_size(font, t).x; });
}

bool loopback_name(std::string_view name)
{
    const std::string n = text::lower(name);
    return n == "lo" || n == "loopback" || n.starts_with("lo0") || n.ends_with("/lo");
}

bool router_tables_beside(float W, float gap, const TableColumns& ifaces, const TableColumns& arp,
                          float padding)
{
    const float content = (W - gap) * 0.5f - 30;
    return columns_width(ifaces.widths, padding) <= content && columns_width(arp.widths, padding) <= content;
}

TileHeader tile_header(float T, float rates_w, float rates_most, float name_need, float gap)
{
    const float row = T - 16;
    if (row - rates_most - gap < name_need) return {std::max(row, 0.0f), 0.0f, true};
    return {std::max(row - rates_w - gap, 0.0f), std::max(row - rates_w, 0.0f), false};
}

float tile_name_need(std::string_view name, const std::function<float(std::string_view)>& width)
{
    const float whole = width(name);
    if (text::chars(name) <= TILE_NAME_CHARS) return whole;
    return std::min(whole, width(std::string(text::first_chars(name, TILE_NAME_CHARS)) + "\u2026"));
}

// [SECTION] tables

namespace {

// Widths in points at the table's font (the default one).
float text_pt(std::string_view s)
{
    return d::text_size(ImGui::GetFont(), s).x / d::zoom();
}

// `pattern` with every '0' as the widest digit of `font` (the current one
// when none): the widest text of that form, in points.
float widest_pt(std::string pattern, ImFont* font = nullptr)
{
    if (!font) font = ImGui::GetFont();
    auto w = [&](std::string_view s) { return d::text_size(font, s).x / d::zoom(); };
    char wide = '0';
    for (char c = '1'; c <= '9'; ++c)
        if (w(std::string_view(&c, 1)) > w(std::string_view(&wide, 1))) wide = c;
    std::replace(pattern.begin(), pattern.end(), '0', wide);
    return w(pattern);
}

float header_pt(const char* label, std::size_t column, const Sort& sort)
{
    return sort_ui::header_width(label, sort && sort->column == column) / d::zoom();
}

// The cell padding on both sides and the border line of a column, in points.
float column_padding()
{
    return (2 * ImGui::GetStyle().CellPadding.x + 1) / d::zoom();
}

std::array<const char*, 7> iface_heads()
{
    return {"",    i18n::tr("Anschluss", "Interface"), i18n::tr("Status", "State"),    "↓/s",
            "↑/s", i18n::tr("↓ gesamt", "↓ total"),    i18n::tr("↑ gesamt", "↑ total")};
}

std::array<const char*, 4> arp_heads()
{
    return {"IP", "MAC", i18n::tr("Hersteller", "Vendor"), i18n::tr("Name (Wächter)", "Name (watch)")};
}

// The interface table's columns: the radio button; the name, stretched, at
// least 80 points; the state word; the rates up to 999.9 MB/s and the totals
// up to 999.99 GB in any digits, and every rate and total shown.
TableColumns iface_columns(const std::vector<const router::Iface*>& rows, const Sort& sort)
{
    const auto heads = iface_heads();
    TableColumns t{std::vector<float>(7, 0.0f), 1};
    t.widths[0] = std::max(20.0f, ImGui::GetFrameHeight() / d::zoom());
    t.widths[2] = std::max(text_pt(i18n::tr("aktiv", "up")), text_pt(i18n::tr("aus", "down")));
    t.widths[3] = t.widths[4] = widest_pt("000.0 MB/s");
    t.widths[5] = t.widths[6] = widest_pt("000.00 GB");
    for (const auto* i : rows) {
        t.widths[3] = std::max(t.widths[3], text_pt(rate(i->rate_in)));
        t.widths[4] = std::max(t.widths[4], text_pt(rate(i->rate_out)));
        t.widths[5] = std::max(t.widths[5], text_pt(stats::bytes(i->in_octets)));
        t.widths[6] = std::max(t.widths[6], text_pt(stats::bytes(i->out_octets)));
    }
    t.widths[1] = 80;
    for (std::size_t c = 1; c < 7; ++c)
        t.widths[c] = std::ceil(std::max(t.widths[c], header_pt(heads[c], c, sort)));
    return t;
}

// The ARP table's columns: the address and the MAC in any digits; the
// vendor, stretched, at least 60 points; the name with room for 16
// characters or the longest name shown, and "Router itself".
TableColumns arp_columns(const std::vector<ArpRow>& rows, const Sort& sort)
{
    const auto heads = arp_heads();
    TableColumns t{std::vector<float>(4, 0.0f), 2};
    t.widths[0] = widest_pt("000.000.000.000");
    t.widths[1] = d::text_size(style_ui::mono_at(11.5f), "00:00:00:00:00:00").x / d::zoom();
    t.widths[2] = 60;
    float names = text_pt(i18n::tr("Router selbst", "Router itself"));
    for (const auto& r : rows)
        if (r.name) names = std::max(names, text_pt(*r.name));
    t.widths[3] = std::min(names, text_pt("nnnnnnnnnnnnnnnn"));
    for (std::size_t c = 0; c < 4; ++c)
        t.widths[c] = std::ceil(std::max(t.widths[c], header_pt(heads[c], c, sort)));
    return t;
}

// Opens a table of the measured columns over the card's content `width`
// (points): the stretched column takes what the others leave; a card too
// narrow for them all scrolls the table sideways, the table then exactly
// as tall as its rows and its scroll bar.
bool begin_columns(const char* id, const TableColumns& cols, float width, std::size_t rows, float row_h,
                   const char* const* heads)
{
    const auto n = static_cast<int>(cols.widths.size());
    const float need = columns_width(cols.widths, column_padding());
    ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit;
    ImVec2 outer(0, 0);
    float inner = 0;
    if (need > width) {
        flags |= ImGuiTableFlags_ScrollX;
        // A row is as tall as its cell's widget when that is taller.
        const ImGuiStyle& style = ImGui::GetStyle();
        const float least = ImGui::GetFrameHeight() + 2 * style.CellPadding.y;
        const float height = std::max(d::pt(22), least) +
                             std::max(d::pt(row_h), least) * static_cast<float>(rows) + style.ScrollbarSize +
                             1;
        outer = ImVec2(d::pt(width), height);
        inner = d::pt(need);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, IM_COL32(0, 0, 0, 0));
    }
    const bool open = ImGui::BeginTable(id, n, flags, outer, inner);
    if (flags & ImGuiTableFlags_ScrollX) ImGui::PopStyleColor(2);
    if (!open) return false;
    for (int c = 0; c < n; ++c) {
        const auto k = static_cast<std::size_t>(c);
        if (k == cols.stretch)
            ImGui::TableSetupColumn(heads[k], ImGuiTableColumnFlags_WidthStretch);
        else
            ImGui::TableSetupColumn(heads[k],
                                    ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize,
                                    d::pt(cols.widths[k]));
    }
    return true;
}

void iface_table(const router::State& st, Opts& opts, float width)
{
    d::set_content_width(width - 30);
    sort_ui::Sort sort = sort_ui::state("traffic_router_ifaces");
    const auto rows = iface_rows(st.ifaces, sort);
    const auto heads = iface_heads();
    if (begin_columns("ifaces", iface_columns(rows, sort), width - 30, rows.size(), 22, heads.data())) {
        ImGui::TableNextRow(ImGuiTableRowFlags_Headers, d::pt(22));
        for (std::size_t c = 0; c < 7; ++c) {
            ImGui::TableSetColumnIndex(static_cast<int>(c));
            sort_ui::header(heads[c], c, sort);
        }
        for (const auto* i : rows) {
            ImGui::TableNextRow(0, d::pt(22));
            ImGui::TableNextColumn();
            ImGui::PushID(static_cast<int>(i->index));
            if (ImGui::RadioButton("##main", st.main == i->index)) {
                opts.main_iface = i->index;
                (void)opts.save();
            }
            if (ImGui::IsItemHovered())
                d::tooltip(
                    i18n::tr("Als Hauptanschluss im Verlauf zeigen", "Show as main interface in the chart"));
            ImGui::PopID();
            ImGui::TableNextColumn();
            text_cell(i->name, true);
            ImGui::TableNextColumn();
            text_cell(i->up ? i18n::tr("aktiv", "up") : i18n::tr("aus", "down"));
            ImGui::TableNextColumn();
            text_cell(rate(i->rate_in));
            ImGui::TableNextColumn();
            text_cell(rate(i->rate_out));
            ImGui::TableNextColumn();
            text_cell(stats::bytes(i->in_octets));
            ImGui::TableNextColumn();
            text_cell(stats::bytes(i->out_octets));
        }
        ImGui::EndTable();
    }
    sort_ui::store("traffic_router_ifaces", sort);
    if (opts.main_iface != 0 &&
        ImGui::SmallButton(i18n::tr("Hauptanschluss automatisch", "Main interface automatic"))) {
        opts.main_iface = 0;
        (void)opts.save();
    }
}

void arp_table(const router::State& st, const std::vector<ArpRow>& rows, const Sort& shown_sort, float width)
{
    d::set_content_width(width - 30);
    if (st.arp.empty()) {
        ImGui::PushTextWrapPos(0.0f);
        d::label(i18n::tr("Keine ARP-Tabelle (nur über SNMP verfügbar).",
                          "No ARP table (only available via SNMP)."),
                 ImGui::GetFontSize() / d::zoom(), d::TEXT_GREY);
        ImGui::PopTextWrapPos();
        return;
    }
    sort_ui::Sort sort = shown_sort;
    const auto heads = arp_heads();
    if (begin_columns("arp", arp_columns(rows, sort), width - 30, rows.size(), 20, heads.data())) {
        ImGui::TableNextRow(ImGuiTableRowFlags_Headers, d::pt(22));
        for (std::size_t c = 0; c < 4; ++c) {
            ImGui::TableSetColumnIndex(static_cast<int>(c));
            sort_ui::header(heads[c], c, sort);
        }
        ImFont* mono = style_ui::mono_at(11.5f);
        for (const auto& r : rows) {
            ImGui::TableNextRow(0, d::pt(20));
            ImGui::TableNextColumn();
            text_cell(Ip::v4(r.ip).text());
            ImGui::TableNextColumn();
            style_ui::text_on_baseline(mono, fit_cell(r.mac, mono));
            if (ImGui::IsItemHovered()) d::tooltip(r.mac);
            ImGui::TableNextColumn();
            const std::string vendor = fit_cell(vendor::short_name(r.vendor), ImGui::GetFont());
            ImGui::TextUnformatted(vendor.c_str());
            if (!r.vendor.empty() && ImGui::IsItemHovered()) d::tooltip(r.vendor.c_str());
            ImGui::TableNextColumn();
            if (r.router) {
                const std::string own =
                    fit_cell(i18n::tr("Router selbst", "Router itself"), ImGui::GetFont());
                d::label(own, ImGui::GetFontSize() / d::zoom(), d::TEXT_GREY);
            } else {
                text_cell(r.name ? *r.name : std::string("–"));
            }
        }
        ImGui::EndTable();
    }
    sort_ui::store("traffic_router_arp", sort);
}

} // namespace

// [SECTION] content

void router_content(const Frame& f, TrafficView& view, Monitor& monitor, const watch::Inventory& inventory)
{
    router::State st;
    {
        std::lock_guard lock(monitor.router->mutex);
        st = monitor.router->state;
    }
    Opts& opts = monitor.opts;
    const float W = ImGui::GetContentRegionAvail().x / d::zoom();
    const float gap = 12;
    const ImU32 grey = d::TEXT_GREY;
    const float normal = ImGui::GetFontSize() / d::zoom();

    const bool running = monitor.running->load();
    // Only statistics that a router run's collectors fed are flow export, never
    // those of a capture. In the frame whose Start began the run, the frame's
    // copy still holds the statistics of the run before.
    const bool begun_now = !f.running && running;
    const bool flow_data = monitor.flow_run() && !begun_now && f.stats.packets != 0;
    // Nothing polled and no router run going: before the first Start, after
    // a capture of this computer or a mirror port, or after a router run
    // stopped before its first answer.
    const bool idle = st.method.empty() && !(running && monitor.router_run());
    if (!idle && st.unsaved) {
        // The busy text in the language of this frame; other refusals name a path and an OS error.
        ImGui::PushTextWrapPos(0.0f);
        d::label(cat(i18n::tr("Die Stundenwerte des Routers werden nicht gespeichert: ",
                              "The router's hourly figures are not saved: "),
                     st.unsaved->busy ? data_dir::busy_text() : st.unsaved->text),
                 normal, d::col(palette::ERROR_RED));
        ImGui::PopTextWrapPos();
        d::space(gap);
    }
    if (idle) {
        d::label(i18n::tr("Es läuft nichts. Auf „Mitschnitt starten“ klicken, um den Router abzufragen.",
                          "Nothing is running. Click \"Start capture\" to ask the router."),
                 normal, grey);
        d::space(gap);
    } else if (st.method.empty()) {
        d::label(st.status.empty() ? std::string(i18n::tr("Frage den Router ab…", "Asking the router…"))
                                   : st.status,
                 normal, grey);
        d::space(gap);
    } else {
        const router::Iface* main = nullptr;
        if (st.main)
            for (const auto& i : st.ifaces)
                if (i.index == *st.main) {
                    main = &i;
                    break;
                }
        const float K = std::max((W - 36) * 0.25f, 150.0f);
        const std::string mname = main ? main->name : std::string();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(d::pt(gap), ImGui::GetStyle().ItemSpacing.y));
        kpi("Router", st.name.empty() ? opts.router_host : st.name, cat(st.method, " · ", opts.router_host),
            K);
        d::wrap_next(d::pt(K)); // a tile that does not fit starts the next row
        // The tile's content is 30 points narrower than the tile.
        const std::string tile_name = fit_line(mname, 12.0f, false, K - 30);
        kpi(i18n::tr("Empfangen jetzt", "Receiving now"), rate(main ? main->rate_in : 0.0), tile_name, K);
        d::wrap_next(d::pt(K));
        kpi(i18n::tr("Senden jetzt", "Sending now"), rate(main ? main->rate_out : 0.0), tile_name, K);
        d::wrap_next(d::pt(K));
        kpi(i18n::tr("Geräte laut Router", "Devices (router)"),
            st.method == "SNMP" ? std::to_string(st.arp.size()) : std::string("–"),
            std::string(i18n::tr("aus der ARP-Tabelle", "from the ARP table")), K);
        ImGui::PopStyleVar();
        d::space(gap);

        std::vector<Sample> series;
        if (auto it = main ? st.histories.find(main->index) : st.histories.end();
            main && it != st.histories.end())
            series = series_of(it->second);
        else
            series = series_of(st.main_history);
        // Full width also while the chart shows only its placeholder line.
        // The title is 14 points bold, inside the card's margins of 15 points.
        d::card(fit_line(cat(i18n::tr("Datenrate", "Data rate"), " – ", mname), 14.0f, true, W - 30), [&] {
            d::set_content_width(ImGui::GetContentRegionAvail().x / d::zoom());
            rate_lines_ex(series, std::nullopt, 220, false);
        });
        d::space(gap);

        if (st.ifaces.size() >= 2) {
            ImGuiStorage* store = ImGui::GetStateStorage();
            const ImGuiID qid = ImGui::GetID("iface_multiples_quiet"),
                          sid = ImGui::GetID("iface_multiples_scale");
            bool quiet = store->GetBool(qid, false), same = store->GetBool(sid, false);
            struct Entry {
                const router::Iface* iface;
                std::vector<Sample> series;
                std::uint64_t volume = 0;
            };
            std::vector<Entry> entries;
            for (const auto& i : st.ifaces) {
                if (!i.up || loopback_name(i.name)) continue;
                Entry e{&i, {}, 0};
                if (auto it = st.histories.find(i.index); it != st.histories.end())
                    e.series = series_of(it->second);
                for (const auto& s : e.series) e.volume += s.in + s.out;
                if (quiet || e.volume > 0) entries.push_back(std::move(e));
            }
            std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
                return a.volume != b.volume ? a.volume > b.volume : a.iface->index < b.iface->index;
            });
            std::optional<std::uint64_t> peak;
            for (const auto& e : entries)
                for (const auto& s : e.series) peak = std::max(peak.value_or(0), std::max(s.in, s.out));
            d::card(i18n::tr("Datenrate je Anschluss (15 min)", "Data rate per interface (15 min)"), [&] {
                // The body takes the card's full width, however few tiles it holds.
                d::set_content_width(ImGui::GetContentRegionAvail().x / d::zoom());
                // A row that breaks where it does not fit: the hint goes
                // below the checkboxes, and wraps, when the card is narrow.
                ImGui::Checkbox(i18n::tr("auch ruhige Anschlüsse", "also quiet interfaces"), &quiet);
                const char* same_label = i18n::tr("gleiche Skala", "same scale");
                const ImGuiStyle& style = ImGui::GetStyle();
                d::wrap_next(ImGui::GetFrameHeight() + style.ItemInnerSpacing.x +
                             ImGui::CalcTextSize(same_label).x);
                ImGui::Checkbox(same_label, &same);
                if (ImGui::IsItemHovered())
                    d::tooltip(
                        i18n::tr("Alle Diagramme mit demselben Höchstwert: zeigt, wo wirklich Last ist",
                                 "All charts with the same top value: shows where the load really is"));
                const char* hint = i18n::tr("Klick auf ein Diagramm: als Hauptanschluss oben zeigen",
                                            "Click a chart: show it as main interface above");
                d::wrap_next(d::text_size(d::font(12), hint).x);
                ImGui::PushTextWrapPos(0.0f);
                d::label(hint, 12, grey);
                ImGui::PopTextWrapPos();
                d::space(6);
                if (entries.empty())
                    d::label(i18n::tr("Noch kein Verkehr gemessen.", "No traffic measured yet."), normal,
                             grey);
                const float avail = ImGui::GetContentRegionAvail().x / d::zoom();
                const float T = std::floor((avail - 24) / 3) - 1;
                // What decides every tile's header alike: the widest rates
                // text and the room the longest shown name needs.
                ImFont* rates_font = d::font(11.5f);
                ImFont* name_font = d::font(12.5f, true);
                const float rates_most =
                    std::max(widest_pt("\u2193 000.0 MB/s  \u2191 000.0 MB/s", rates_font),
                             widest_pt("\u2193 00.00 GB/s  \u2191 00.00 GB/s", rates_font));
                float name_need = 0;
                for (const auto& e : entries)
                    name_need = std::max(name_need, tile_name_need(e.iface->name, [&](std::string_view t) {
                                             return d::text_size(name_font, t).x / d::zoom();
                                         }));
                // The rates' own line when they go below the name.
                const float rates_line =
                    d::text_size(rates_font, "\u2193").y + ImGui::GetStyle().ItemSpacing.y;
                for (std::size_t k = 0; k < entries.size(); ++k) {
                    const auto& e = entries[k];
                    if (k % 3) ImGui::SameLine(0, d::pt(gap));
                    ImGui::PushID(static_cast<int>(e.iface->index));
                    const bool is_main = st.main == e.iface->index;
                    ImGui::PushStyleColor(ImGuiCol_Border, is_main ? d::ACCENT_BLUE : d::GRID_GREY);
                    // No fill: the card's white shows through (the central panel's
                    // child fill would otherwise be inherited).
                    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
                    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, is_main ? 1.5f : 1.0f);
                    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, d::pt(8));
                    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(d::pt(8), d::pt(8)));
                    const std::string rates =
                        cat("↓ ", rate(e.iface->rate_in), "  ↑ ", rate(e.iface->rate_out));
                    const TileHeader head = tile_header(T, d::text_size(rates_font, rates).x / d::zoom(),
                                                        rates_most, name_need, gap);
                    ImGui::BeginChild("tile",
                                      ImVec2(d::pt(T), d::pt(90) + ImGui::GetTextLineHeightWithSpacing() +
                                                           d::pt(40) + (head.below ? rates_line : 0.0f)),
                                      true,
                                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
                    const float row_x = ImGui::GetCursorPosX();
                    d::label(fit_line(e.iface->name, 12.5f, true, head.name_room), 12.5f, d::TEXT_DARK, true);
                    if (ImGui::IsItemHovered()) d::tooltip(e.iface->name);
                    if (!head.below) ImGui::SameLine(row_x + d::pt(head.rates_x), 0.0f);
                    d::label(rates, 11.5f, grey);
                    const auto resp = rate_lines_ex(e.series, same ? peak : std::nullopt, 90, true);
                    if (resp.clicked) {
                        opts.main_iface = e.iface->index;
                        (void)opts.save();
                    }
                    ImGui::EndChild();
                    ImGui::PopStyleVar(3);
                    ImGui::PopStyleColor(2);
                    ImGui::PopID();
                    if (k % 3 == 2 || k + 1 == entries.size()) d::space(10);
                }
            });
            store->SetBool(qid, quiet);
            store->SetBool(sid, same);
            d::space(gap);
        }

        if (!flow_data) {
            if (!st.arp.empty()) {
                std::optional<std::string> router_mac;
                if (f.router_address && !f.router_address->v6)
                    for (const auto& [ip, mac] : st.arp)
                        if (Ip::v4(ip) == *f.router_address) {
                            router_mac = mac;
                            break;
                        }
                // The router's own addresses are the hub, and addresses outside
                // the local network (the provider's, on the WAN side) no devices.
                std::vector<Ip> ips;
                for (const auto& [ip, mac] : st.arp)
                    if ((!router_mac || mac != *router_mac) && !f.is_router(Ip::v4(ip)) &&
                        f.inside(Ip::v4(ip)))
                        ips.push_back(Ip::v4(ip));
                const graph::Graph g = graph::from_devices(
                    ips, [&](const Ip& ip) { return f.node_label(ip); }, 24);
                const std::string rlabel = st.name.empty() ? std::string("Router") : st.name;
                graph_ui::Topo topo;
                topo.switches = f.topo.switches;
                for (const auto& dev : g.devices) {
                    std::optional<std::pair<std::uint64_t, std::string>> port;
                    if (dev.ip)
                        if (auto m = f.macs.find(*dev.ip); m != f.macs.end())
                            if (auto p = f.topo.placed.find(m->second); p != f.topo.placed.end())
                                port =
                                    std::pair<std::uint64_t, std::string>(p->second.first, p->second.second);
                    topo.device_ports.push_back(std::move(port));
                }
                topo.device_switch = graph_ui::switch_devices(g, topo.switches);
                d::card(i18n::tr("Verbindungskarte", "Connection map"), [&] {
                    // The status line wraps within the card: a long one would widen it past the window.
                    d::set_content_width(W - 30);
                    ImGui::PushTextWrapPos(0.0f);
                    if (!f.topo.status.empty())
                        d::label(cat(i18n::tr("Topologie", "Topology"), ": ", f.topo.status), 12, grey);
                    // The status names the first few switches read in part; here are all.
                    if (auto all = topology::cut_list_text(f.topo.switches); !all.empty()) {
                        ImGui::PushFont(d::font(12));
                        ImGui::PushStyleColor(ImGuiCol_Text, grey);
                        style_ui::paragraph(all);
                        ImGui::PopStyleColor();
                        ImGui::PopFont();
                    }
                    ImGui::PopTextWrapPos();
                    graph_ui::show(g, rlabel, view.map_highlight, device_lines(f),
                                   std::string_view(i18n::tr(
                                       "Verbindungen werden erst mit Flow-Export oder Mirror-Port sichtbar.",
                                       "Connections become visible only with flow export or a mirror port.")),
                                   &topo);
                });
            }
            d::space(gap);
        }

        // Side by side when both tables' columns fit half the row, else
        // each card across the whole row, the ARP table below.
        const Sort arp_sort = sort_ui::state("traffic_router_arp");
        const std::vector<ArpRow> arp = arp_rows(st.arp, inventory, opts.router_host, arp_sort);
        const Sort iface_sort = sort_ui::state("traffic_router_ifaces");
        const bool beside =
            router_tables_beside(W, gap, iface_columns(iface_rows(st.ifaces, iface_sort), iface_sort),
                                 arp_columns(arp, arp_sort), column_padding());
        const float half = beside ? (W - gap) * 0.5f : W;
        ImGui::BeginGroup();
        d::card(fit_line(i18n::tr("Anschlüsse des Routers", "Router interfaces"), 14.0f, true, half - 30),
                [&] { iface_table(st, opts, half); });
        ImGui::EndGroup();
        if (beside)
            ImGui::SameLine(0, d::pt(gap));
        else
            d::space(gap);
        ImGui::BeginGroup();
        d::card(fit_line(i18n::tr("Geräte laut Router (ARP)", "Devices according to the router (ARP)"), 14.0f,
                         true, half - 30),
                [&] { arp_table(st, arp, arp_sort, half); });
        ImGui::EndGroup();
        d::space(gap);
    }

    if (st.preferred_main != opts.main_iface) {
        std::lock_guard lock(monitor.router->mutex);
        auto& live = monitor.router->state;
        live.preferred_main = opts.main_iface;
        live.main = router::pick_main(live.ifaces, opts.main_iface);
        live.main_history.clear();
    }

    if (flow_data) {
        d::strong(i18n::tr("Verbindungen je Gerät (Flow-Export)", "Connections per device (flow export)"));
        d::space(6);
        capture_content(f, view);
    } else if (opts.router_flows && !idle) {
        d::label(i18n::tr("Noch keine Flow-Daten vom Router.", "No flow data from the router yet."), normal,
                 grey);
    }
}

} // namespace traffic::ui
