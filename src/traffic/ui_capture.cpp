// The capture content of the traffic tab: KPI tiles, the data-rate chart, the
// connection map, the Sankey view, three top-ten lists, the connections table
// and the looked-up names, drawn from the frame's copy of the statistics (no
// lock is held here). What they derive from the flows (peer count, graph,
// Sankey, top lists, rows) is kept in the view's CaptureCache and made anew
// only when the copy or a choice it depends on changed.
//
// [SECTION] helpers
// [SECTION] top lists
// [SECTION] derived data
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
#include <deque>
#include <unordered_set>

namespace traffic::ui {

namespace d = dashboard_ui;

// [SECTION] helpers

bool Frame::inside(const Ip& ip) const
{
    if (stats.lan) return stats.lan->contains(ip);
    return graph::same_net(ip, stats.local);
}

namespace {

// What a flow's service text depends on: the remote port's service, else the
// local port's, else the protocol's word and the remote port. Flows of one
// identity share one text, so the text is made once per identity.
struct SvcId {
    enum Kind : std::uint8_t { Remote, Local, Plain } kind = Plain;
    parse::Proto proto;
    std::uint16_t port = 0;
    bool operator==(const SvcId&) const = default;
};

struct SvcIdHash {
    std::size_t operator()(const SvcId& k) const noexcept
    {
        return (std::hash<parse::Proto>()(k.proto) * 65537u + k.port) * 4u + k.kind;
    }
};

SvcId svc_id(const stats::FlowKey& key)
{
    if (!stats::service(key.proto, key.remote_port).empty())
        return {SvcId::Remote, key.proto, key.remote_port};
    if (!stats::service(key.proto, key.local_port).empty()) return {SvcId::Local, key.proto, key.local_port};
    // Only the word of the protocol counts: every other protocol reads "TCP".
    const parse::Proto word = key.proto == parse::Proto::Udp ? parse::Proto::Udp : parse::Proto::Tcp;
    return {SvcId::Plain, word, key.remote_port};
}

std::string svc_text(const SvcId& id)
{
    if (id.kind != SvcId::Plain) return std::string(stats::service(id.proto, id.port));
    return cat(id.proto == parse::Proto::Udp ? "UDP" : "TCP", " ", id.port);
}

} // namespace

std::string svc_label(const stats::FlowKey& key)
{
    return svc_text(svc_id(key));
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

const char* unknown_program()
{
    return i18n::tr("unbekannt (zu kurz)", "unknown (too short)");
}

// (text, sum) rows by sum, largest first, equal sums by text; the first n.
// The texts are views until the kept rows are made.
std::vector<Row> top_by_sum(std::vector<std::pair<std::string_view, std::uint64_t>> items, std::size_t n)
{
    const std::size_t k = std::min(n, items.size());
    std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(k), items.end(),
                      [](const auto& a, const auto& b) {
                          return a.second != b.second ? a.second > b.second : a.first < b.first;
                      });
    std::vector<Row> rows;
    rows.reserve(k);
    for (std::size_t i = 0; i < k; ++i) rows.push_back({std::string(items[i].first), items[i].second, {}});
    return rows;
}

struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};
using SumByText = std::unordered_map<std::string_view, std::uint64_t, ViewHash, std::equal_to<>>;

std::vector<Row> top_by_sum(const SumByText& m, std::size_t n)
{
    return top_by_sum(std::vector<std::pair<std::string_view, std::uint64_t>>(m.begin(), m.end()), n);
}

} // namespace

// [SECTION] top lists

// Every address gets a small id the first time a flow names it, so what is
// asked of an address (its device name, its text, the inside test) is looked
// up once per address, not once per flow and part.
void Frame::AddressIds::reset(std::size_t most)
{
    std::size_t n = 64;
    while (n < 2 * most) n *= 2; // at most half full
    if (slots.size() != n)
        slots.assign(n, 0);
    else
        std::fill(slots.begin(), slots.end(), 0u);
    ips.clear();
}

