// The connections table of the capture content: up to 60 flows, sortable by
// any column, drawn from the frame's copy of the statistics. The sort keys
// (lower-cased labels and peer names, service texts) are computed once per
// device, program, name or row when the rows are chosen, not in every
// comparison.
//
// [SECTION] row order
// [SECTION] table layout
// [SECTION] table
#include "base/i18n.h"
#include "base/text.h"
#include "kit/dashboard_ui.h"
#include "kit/sort_ui_draw.h"
#include "kit/style_ui.h"
#include "traffic/graph.h"
#include "traffic/ui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace traffic::ui {

namespace d = dashboard_ui;

// [SECTION] row order

std::string endpoint(const Ip& ip, std::uint16_t port)
{
    if (ip.v6) return cat("[", ip.text(), "]:", port);
    return cat(ip.text(), ":", port);
}

std::string endpoint(const stats::FlowKey& key)
{
    // A protocol without ports (ICMP, ...) has no port to show.
    if (key.proto.kind == parse::Proto::Other) return key.remote.text();
    return endpoint(key.remote, key.remote_port);
}

namespace {

inline constexpr std::size_t MAX_ROWS = 60;

int three_way(std::string_view a, std::string_view b)
{
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

template <class T> int larger_first(T a, T b)
{
    return a > b ? -1 : (a < b ? 1 : 0);
}

// Latest first; a NaN time sorts as the smallest (oldest).
int later_first(double a, double b)
{
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return larger_first(a, b);
}

// The service text of the connections table: the remote port's service,
// else the protocol's name ("TCP", "UDP", "ICMP", "IP 47").
std::string_view row_service(const stats::FlowKey& key)
{
    const auto svc = stats::service(key.proto, key.remote_port);
    return svc.empty() ? stats::proto_name(key.proto) : svc;
}

// Rows compared by the chosen column; `sa` and `sb` are the rows' keys of
// the text columns (0, 1, 3), lower-cased where the column asks for it.
int compare(std::size_t column, const FlowNote& a, const FlowNote& b, std::string_view sa,
            std::string_view sb)
{
    switch (column) {
    case 0:
    case 3:
        return three_way(sa, sb);
    case 1:
        if (sa.empty() != sb.empty()) return sa.empty() ? 1 : -1;
        return three_way(sa, sb);
    case 2: {
        const auto ka = graph::ip_key(a.key->remote), kb = graph::ip_key(b.key->remote);
        if (ka != kb) return ka < kb ? -1 : 1;
        return a.key->remote_port < b.key->remote_port ? -1
                                                       : (a.key->remote_port > b.key->remote_port ? 1 : 0);
    }
    case 4:
        return larger_first(a.flow->bytes[0], b.flow->bytes[0]);
    case 5:
        return larger_first(a.flow->bytes[1], b.flow->bytes[1]);
    case 6:
        return later_first(a.flow->last, b.flow->last);
    default:
        return 0;
    }
}

} // namespace

std::vector<FlowRow> flow_rows(const Frame& f, bool only_named, const sort_ui::Sort& sort)
{
    return flow_rows(f, flow_notes(f), only_named, sort);
}

// The filter and the order by bytes need only the flows. When a column
// sorts, every row gets that column's key as a view: a text column's key is
// lower-cased once per device, program or name (a TLS name once per flow),
// the service's is a constant text. The texts of a row are made once it is
// among the 60 kept. Only the first 60 are put in order: by the chosen
// column (reversed when descending), equal ones by total bytes (largest
// first), equal totals in the table's order, which is what a stable sort by
// bytes followed by a stable sort by the column gives.
std::vector<FlowRow> flow_rows(const Frame& f, const FlowNotes& notes, bool only_named,
                               const sort_ui::Sort& sort)
{
    struct Light {
        const FlowNote* note;
        std::uint64_t total;
        std::uint32_t at;    // position in the table's order
        std::string_view by; // the chosen text column's key
    };
    std::vector<Light> kept;
    kept.reserve(notes.flows.size());
    for (const FlowNote& n : notes.flows) {
        if (only_named && !n.named()) continue;
        kept.push_back(
            {&n, n.flow->bytes[0] + n.flow->bytes[1], static_cast<std::uint32_t>(kept.size()), {}});
    }

    auto program = [&](const stats::FlowKey& key) -> const std::string* {
        const auto it = f.stats.programs.find({key.proto, key.local_port});
        return it != f.stats.programs.end() ? &it->second : nullptr;
    };
    auto make = [&](const FlowNote& n) {
        FlowRow r;
        r.key = n.key;
        r.flow = n.flow;
        if (f.network) {
            r.label = notes.label(n.local_id);
        } else if (const std::string* p = program(*n.key)) {
            r.label = *p;
        }
        r.label_key = text::lower(r.label);
        r.peer = n.flow->name ? *n.flow->name : std::string(notes.known(n).value_or(std::string_view()));
        r.peer_key = text::lower(r.peer);
        r.service = row_service(*n.key);
        return r;
    };
    auto by_bytes = [](const Light& a, const Light& b) {
        return a.total != b.total ? a.total > b.total : a.at < b.at;
    };

    std::vector<FlowRow> rows;
    const std::size_t n = std::min(MAX_ROWS, kept.size());
    rows.reserve(n);
    if (!sort) {
        std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n), kept.end(), by_bytes);
        for (std::size_t i = 0; i < n; ++i) rows.push_back(make(*kept[i].note));
        return rows;
    }

    // The keys of a text column, lower-cased once per id; the views below
    // point into these (sized before use, never moved).
    const std::size_t col = sort->column;
    std::vector<std::string> lowered;
    std::vector<bool> made;
    auto lower_once = [&](std::uint32_t id, std::string_view text) -> std::string_view {
        if (!made[id]) {
            lowered[id] = text::lower(text);
            made[id] = true;
        }
        return lowered[id];
    };
    std::vector<std::string> own; // TLS names lowered per flow
    if (col == 0) {
        const std::size_t ids = f.network ? notes.addresses.size() : notes.program_count();
        lowered.resize(ids);
        made.assign(ids, false);
        for (Light& l : kept) {
            if (f.network)
                l.by = lower_once(l.note->local_id, notes.label(l.note->local_id));
            else if (const std::string* p = program(*l.note->key))
                // Equal program texts share one program id.
                l.by = lower_once(l.note->program_id, *p);
        }
    } else if (col == 1) {
        lowered.resize(notes.names().size());
        made.assign(lowered.size(), false);
        std::size_t tls = 0;
        for (const Light& l : kept) tls += l.note->flow->name ? 1 : 0;
        own.reserve(tls);
        for (Light& l : kept) {
            if (l.note->flow->name) {
                own.push_back(text::lower(*l.note->flow->name));
                l.by = own.back();
            } else if (l.note->named()) {
                l.by = lower_once(l.note->known_id, *notes.known(*l.note));
            }
        }
    } else if (col == 3) {
        for (Light& l : kept) l.by = row_service(*l.note->key);
    }
    const bool ascending = sort->ascending;
    std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n), kept.end(),
                      [&](const Light& a, const Light& b) {
                          const int c = compare(col, *a.note, *b.note, a.by, b.by);
                          if (c != 0) return ascending ? c < 0 : c > 0;
                          return by_bytes(a, b);
                      });
    for (std::size_t i = 0; i < n; ++i) rows.push_back(make(*kept[i].note));
    return rows;
}

