// The capture content of the traffic tab: KPI tiles, the data-rate chart, the
// connection map, the Sankey view, three top-ten lists, the connections table
// and the looked-up names, all built anew each frame from the frame's copy of
// the statistics (no lock is held here).
//
// [SECTION] helpers
// [SECTION] top lists
// [SECTION] content
#include "base/i18n.h"
#include "kit/dashboard_ui.h"
#include "scanner/vendor.h"
#include "traffic/graph.h"
#include "traffic/graph_ui.h"
#include "traffic/sankey.h"
#include "traffic/sankey_ui.h"
#include "traffic/ui.h"
#include "traffic/ui_kpi.h"

#include <imgui.h>

#include <algorithm>
#include <unordered_set>

namespace traffic::ui {

namespace d = dashboard_ui;

// [SECTION] helpers

bool Frame::inside(const Ip& ip) const
{
    if (stats.lan) return stats.lan->contains(ip);
    return graph::same_net(ip, stats.local);
}

std::string svc_label(const stats::FlowKey& key)
{
    if (auto s = stats::service(key.proto, key.remote_port); !s.empty()) return std::string(s);
    if (auto s = stats::service(key.proto, key.local_port); !s.empty()) return std::string(s);
    return cat(key.proto == parse::Proto::Udp ? "UDP" : "TCP", " ", key.remote_port);
}

bool multicast_or_broadcast(const Ip& ip)
{
    if (ip.v6) return ip.bytes[0] == 0xFF;
    return (ip.bytes[0] >= 224 && ip.bytes[0] <= 239) || ip.bytes[3] == 255;
}

namespace {

std::uint64_t total(const stats::Flow& fl)
{
    return fl.bytes[0] + fl.bytes[1];
}

// The device text of a flow: the local address's label on a network source,
// the program on this computer.
std::string device_text(const Frame& f, const stats::FlowKey& key)
{
    if (f.network) return f.address_label(key.local);
    if (auto it = f.stats.programs.find({key.proto, key.local_port}); it != f.stats.programs.end())
        return it->second;
    return i18n::tr("unbekannt (zu kurz)", "unknown (too short)");
}

std::vector<Row> sorted_by_sum(const std::unordered_map<std::string, std::uint64_t>& m, std::size_t n)
{
    std::vector<Row> rows;
    rows.reserve(m.size());
    for (const auto& [k, v] : m) rows.push_back({k, v, {}});
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.value != b.value ? a.value > b.value : a.label < b.label;
    });
    if (rows.size() > n) rows.resize(n);
    return rows;
}

} // namespace

// [SECTION] top lists

TopLists top_lists(const Frame& f, bool only_named)
{
    std::vector<Row> peers; // in first-seen order, so the stable sort keeps the table's order on ties
    std::unordered_map<std::string, std::size_t> peer_at;
    std::unordered_map<std::string, std::uint64_t> devices, services;
    for (const auto& [key, fl] : f.stats.flows) {
        auto name = f.peer_name(key.local, key.remote);
        if (only_named && !name) continue;
        const std::uint64_t t = total(fl);
        std::string peer = name ? std::move(*name) : key.remote.text();
        auto [it, fresh] = peer_at.try_emplace(peer, peers.size());
        if (fresh) peers.push_back({peer, 0, key.remote.text()});
        peers[it->second].value += t;
        devices[device_text(f, key)] += t;
        services[svc_label(key)] += t;
    }
    std::stable_sort(peers.begin(), peers.end(),
                     [](const Row& a, const Row& b) { return a.value > b.value; });
    if (peers.size() > 10) peers.resize(10);
    return {std::move(peers), sorted_by_sum(devices, 10), sorted_by_sum(services, 10)};
}

std::vector<Row> lookup_rows(const stats::Stats& s)
{
    std::unordered_map<std::string, std::uint64_t> m(s.lookups.begin(), s.lookups.end());
    return sorted_by_sum(m, 20);
}

// [SECTION] content