std::pair<std::uint32_t, bool> Frame::AddressIds::id(const Ip& ip)
{
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = stats::IpFastHash()(ip) & mask;; at = (at + 1) & mask) {
        const std::uint32_t s = slots[at];
        if (s == 0) {
            slots[at] = static_cast<std::uint32_t>(ips.size()) + 1;
            ips.push_back(ip);
            return {s, true};
        }
        if (ips[s - 1] == ip) return {s - 1, false};
    }
}

FlowNotes flow_notes(const Frame& f)
{
    FlowNotes notes;
    notes.flows.reserve(f.stats.flows.size());
    auto& ids = f.address_ids();
    ids.reset(2 * f.stats.flows.size());
    std::vector<std::int8_t> inside; // by id: -1 not asked yet
    // Equal name texts share one id, wherever they are stored.
    std::unordered_map<std::string_view, std::uint32_t> name_ids;
    auto name_id = [&](std::string_view name) {
        const auto [it, fresh] = name_ids.try_emplace(name, static_cast<std::uint32_t>(notes.names.size()));
        if (fresh) notes.names.push_back(name);
        return it->second;
    };
    auto id_of = [&](const Ip& ip) {
        auto [id, fresh] = ids.id(ip);
        if (fresh) {
            id = static_cast<std::uint32_t>(notes.addresses.size());
            NoteAddress a;
            a.ip = ip;
            if (auto n = f.names.find(ip); n != f.names.end()) {
                a.name = std::string_view(n->second);
                a.name_id = name_id(*a.name);
            }
            notes.addresses.push_back(a);
            inside.push_back(-1);
        }
        return id;
    };
    for (const auto& [key, fl] : f.stats.flows) {
        FlowNote n;
        n.key = &key;
        n.flow = &fl;
        n.local_id = id_of(key.local);
        n.remote_id = id_of(key.remote);
        n.learned = f.stats.name_for(key.local, key.remote);
        if (n.learned) {
            n.known = n.learned;
            n.learned_id = n.known_id = name_id(*n.learned);
        } else {
            n.known = notes.addresses[n.remote_id].name;
            n.known_id = notes.addresses[n.remote_id].name_id;
        }
        auto& in = inside[n.remote_id];
        if (in < 0) in = f.inside(key.remote) ? 1 : 0;
        n.inside = in == 1;
        notes.flows.push_back(n);
    }
    return notes;
}

const std::string& FlowNotes::text(const Frame& f, std::uint32_t id) const
{
    auto& a = const_cast<NoteAddress&>(addresses[id]); // the text is made once, on first use
    if (!a.text) a.text = &f.ip_text(a.ip);
    return *a.text;
}

std::string_view FlowNotes::label(const Frame& f, std::uint32_t id) const
{
    if (addresses[id].name) return *addresses[id].name;
    return text(f, id);
}

TopLists top_lists(const Frame& f, bool only_named)
{
    return top_lists(f, flow_notes(f), only_named);
}