// [SECTION] table layout

float columns_width(std::span<const float> widths, float padding)
{
    float need = 0;
    for (float w : widths) need += w + padding;
    return need;
}

float flows_inner_width(float outer, const std::array<float, 7>& widths, float shared_least, float padding)
{
    std::array<float, 7> least{};
    for (std::size_t c = 0; c < widths.size(); ++c)
        least[c] = c < 2 ? std::max(shared_least, FLOW_SHARED_MIN) : std::max(widths[c], FLOW_MIN);
    return std::max(outer, columns_width(least, padding));
}

float flows_table_height(std::size_t rows, float zoom, bool scrollbar, float scrollbar_size, float limit)
{
    const float whole = (22 + 20 * static_cast<float>(rows)) * zoom + (scrollbar ? scrollbar_size : 0) + 1;
    if (!scrollbar) return whole;
    const float least = (22 + 20 * 4) * zoom + scrollbar_size + 1;
    return std::min(whole, std::max(limit, least));
}

float names_card_width(float W, float gap, float names_need, float shared_least, float padding)
{
    const float d = std::max(std::min(0.3f * W, 320.0f), names_need);
    if (d > (W - gap) / 2) return 0;
    const float table = W - d - gap - 30; // the table card's content
    return flows_inner_width(table, FLOW_INITIAL, shared_least, padding) > table ? 0 : d;
}