graph_ui::DeviceLines device_lines(const Frame& f)
{
    return [&f](const graph::Device& dev) {
        std::vector<std::string> out;
        if (!dev.ip) {
            out.push_back(
                cat(dev.count, " ", i18n::tr("Geräte mit wenig Verkehr", "devices with little traffic")));
            return out;
        }
        auto m = f.macs.find(*dev.ip);
        if (m == f.macs.end()) return out;
        if (auto v = vendor::lookup(m->second))
            out.push_back(cat(m->second, " · ", vendor::display(*v)));
        else
            out.push_back(m->second);
        if (auto p = f.topo.placed.find(m->second);
            p != f.topo.placed.end() && p->second.first < f.topo.switches.size())
            out.push_back(cat(f.topo.switches[p->second.first].name, " · ", i18n::tr("Port", "port"), " ",
                              p->second.second));
        return out;
    };
}

namespace {

void map_card(const Frame& f, TrafficView& view)
{
    graph::BuildCtx ctx;
    ctx.is_inside = [&](const Ip& ip) { return f.inside(ip); };
    ctx.is_router = [&](const Ip& ip) {
        if (f.router_address) return ip == *f.router_address;
        return f.stats.lan && f.stats.lan->excluded.count(ip) != 0;
    };
    ctx.label = [&](const Ip& ip) { return f.node_label(ip); };
    ctx.is_own = [&](const Ip& ip) { return f.source == Source::ThisMac && f.stats.local.count(ip) != 0; };
    ctx.peer_name = [&](const Ip& l, const Ip& r) -> std::optional<std::string> {
        if (auto n = f.stats.name_for(l, r)) return std::string(*n);
        return std::nullopt;
    };
    ctx.max_devices = 24;
    ctx.max_peers = 8;
    graph::Builder b(ctx);
    for (const auto& [key, fl] : f.stats.flows) {
        if (view.only_named && !f.peer_name(key.local, key.remote) && !f.inside(key.remote)) continue;
        b.add(key.local, key.remote, fl.bytes[0], fl.bytes[1]);
    }
    const graph::Graph g = b.finish();

    std::string router_label;
    if (f.source == Source::Router)
        router_label = f.router_name.empty() ? std::string("Router") : f.router_name;
    else
        router_label = f.router_address ? cat("Router ", f.router_address->text()) : "Router";

    graph_ui::Topo topo;
    topo.switches = f.topo.switches;
    topo.device_ports.reserve(g.devices.size());
    for (const auto& dev : g.devices) {
        std::optional<std::pair<std::uint64_t, std::string>> port;
        if (dev.ip)
            if (auto m = f.macs.find(*dev.ip); m != f.macs.end())
                if (auto p = f.topo.placed.find(m->second); p != f.topo.placed.end())
                    port = std::pair<std::uint64_t, std::string>(p->second.first, p->second.second);
        topo.device_ports.push_back(std::move(port));
    }
    const graph_ui::DeviceLines lines = device_lines(f);
    d::card(i18n::tr("Verbindungskarte", "Connection map"),
            [&] { graph_ui::show(g, router_label, view.map_highlight, lines, std::nullopt, &topo); });
}

void sankey_card(const Frame& f, TrafficView& view)
{
    std::vector<sankey::Row> rows;
    rows.reserve(f.stats.flows.size());
    for (const auto& [key, fl] : f.stats.flows) {
        const std::uint64_t t = total(fl);
        if (t == 0 || multicast_or_broadcast(key.remote)) continue;
        const auto known = f.peer_name(key.local, key.remote);
        if (view.only_named && !known) continue;
        std::string dest;
        if (f.inside(key.remote))
            dest = f.address_label(key.remote);
        else if (auto n = f.stats.name_for(key.local, key.remote))
            dest = sankey::domain(*n);
        else
            dest = key.remote.text();
        rows.push_back({device_text(f, key), svc_label(key), std::move(dest), t});
    }
    const sankey::Sankey s = sankey::build(rows, 8, i18n::tr("andere", "other"));
    const std::array<std::string_view, 3> headers{
        f.network ? i18n::tr("Gerät", "Device") : i18n::tr("Programm", "Program"),
        i18n::tr("Dienst", "Service"), i18n::tr("Ziel", "Destination")};
    d::card(i18n::tr("Wohin fließen die Daten", "Where the data goes"),
            [&] { sankey_ui::show(s, view.sankey_pick, headers); });
}

std::string bytes_text(std::uint64_t v)
{
    return stats::bytes(v);
}

} // namespace