// One pass over the flows sums by identity (the known name or the remote
// address; the local address or the program's port; the service's ports),
// which needs no text. The texts are then made once per identity and the
// sums merged by text, and only the 10 kept peers get theirs: the result is
// that of summing by text flow by flow, a text's first identity being the
// one of its first flow.
TopLists top_lists(const Frame& f, const FlowNotes& notes, bool only_named)
{
    struct PeerSum {
        std::optional<std::string_view> name;
        Ip remote; // of the identity's first flow
        std::uint64_t sum = 0;
        bool merged = false; // summed into an earlier identity of the same text
    };
    constexpr std::size_t NONE = SIZE_MAX;
    const std::size_t na = notes.addresses.size();
    std::vector<PeerSum> by_peer; // in first-seen order, so ties keep the table's order
    by_peer.reserve(notes.flows.size());
    std::vector<std::size_t> peer_of_name(notes.names.size(), NONE); // by name id
    std::vector<std::size_t> peer_of_addr(na, NONE);                 // by address id
    std::vector<std::uint64_t> by_local(na);                         // by address id
    std::vector<std::uint32_t> locals; // the ids summed there, in first-seen order
    std::unordered_map<stats::PortKey, std::uint64_t, stats::PortKeyHash> by_port;
    std::unordered_map<SvcId, std::uint64_t, SvcIdHash> by_service;
    std::vector<bool> local_seen(na);
    for (const FlowNote& n : notes.flows) {
        const auto& key = *n.key;
        if (only_named && !n.known) continue;
        const std::uint64_t t = total(*n.flow);
        std::size_t at;
        if (n.known) {
            if (peer_of_name[n.known_id] == NONE) peer_of_name[n.known_id] = by_peer.size();
            at = peer_of_name[n.known_id];
        } else {
            if (peer_of_addr[n.remote_id] == NONE) peer_of_addr[n.remote_id] = by_peer.size();
            at = peer_of_addr[n.remote_id];
        }
        if (at == by_peer.size()) by_peer.push_back({n.known, key.remote, 0});
        by_peer[at].sum += t;
        if (f.network) {
            if (!local_seen[n.local_id]) {
                local_seen[n.local_id] = true;
                locals.push_back(n.local_id);
            }
            by_local[n.local_id] += t;
        } else {
            by_port[{key.proto, key.local_port}] += t;
        }
        by_service[svc_id(key)] += t;
    }
    // The address ids of the unnamed peers, to find a name that reads as one.
    std::unordered_map<Ip, std::size_t, stats::IpFastHash> peer_of_ip;
    if (!notes.names.empty())
        for (std::size_t id = 0; id < na; ++id)
            if (peer_of_addr[id] != NONE) peer_of_ip.emplace(notes.addresses[id].ip, peer_of_addr[id]);

    // A name that reads exactly as an address's text is the same peer text
    // as that address: one row, at the first of the two.
    for (std::size_t i = 0; i < by_peer.size(); ++i) {
        if (!by_peer[i].name || peer_of_ip.empty()) continue;
        const std::string_view name = *by_peer[i].name;
        if (name.empty() || name.size() > 45 || name.find_first_not_of("0123456789abcdef.:") != name.npos)
            continue;
        const auto ip = parse_ip(name);
        if (!ip || f.ip_text(*ip) != name) continue;
        const auto it = peer_of_ip.find(*ip);
        if (it == peer_of_ip.end()) continue;
        const std::size_t first = std::min(i, it->second), later = std::max(i, it->second);
        by_peer[first].sum += by_peer[later].sum;
        by_peer[later].merged = true;
    }
    std::vector<std::size_t> order;
    order.reserve(by_peer.size());
    for (std::size_t i = 0; i < by_peer.size(); ++i)
        if (!by_peer[i].merged) order.push_back(i);
    const std::size_t kept = std::min<std::size_t>(10, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      [&](std::size_t a, std::size_t b) {
                          return by_peer[a].sum != by_peer[b].sum ? by_peer[a].sum > by_peer[b].sum : a < b;
                      });
    std::vector<Row> peers;
    peers.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const PeerSum& p = by_peer[order[i]];
        peers.push_back({p.name ? std::string(*p.name) : f.ip_text(p.remote), p.sum, f.ip_text(p.remote)});
    }

    SumByText devices;
    for (const std::uint32_t id : locals) devices[notes.label(f, id)] += by_local[id];
    for (const auto& [port, sum] : by_port) {
        const auto it = f.stats.programs.find(port);
        devices[it != f.stats.programs.end() ? std::string_view(it->second) : unknown_program()] += sum;
    }
    std::vector<std::string> svc_texts; // the views below point into these
    svc_texts.reserve(by_service.size());
    SumByText services;
    for (const auto& [id, sum] : by_service) {
        svc_texts.push_back(svc_text(id));
        services[svc_texts.back()] += sum;
    }
    return {std::move(peers), top_by_sum(devices, 10), top_by_sum(services, 10)};
}

std::vector<Row> lookup_rows(const stats::Stats& s)
{
    std::vector<std::pair<std::string_view, std::uint64_t>> items;
    items.reserve(s.lookups.size());
    for (const auto& [name, count] : s.lookups) items.emplace_back(name, count);
    return top_by_sum(std::move(items), 20);
}

// [SECTION] derived data