// [SECTION] table

std::string fit_cell(std::string_view s, ImFont* font)
{
    return text::fit(s, ImGui::GetContentRegionAvail().x,
                     [font](std::string_view t) { return d::text_size(font, t).x; });
}

void text_cell(const std::string& text, bool tip_always)
{
    const std::string shown = fit_cell(text, ImGui::GetFont());
    ImGui::TextUnformatted(shown.c_str());
    if (!text.empty() && (tip_always || shown != text) && ImGui::IsItemHovered()) d::tooltip(text.c_str());
}

namespace {

const char* flows_header(Source source, std::size_t column)
{
    switch (column) {
    case 0:
        return source == Source::ThisMac ? i18n::tr("Programm", "Program") : i18n::tr("Gerät", "Device");
    case 1:
        return i18n::tr("Gegenstelle", "Peer");
    case 2:
        return i18n::tr("Adresse", "Address");
    case 3:
        return i18n::tr("Dienst", "Service");
    case 4:
        return "↓";
    case 5:
        return "↑";
    default:
        return i18n::tr("zuletzt", "last");
    }
}

} // namespace

float flows_shared_least(Source source, const Sort& sort)
{
    float least = FLOW_SHARED_MIN;
    for (std::size_t c = 0; c < 2; ++c)
        least = std::max(
            least,
            std::ceil(sort_ui::header_width(flows_header(source, c), sort && sort->column == c) / d::zoom()));
    return least;
}

