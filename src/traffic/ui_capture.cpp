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

// One pass over the flows sums by identity (the known name or the remote
// address; the local address or the program's port; the service's ports),
// which needs no text; the texts are then made once per identity and the
// sums merged by text. The result is that of summing by text flow by flow:
// a text's first identity is the one of its first flow.
TopLists top_lists(const Frame& f, bool only_named)
{
    struct PeerSum {
        std::optional<std::string_view> name;
        Ip remote; // of the identity's first flow
        std::uint64_t sum = 0;
    };
    struct SvcKey {
        parse::Proto proto;
        std::uint16_t remote_port, local_port;
        bool operator==(const SvcKey&) const = default;
    };
    struct SvcHash {
        std::size_t operator()(const SvcKey& k) const noexcept
        {
            return (std::hash<parse::Proto>()(k.proto) * 65537u + k.remote_port) * 65537u + k.local_port;
        }
    };
    std::vector<PeerSum> by_peer; // in first-seen order, so the stable sort keeps the table's order on ties
    std::unordered_map<std::string_view, std::size_t> peer_of_name;
    std::unordered_map<Ip, std::size_t, stats::IpFastHash> peer_of_addr;
    std::unordered_map<Ip, std::uint64_t, stats::IpFastHash> by_local;
    std::unordered_map<stats::PortKey, std::uint64_t, stats::PortKeyHash> by_port;
    std::unordered_map<SvcKey, std::uint64_t, SvcHash> by_service;
    for (const auto& [key, fl] : f.stats.flows) {
        const auto name = f.known_name(key.local, key.remote);
        if (only_named && !name) continue;
        const std::uint64_t t = total(fl);
        const std::size_t at = name ? peer_of_name.try_emplace(*name, by_peer.size()).first->second
                                    : peer_of_addr.try_emplace(key.remote, by_peer.size()).first->second;
        if (at == by_peer.size()) by_peer.push_back({name, key.remote, 0});
        by_peer[at].sum += t;
        if (f.network)
            by_local[key.local] += t;
        else
            by_port[{key.proto, key.local_port}] += t;
        by_service[{key.proto, key.remote_port, key.local_port}] += t;
    }

    std::vector<Row> peers;
    std::unordered_map<std::string, std::size_t> peer_at;
    for (const auto& p : by_peer) {
        std::string text = p.name ? std::string(*p.name) : p.remote.text();
        auto [it, fresh] = peer_at.try_emplace(std::move(text), peers.size());
        if (fresh) peers.push_back({it->first, 0, p.remote.text()});
        peers[it->second].value += p.sum;
    }
    std::stable_sort(peers.begin(), peers.end(),
                     [](const Row& a, const Row& b) { return a.value > b.value; });
    if (peers.size() > 10) peers.resize(10);

    std::unordered_map<std::string, std::uint64_t> devices, services;
    for (const auto& [ip, sum] : by_local) devices[f.address_label(ip)] += sum;
    for (const auto& [port, sum] : by_port) {
        const auto it = f.stats.programs.find(port);
        devices[it != f.stats.programs.end()
                    ? it->second
                    : std::string(i18n::tr("unbekannt (zu kurz)", "unknown (too short)"))] += sum;
    }
    for (const auto& [k, sum] : by_service) {
        stats::FlowKey key;
        key.proto = k.proto;
        key.remote_port = k.remote_port;
        key.local_port = k.local_port;
        services[svc_label(key)] += sum;
    }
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
        if (view.only_named && !f.known_name(key.local, key.remote) && !f.inside(key.remote)) continue;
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
    // Many flows share a peer name: each name is shortened once per frame.
    std::unordered_map<std::string_view, std::string> domains;
    for (const auto& [key, fl] : f.stats.flows) {
        const std::uint64_t t = total(fl);
        if (t == 0 || multicast_or_broadcast(key.remote)) continue;
        if (view.only_named && !f.known_name(key.local, key.remote)) continue;
        std::string dest;
        if (f.inside(key.remote)) {
            dest = f.address_label(key.remote);
        } else if (auto n = f.stats.name_for(key.local, key.remote)) {
            auto [it, fresh] = domains.try_emplace(*n);
            if (fresh) it->second = sankey::domain(*n);
            dest = it->second;
        } else {
            dest = key.remote.text();
        }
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
    std::unordered_set<Ip, stats::IpFastHash> peers;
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