namespace {

graph::Graph build_graph(const Frame& f, const FlowNotes& notes, bool only_named)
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
    // The notes hold the inside test and the learned name, so each flow goes
    // in as the callbacks would classify it, without calling them.
    graph::Builder b(ctx);
    using Remote = graph::Builder::Remote;
    for (const FlowNote& n : notes.flows) {
        const auto& key = *n.key;
        if (only_named && !n.known && !n.inside) continue;
        const Remote kind = ctx.is_router(key.remote) ? Remote::Router
                            : n.inside                ? Remote::Inside
                                                      : Remote::Peer;
        b.add_classified(key.local, key.remote, n.flow->bytes[0], n.flow->bytes[1], kind, n.learned,
                         {n.local_id, n.remote_id, n.learned_id});
    }
    return b.finish();
}

// The rows of the Sankey as ids: each source, service and destination text
// is made once (per address, program, service or name), not once per flow.
sankey::Sankey build_sankey(const Frame& f, const FlowNotes& notes, bool only_named)
{
    constexpr std::uint32_t NONE = UINT32_MAX;
    std::array<std::vector<std::string_view>, 3> texts;
    std::deque<std::string> made; // texts made here; the views point into them (a deque never moves them)
    std::vector<std::uint32_t> source_of(notes.addresses.size(), NONE), dest_of(notes.addresses.size(), NONE);
    std::unordered_map<stats::PortKey, std::uint32_t, stats::PortKeyHash> program_of;
    std::unordered_map<SvcId, std::uint32_t, SvcIdHash> service_of;
    std::vector<std::uint32_t> name_of(notes.names.size(), NONE); // by name id
    auto put = [&texts](std::size_t column, std::string_view text) {
        texts[column].push_back(text);
        return static_cast<std::uint32_t>(texts[column].size() - 1);
    };
    std::vector<sankey::IdRow> rows;
    rows.reserve(notes.flows.size());
    for (const FlowNote& n : notes.flows) {
        const auto& key = *n.key;
        const std::uint64_t t = total(*n.flow);
        if (t == 0 || multicast_or_broadcast(key.remote)) continue;
        if (only_named && !n.known) continue;
        sankey::IdRow r;
        r.bytes = t;
        if (f.network) {
            auto& id = source_of[n.local_id];
            if (id == NONE) id = put(0, notes.label(f, n.local_id));
            r.ids[0] = id;
        } else {
            const stats::PortKey port{key.proto, key.local_port};
            auto [it, fresh] = program_of.try_emplace(port, 0);
            if (fresh) {
                const auto p = f.stats.programs.find(port);
                it->second = put(0, p != f.stats.programs.end() ? std::string_view(p->second)
                                                                : std::string_view(unknown_program()));
            }
            r.ids[0] = it->second;
        }
        const SvcId svc = svc_id(key);
        auto [sit, sfresh] = service_of.try_emplace(svc, 0);
        if (sfresh) {
            made.push_back(svc_text(svc));
            sit->second = put(1, made.back());
        }
        r.ids[1] = sit->second;
        // The destination: the address label inside, else the learned name's
        // domain, else the address.
        if (!n.inside && n.learned) {
            auto& id = name_of[n.learned_id];
            if (id == NONE) id = put(2, f.domain_of(*n.learned));
            r.ids[2] = id;
        } else {
            auto& id = dest_of[n.remote_id];
            if (id == NONE)
                id = put(2, n.inside ? notes.label(f, n.remote_id)
                                     : std::string_view(notes.text(f, n.remote_id)));
            r.ids[2] = id;
        }
        rows.push_back(r);
    }
    return sankey::build_ids(texts, rows, 8, i18n::tr("andere", "other"));
}

// Everything the content derives from the frame's statistics, made anew.
void rebuild(const Frame& f, bool only_named, CaptureCache& c)
{
    f.drop_kept_texts_past_bound();
    const auto& s = f.stats;
    c.notes = flow_notes(f);
    std::vector<bool> remote(c.notes.addresses.size());
    c.peers = 0;
    for (const FlowNote& n : c.notes.flows)
        if (!remote[n.remote_id]) {
            remote[n.remote_id] = true;
            ++c.peers;
        }
    c.series.clear();
    c.series.reserve(s.history.size());
    for (const auto& h : s.history) c.series.push_back({h.second, h.in, h.out});
    c.graph = build_graph(f, c.notes, only_named);
    c.sankey = build_sankey(f, c.notes, only_named);
    c.top = top_lists(f, c.notes, only_named);
    c.lookups = lookup_rows(s);
    c.rows_kept = false;
}