// The columns keep their least widths: every fixed column at least FLOW_MIN
// (also while the user drags a border), and the device and peer columns,
// which share what the others leave, at least FLOW_SHARED_MIN; their texts
// are cut with "…" to their cells. So every column, the last ones too, is in
// view at the usual window sizes; only a card too narrow for the least widths
// scrolls sideways (ImGui's inner width for stretched columns in a scrolling
// table), and then the table is no taller than the scroll area, so its
// scroll bar is on screen, and scrolls its rows under its header. Otherwise
// the table never scrolls up and down, being as tall as its rows.
void flows_table(const Frame& f, TrafficView& view, float width, const std::vector<FlowRow>& rows)
{
    // What the scroll area around the card shows: the table's most height
    // when it scrolls sideways, less the card's title and margins.
    const float visible =
        ImGui::GetCurrentWindow()->InnerRect.GetHeight() - 2 * ImGui::GetStyle().WindowPadding.y - d::pt(60);
    d::card(i18n::tr("Verbindungen (höchstens 60)", "Connections (up to 60)"), [&] {
        d::set_content_width(width - 30);
        ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable |
                                ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollX;
        // The fixed columns' widths as the user left them (the table of the
        // last frame), else as they start, in points.
        std::array<float, 7> widths{};
        for (std::size_t c = 0; c < 7; ++c) widths[c] = FLOW_INITIAL[c];
        if (ImGuiTable* last = ImGui::GetCurrentContext()->Tables.GetByKey(ImGui::GetID("flows"));
            last && last->ColumnsCount == 7)
            for (int c = 0; c < 7; ++c)
                if (c >= 2 && last->Columns[c].WidthRequest > 0)
                    widths[static_cast<std::size_t>(c)] = last->Columns[c].WidthRequest / d::zoom();
        const ImGuiStyle& style = ImGui::GetStyle();
        const float outer = d::pt(width - 30);
        // 0 when the columns fit: the stretched columns then take the visible
        // width, with no sideways scrolling at all.
        const float needed =
            d::pt(flows_inner_width(width - 30, widths, flows_shared_least(f.source, view.flows_sort),
                                    (2 * style.CellPadding.x + 1) / d::zoom()));
        const float inner = needed > outer ? needed : 0.0f;
        const bool sideways = inner > outer;
        if (sideways) flags |= ImGuiTableFlags_ScrollY;
        const float height =
            flows_table_height(rows.size(), d::zoom(), sideways, style.ScrollbarSize, visible);
        // The scrolling table is a child window: its background and its
        // sideways scroll bar's track stay the card's white (the tab's panel
        // grey there would read as a gap between two cards).
        ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, IM_COL32(0, 0, 0, 0));
        const bool open = ImGui::BeginTable("flows", 7, flags, ImVec2(outer, height), inner);
        ImGui::PopStyleColor(2);
        if (!open) return;
        const char* headers[7];
        for (std::size_t c = 0; c < 7; ++c) headers[c] = flows_header(f.source, c);
        for (int c = 0; c < 7; ++c) {
            if (c < 2)
                ImGui::TableSetupColumn(headers[c], ImGuiTableColumnFlags_WidthStretch,
                                        FLOW_INITIAL[static_cast<std::size_t>(c)]);
            else
                ImGui::TableSetupColumn(headers[c], ImGuiTableColumnFlags_WidthFixed,
                                        d::pt(FLOW_INITIAL[static_cast<std::size_t>(c)]));
        }
        if (sideways) ImGui::TableSetupScrollFreeze(0, 1);
        // ImGui lets a dragged border take a column down to a few pixels: a
        // column left below its least width gets that width back before the
        // table is laid out.
        ImGuiTable* table = ImGui::GetCurrentTable();
        for (int c = 0; c < 7; ++c)
            if (c >= 2 && table->Columns[c].WidthRequest >= 0 &&
                table->Columns[c].WidthRequest < d::pt(FLOW_MIN))
                table->Columns[c].WidthRequest = d::pt(FLOW_MIN);
        ImGui::TableNextRow(ImGuiTableRowFlags_Headers, d::pt(22));
        for (std::size_t c = 0; c < 7; ++c) {
            ImGui::TableSetColumnIndex(static_cast<int>(c));
            sort_ui::header(headers[c], c, view.flows_sort);
        }
        ImFont* mono = style_ui::mono_at(11.5f);
        for (const FlowRow& r : rows) {
            ImGui::TableNextRow(0, d::pt(20));
            ImGui::TableNextColumn();
            if (f.source == Source::ThisMac) {
                text_cell(r.label.empty() ? std::string("–") : r.label);
            } else {
                // The device's address, and its whole label when the cell cut it.
                const std::string shown = fit_cell(r.label, ImGui::GetFont());
                ImGui::TextUnformatted(shown.c_str());
                if (ImGui::IsItemHovered()) {
                    const std::string local = r.key->local.text();
                    d::tooltip((shown == r.label ? local : cat(r.label, "\n", local)).c_str());
                }
            }
            ImGui::TableNextColumn();
            text_cell(r.peer, true);
            ImGui::TableNextColumn();
            const std::string ep = endpoint(*r.key);
            style_ui::text_on_baseline(mono, fit_cell(ep, mono));
            if (ImGui::IsItemHovered()) d::tooltip(ep.c_str());
            ImGui::TableNextColumn();
            text_cell(r.service);
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(stats::bytes(r.flow->bytes[0]).c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(stats::bytes(r.flow->bytes[1]).c_str());
            ImGui::TableNextColumn();
            const double age = std::max(0.0, f.stats.last_ts - r.flow->last);
            ImGui::TextUnformatted(cat(std::isnan(age) ? 0 : std::llround(age), " s").c_str());
        }
        ImGui::EndTable();
    });
}

} // namespace traffic::ui