void capture_content(const Frame& f, TrafficView& view)
{
    const auto& s = f.stats;
    const float W = ImGui::GetContentRegionAvail().x / d::zoom();
    const float gap = 12;

    // KPI row.
    const auto [rin, rout] = s.recent_rate(s.last_ts);
    std::unordered_set<Ip, daily::IpHash> peers;
    for (const auto& [key, fl] : s.flows) peers.insert(key.remote);
    const float kw = std::max((W - 36) / 4, 150.0f);
    const char* now = i18n::tr("jetzt", "now");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(d::pt(gap), ImGui::GetStyle().ItemSpacing.y));
    kpi(i18n::tr("Empfangen", "Received"), stats::bytes(s.bytes_in), cat(now, " ", rate(rin)), kw);
    ImGui::SameLine();
    kpi(i18n::tr("Gesendet", "Sent"), stats::bytes(s.bytes_out), cat(now, " ", rate(rout)), kw);
    ImGui::SameLine();
    kpi(i18n::tr("Verbindungen", "Connections"), std::to_string(s.flows.size()), std::nullopt, kw);
    ImGui::SameLine();
    kpi(i18n::tr("Gegenstellen", "Peers"), std::to_string(peers.size()),
        cat(s.lookups.size(), " ", i18n::tr("Namen abgefragt", "names looked up")), kw);
    ImGui::PopStyleVar();
    if (f.source == Source::ThisMac && s.lookups.empty() && s.packets > 200) {
        d::space(6);
        ImGui::PushTextWrapPos(0);
        d::label(
            i18n::tr("Hinweis: Auf dieser Schnittstelle sind keine DNS-Abfragen zu sehen. Läuft DNS über ein "
                     "VPN (z. B. Tailscale, WireGuard…), dort mitschneiden. Namen kommen dann nur aus TLS "
                     "(HTTPS).",
                     "Note: no DNS lookups on this interface. If DNS goes through a VPN (e.g. Tailscale, "
                     "WireGuard…), capture there. Names then come from TLS (HTTPS) only."),
            12, d::TEXT_GREY);
        ImGui::PopTextWrapPos();
    }
    d::space(gap);

    // Data-rate chart.
    std::vector<Sample> series;
    series.reserve(s.history.size());
    for (const auto& h : s.history) series.push_back({h.second, h.in, h.out});
    // Full width also while the chart shows only its placeholder line.
    d::card(i18n::tr("Datenrate", "Data rate"), [&] {
        d::set_content_width(ImGui::GetContentRegionAvail().x / d::zoom());
        rate_lines_ex(series, std::nullopt, 220, false);
    });
    d::space(gap);

    map_card(f, view);
    d::space(gap);
    sankey_card(f, view);
    d::space(gap);

    // Top lists.
    const TopLists tl = top_lists(f, view.only_named);
    const float cw = (W - 2 * gap) / 3;
    const char* titles[3] = {i18n::tr("Gegenstellen nach Datenmenge", "Peers by data volume"),
                             f.network ? i18n::tr("Geräte nach Datenmenge", "Devices by data volume")
                                       : i18n::tr("Programme nach Datenmenge", "Programs by data volume"),
                             i18n::tr("Dienste nach Datenmenge", "Services by data volume")};
    const std::vector<Row>* lists[3] = {&tl.peers, &tl.devices, &tl.services};
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(d::pt(gap), ImGui::GetStyle().ItemSpacing.y));
    for (int i = 0; i < 3; ++i) {
        if (i) ImGui::SameLine();
        ImGui::BeginGroup();
        d::card(titles[i], [&] {
            d::set_content_width(cw - 30);
            d::bars_fmt(*lists[i], "", bytes_text, bytes_text);
        });
        ImGui::EndGroup();
    }
    ImGui::PopStyleVar();
    d::space(gap);

    // Connections table and looked-up names.
    const float dw = std::min(0.3f * W, 320.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(d::pt(gap), ImGui::GetStyle().ItemSpacing.y));
    ImGui::BeginGroup();
    flows_table(f, view, W - dw - gap);
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginGroup();
    const std::vector<Row> names = lookup_rows(s);
    d::card(i18n::tr("Abgefragte Namen (DNS)", "Names looked up (DNS)"), [&] {
        d::set_content_width(dw - 30);
        d::bars_fmt(
            names, i18n::tr("Noch keine DNS-Abfragen gesehen.", "No DNS lookups seen yet."),
            [](std::uint64_t v) { return std::to_string(v); }, [](std::uint64_t v) { return cat(v, "×"); });
    });
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

} // namespace traffic::ui