// The kept data of the view, made anew when a frame's values differ from
// the ones it was made from.
CaptureCache& derived(const Frame& f, TrafficView& view)
{
    if (!view.frame_cache) view.frame_cache = std::make_unique<FrameCache>();
    CaptureCache& c = view.frame_cache->capture;
    const i18n::Lang lang = i18n::LANG.load();
    const bool same = f.generation != 0 && c.generation == f.generation && c.source == f.source &&
                      c.router_address == f.router_address && c.only_named == view.only_named &&
                      c.lang == lang && c.names == f.names;
    if (!same) {
        rebuild(f, view.only_named, c);
        c.generation = f.generation;
        c.source = f.source;
        c.router_address = f.router_address;
        c.only_named = view.only_named;
        c.lang = lang;
        if (c.names != f.names) c.names = f.names;
    }
    if (!c.rows_kept || c.rows_sort != view.flows_sort) {
        c.rows = flow_rows(f, c.notes, view.only_named, view.flows_sort);
        c.rows_sort = view.flows_sort;
        c.rows_kept = f.generation != 0;
    }
    return c;
}

} // namespace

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

void map_card(const Frame& f, TrafficView& view, const graph::Graph& g)
{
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

void sankey_card(const Frame& f, TrafficView& view, const sankey::Sankey& s)
{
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
    const CaptureCache& c = derived(f, view);
    const float W = ImGui::GetContentRegionAvail().x / d::zoom();
    const float gap = 12;

    // KPI row.
    const auto [rin, rout] = s.recent_rate(s.last_ts);
    const float kw = std::max((W - 36) / 4, 150.0f);
    const char* now = i18n::tr("jetzt", "now");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(d::pt(gap), ImGui::GetStyle().ItemSpacing.y));
    kpi(i18n::tr("Empfangen", "Received"), stats::bytes(s.bytes_in), cat(now, " ", rate(rin)), kw);
    ImGui::SameLine();
    kpi(i18n::tr("Gesendet", "Sent"), stats::bytes(s.bytes_out), cat(now, " ", rate(rout)), kw);
    ImGui::SameLine();
    kpi(i18n::tr("Verbindungen", "Connections"), std::to_string(s.flows.size()), std::nullopt, kw);
    ImGui::SameLine();
    kpi(i18n::tr("Gegenstellen", "Peers"), std::to_string(c.peers),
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

    // Data-rate chart, full width also while it shows only its placeholder line.
    d::card(i18n::tr("Datenrate", "Data rate"), [&] {
        d::set_content_width(ImGui::GetContentRegionAvail().x / d::zoom());
        rate_lines_ex(c.series, std::nullopt, 220, false);
    });
    d::space(gap);

    map_card(f, view, c.graph);
    d::space(gap);
    sankey_card(f, view, c.sankey);
    d::space(gap);

    // Top lists.
    const float cw = (W - 2 * gap) / 3;
    const char* titles[3] = {i18n::tr("Gegenstellen nach Datenmenge", "Peers by data volume"),
                             f.network ? i18n::tr("Geräte nach Datenmenge", "Devices by data volume")
                                       : i18n::tr("Programme nach Datenmenge", "Programs by data volume"),
                             i18n::tr("Dienste nach Datenmenge", "Services by data volume")};
    const std::vector<Row>* lists[3] = {&c.top.peers, &c.top.devices, &c.top.services};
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
    flows_table(f, view, W - dw - gap, c.rows);
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginGroup();
    d::card(i18n::tr("Abgefragte Namen (DNS)", "Names looked up (DNS)"), [&] {
        d::set_content_width(dw - 30);
        d::bars_fmt(
            c.lookups, i18n::tr("Noch keine DNS-Abfragen gesehen.", "No DNS lookups seen yet."),
            [](std::uint64_t v) { return std::to_string(v); }, [](std::uint64_t v) { return cat(v, "×"); });
    });
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

} // namespace traffic::ui
