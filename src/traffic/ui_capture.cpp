// The capture content of the traffic tab: KPI tiles, the data-rate chart, the
// connection map, the Sankey view, three top-ten lists, the connections table
// and the looked-up names, drawn from the frame's copy of the statistics (no
// lock is held here). What they derive from the flows (peer count, graph,
// Sankey, top lists, rows) is kept in the view's CaptureCache and made anew
// only when the copy or a choice it depends on changed.
//
// [SECTION] helpers
// [SECTION] flow notes
// [SECTION] top lists
// [SECTION] derived data
// [SECTION] content
#include "base/i18n.h"
#include "kit/dashboard_ui.h"
#include "kit/style_ui.h"
#include "scanner/vendor.h"
#include "traffic/graph.h"
#include "traffic/graph_ui.h"
#include "traffic/sankey.h"
#include "traffic/sankey_ui.h"
#include "traffic/ui.h"
#include "traffic/ui_kpi.h"

#include <imgui.h>

#include <algorithm>

namespace traffic::ui {

namespace d = dashboard_ui;

// [SECTION] helpers

bool Frame::inside(const Ip& ip) const
{
    if (stats.lan) return stats.lan->contains(ip);
    return graph::same_net(ip, stats.local);
}

bool Frame::is_router(const Ip& ip) const
{
    if (!router_ips.empty()) return std::find(router_ips.begin(), router_ips.end(), ip) != router_ips.end();
    return stats.lan && stats.lan->excluded.count(ip) != 0;
}

bool Frame::router_local(const Ip& ip) const
{
    return is_router(ip) || (stats.lan && !stats.lan->contains(ip));
}

namespace {

// What a flow's service text depends on: the remote port's service, else the
// local port's, else the protocol's name and the remote port; a protocol
// without ports (ICMP, ...) by its name alone. Flows of one identity share
// one text, so the text is made once per identity.
struct SvcId {
    enum Kind : std::uint8_t { Remote, Local, Plain } kind = Plain;
    parse::Proto proto;
    std::uint16_t port = 0;
    bool operator==(const SvcId&) const = default;
};

SvcId svc_id(const stats::FlowKey& key)
{
    if (key.proto.kind == parse::Proto::Other) return {SvcId::Plain, key.proto, 0};
    if (!stats::service(key.proto, key.remote_port).empty())
        return {SvcId::Remote, key.proto, key.remote_port};
    if (!stats::service(key.proto, key.local_port).empty()) return {SvcId::Local, key.proto, key.local_port};
    return {SvcId::Plain, key.proto, key.remote_port};
}

std::string svc_text(const SvcId& id)
{
    if (id.kind != SvcId::Plain) return std::string(stats::service(id.proto, id.port));
    if (id.proto.kind == parse::Proto::Other) return std::string(stats::proto_name(id.proto));
    return cat(stats::proto_name(id.proto), " ", id.port);
}

} // namespace

std::string svc_label(const stats::FlowKey& key)
{
    return svc_text(svc_id(key));
}

std::vector<Sample> series_until(const std::deque<stats::Second>& history, double now)
{
    std::vector<Sample> out;
    // The last whole second: the current one is still being counted, and a
    // 0 for it would dip the line at every turn of the second during a run.
    const std::uint64_t clock = now >= 1 ? static_cast<std::uint64_t>(now) - 1 : 0;
    const std::uint64_t last = history.empty() ? 0 : history.back().second;
    const std::uint64_t quiet =
        history.empty() || clock <= last ? 0 : std::min<std::uint64_t>(clock - last, stats::MAX_HISTORY);
    // Only the newest MAX_HISTORY seconds in all: the quiet ones push the oldest out.
    const std::size_t keep =
        static_cast<std::size_t>(std::min<std::uint64_t>(history.size(), stats::MAX_HISTORY - quiet));
    out.reserve(keep + quiet);
    for (auto it = history.end() - static_cast<std::ptrdiff_t>(keep); it != history.end(); ++it)
        out.push_back({it->second, it->in, it->out});
    for (std::uint64_t t = clock - quiet + 1; t <= clock && quiet > 0; ++t) out.push_back({t, 0, 0});
    return out;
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

} // namespace

// [SECTION] flow notes

namespace {

// What a flow's service text is made from, as one number: whether it is the
// protocol's name and port (else a service's name), the UDP column, and the
// port; for a protocol without ports its number. Equal codes give equal texts.
std::uint32_t svc_code(const SvcId& id)
{
    if (id.proto.kind == parse::Proto::Other) return (1u << 18) | id.proto.number;
    return (id.kind == SvcId::Plain ? 1u << 17 : 0u) | (id.proto == parse::Proto::Udp ? 1u << 16 : 0u) |
           id.port;
}

// The service id of a flow: found by its code after the first flow of that
// code; a new code's text is made once and shares the id of an equal text
// (two ports of one service).
std::uint32_t service_id(FlowNotes& notes, const stats::FlowKey& key)
{
    const SvcId svc = svc_id(key);
    const auto [at, fresh] = notes.service_codes.id(svc_code(svc));
    if (!fresh) return notes.code_service[at];
    std::uint32_t id;
    if (svc.kind == SvcId::Plain) {
        // "UDP 53", "TCP 0", "ICMP": never the text of a service's name, nor of another code.
        id = static_cast<std::uint32_t>(notes.services.size());
        notes.services.push_back(svc_text(svc));
    } else {
        const std::string_view name = stats::service(svc.proto, svc.port); // a literal: the view stays valid
        const auto it = std::find_if(notes.named_services.begin(), notes.named_services.end(),
                                     [&](const auto& e) { return e.first == name; });
        if (it != notes.named_services.end()) {
            id = it->second;
        } else {
            id = static_cast<std::uint32_t>(notes.services.size());
            notes.services.emplace_back(name);
            notes.named_services.emplace_back(name, id);
        }
    }
    notes.code_service.push_back(id);
    return id;
}

// The program id of one of this computer's flows, by (protocol, local port).
std::uint32_t program_id(FlowNotes& notes, const Frame& f, const stats::FlowKey& key)
{
    const stats::PortKey port{key.proto, key.local_port};
    const auto [at, fresh] = notes.program_ports.id(port);
    if (!fresh) return notes.port_program[at];
    const auto p = f.stats.programs.find(port);
    const std::string_view text =
        p != f.stats.programs.end() ? std::string_view(p->second) : std::string_view(unknown_program());
    const std::uint32_t id = notes.program_ids.id(text).first;
    notes.port_program.push_back(id);
    return id;
}

// The learned name of a flow (Stats::name_for) with its entry in the name
// table, so a name met before is known by its number.
std::optional<std::pair<std::string_view, std::uint32_t>> learned_entry(const stats::Stats& s,
                                                                        const stats::FlowKey& key)
{
    if (s.lan) {
        const auto it = s.pair_names.find({key.local, key.remote});
        if (it == s.pair_names.end()) return std::nullopt;
        return std::pair<std::string_view, std::uint32_t>(it->second, s.pair_names.entry_of(it));
    }
    const auto it = s.names.find(key.remote);
    if (it == s.names.end()) return std::nullopt;
    return std::pair<std::string_view, std::uint32_t>(it->second, s.names.entry_of(it));
}

} // namespace

// Every address gets a small id the first time a flow names it, so what is
// asked of an address (its device name, its text, the inside test) is looked
// up once per address, not once per flow and part; likewise the services,
// programs and names get small ids, so the passes after this one sum and
// group by index. Equal name texts share one id, wherever they are stored;
// a learned name's text is hashed only for its entry's first flow.
void flow_notes(const Frame& f, FlowNotes& notes)
{
    const auto& s = f.stats;
    const std::size_t nf = s.flows.size();
    notes.flows.clear();
    notes.flows.reserve(nf);
    notes.addresses.clear();
    notes.services.clear();
    notes.named_services.clear();
    notes.code_service.clear();
    notes.port_program.clear();
    notes.name_ids.clear(nf / 2);
    notes.service_codes.clear(64);
    notes.program_ports.clear(f.network ? 0 : nf);
    notes.program_ids.clear(f.network ? 0 : 64);
    const std::size_t entries = (s.lan ? s.pair_names.capacity() : s.names.capacity()) + 1;
    notes.entry_names.assign(entries, 0);
    notes.address_ids.clear(nf + nf / 4);
    auto name_id = [&](std::string_view name) { return notes.name_ids.id(name).first; };
    auto id_of = [&](const Ip& ip) {
        const auto [id, fresh] = notes.address_ids.id(ip);
        if (fresh) {
            NoteAddress& a = notes.addresses.emplace_back();
            a.ip = ip;
            if (auto n = f.names.find(ip); n != f.names.end()) a.name_id = name_id(n->second);
        }
        return id;
    };
    for (const auto& [key, fl] : s.flows) {
        FlowNote n;
        n.key = &key;
        n.flow = &fl;
        n.local_id = id_of(key.local);
        n.remote_id = id_of(key.remote);
        if (const auto learned = learned_entry(s, key)) {
            auto& at = notes.entry_names[learned->second];
            if (at == 0) at = name_id(learned->first) + 1;
            n.learned_id = n.known_id = at - 1;
        } else {
            n.known_id = notes.addresses[n.remote_id].name_id;
        }
        auto& in = notes.addresses[n.remote_id].inside;
        if (in < 0) in = f.inside(key.remote) ? 1 : 0;
        n.inside = in == 1;
        n.service_id = service_id(notes, key);
        if (!f.network) n.program_id = program_id(notes, f, key);
        notes.flows.push_back(n);
    }
}

FlowNotes flow_notes(const Frame& f)
{
    FlowNotes notes;
    flow_notes(f, notes);
    return notes;
}

// Made here rather than kept by the frame: an IPv4 text is short enough
// to need no allocation, and cheaper to write than to look up.
const std::string& FlowNotes::text(std::uint32_t id) const
{
    const NoteAddress& a = addresses[id];
    if (a.text.empty()) a.text = a.ip.text();
    return a.text;
}

std::string_view FlowNotes::label(std::uint32_t id) const
{
    if (addresses[id].name_id != FlowNote::NONE) return names()[addresses[id].name_id];
    return text(id);
}

// [SECTION] top lists

TopLists top_lists(const Frame& f, bool only_named)
{
    return top_lists(f, flow_notes(f), only_named);
}

namespace {

// The id of the address whose text `name` reads as exactly, when a flow
// named that address: such a name is the same text as that address's.
std::optional<std::uint32_t> address_named(const FlowNotes& notes, std::string_view name)
{
    const auto ip = graph::address_named(name);
    if (!ip) return std::nullopt;
    return notes.address_ids.find(*ip);
}

// (text, sum) rows by sum, largest first, equal sums by text; the first n.
// `text` gives an item's text, asked for only where sums tie and for the
// kept rows.
template <class Text>
std::vector<Row> top_by_sum(std::vector<std::pair<std::uint32_t, std::uint64_t>>& items, std::size_t n,
                            const Text& text)
{
    const std::size_t k = std::min(n, items.size());
    std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(k), items.end(),
                      [&](const auto& a, const auto& b) {
                          return a.second != b.second ? a.second > b.second : text(a.first) < text(b.first);
                      });
    std::vector<Row> rows;
    rows.reserve(k);
    for (std::size_t i = 0; i < k; ++i)
        rows.push_back({std::string(text(items[i].first)), items[i].second, {}});
    return rows;
}

} // namespace

// One pass over the flows sums by id (the known name or the remote address;
// the local address or the program; the service), which needs no text. Ids
// of names, programs and services stand for their texts; an address's text
// is its own, so only a name that reads exactly as an address's text joins
// two ids. Only the kept rows get their texts: the result is that of summing
// by text flow by flow, a text's first id being the one of its first flow.
TopLists top_lists(const Frame& f, const FlowNotes& notes, bool only_named)
{
    struct PeerSum {
        std::optional<std::string_view> name;
        Ip remote; // of the identity's first flow
        std::uint64_t sum = 0;
        bool merged = false; // summed into an earlier identity of the same text
    };
    constexpr std::uint32_t NONE = UINT32_MAX;
    const std::size_t na = notes.addresses.size();
    const auto& names = notes.names();
    std::vector<PeerSum> by_peer; // in first-seen order, so ties keep the table's order
    by_peer.reserve(std::min<std::size_t>(notes.flows.size(), na + names.size()));
    std::vector<std::uint32_t> peer_of_name(names.size(), NONE); // by name id
    std::vector<std::uint32_t> peer_of_addr(na, NONE);           // by address id
    // Devices: by address id, or programs by program id.
    std::vector<std::uint64_t> by_device(f.network ? na : notes.program_count());
    std::vector<bool> device_seen(by_device.size());
    std::vector<std::uint64_t> by_service(notes.services.size());
    std::vector<bool> service_seen(by_service.size());
    for (const FlowNote& n : notes.flows) {
        if (only_named && !n.named()) continue;
        const std::uint64_t t = total(*n.flow);
        std::uint32_t& at = n.named() ? peer_of_name[n.known_id] : peer_of_addr[n.remote_id];
        if (at == NONE) {
            at = static_cast<std::uint32_t>(by_peer.size());
            by_peer.push_back({notes.known(n), n.key->remote, 0});
        }
        by_peer[at].sum += t;
        const std::uint32_t dev = f.network ? n.local_id : n.program_id;
        device_seen[dev] = true;
        by_device[dev] += t;
        service_seen[n.service_id] = true;
        by_service[n.service_id] += t;
    }

    // A name that reads exactly as an address's text is the same peer text
    // as that address: one row, at the first of the two.
    for (std::size_t i = 0; i < by_peer.size(); ++i) {
        if (!by_peer[i].name) continue;
        const auto id = address_named(notes, *by_peer[i].name);
        if (!id || peer_of_addr[*id] == NONE) continue;
        const std::size_t first = std::min<std::size_t>(i, peer_of_addr[*id]),
                          later = std::max<std::size_t>(i, peer_of_addr[*id]);
        by_peer[first].sum += by_peer[later].sum;
        by_peer[later].merged = true;
    }
    std::vector<std::uint32_t> order;
    order.reserve(by_peer.size());
    for (std::uint32_t i = 0; i < by_peer.size(); ++i)
        if (!by_peer[i].merged) order.push_back(i);
    const std::size_t kept = std::min<std::size_t>(10, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      [&](std::uint32_t a, std::uint32_t b) {
                          return by_peer[a].sum != by_peer[b].sum ? by_peer[a].sum > by_peer[b].sum : a < b;
                      });
    std::vector<Row> peers;
    peers.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const PeerSum& p = by_peer[order[i]];
        peers.push_back({p.name ? std::string(*p.name) : f.ip_text(p.remote), p.sum, f.ip_text(p.remote)});
    }

    std::vector<std::pair<std::uint32_t, std::uint64_t>> items;
    std::vector<Row> devices;
    if (f.network) {
        // A device's label is its name (one id per text) or its address's
        // text (its own); a name reading as an unnamed device's address
        // joins that device.
        std::vector<std::uint32_t> item_of_name(names.size(), NONE);
        std::vector<std::uint32_t> item_of_addr(na, NONE);
        for (std::uint32_t id = 0; id < na; ++id) {
            if (!device_seen[id]) continue;
            const NoteAddress& a = notes.addresses[id];
            std::uint32_t& at = a.name_id != NONE ? item_of_name[a.name_id] : item_of_addr[id];
            if (at == NONE) {
                at = static_cast<std::uint32_t>(items.size());
                items.emplace_back(id, 0);
            }
            items[at].second += by_device[id];
        }
        for (std::uint32_t& at : item_of_name) {
            if (at == NONE) continue;
            const auto id = address_named(notes, notes.label(items[at].first));
            if (!id || item_of_addr[*id] == NONE) continue;
            items[item_of_addr[*id]].second += items[at].second;
            items[at].second = 0;
            items[at].first = NONE; // merged
        }
        std::erase_if(items, [](const auto& e) { return e.first == NONE; });
        devices = top_by_sum(items, 10, [&](std::uint32_t id) { return notes.label(id); });
    } else {
        for (std::uint32_t id = 0; id < by_device.size(); ++id)
            if (device_seen[id]) items.emplace_back(id, by_device[id]);
        devices = top_by_sum(items, 10, [&](std::uint32_t id) { return notes.program(id); });
    }
    items.clear();
    for (std::uint32_t id = 0; id < by_service.size(); ++id)
        if (service_seen[id]) items.emplace_back(id, by_service[id]);
    auto services =
        top_by_sum(items, 10, [&](std::uint32_t id) { return std::string_view(notes.services[id]); });
    return {std::move(peers), std::move(devices), std::move(services)};
}

std::vector<Row> lookup_rows(const stats::Stats& s)
{
    std::vector<std::string_view> names;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> items;
    names.reserve(s.lookups.size());
    items.reserve(s.lookups.size());
    for (const auto& [name, count] : s.lookups) {
        items.emplace_back(static_cast<std::uint32_t>(names.size()), count);
        names.emplace_back(name);
    }
    return top_by_sum(items, 20, [&](std::uint32_t i) { return names[i]; });
}

// [SECTION] derived data

namespace {

graph::Graph build_graph(const Frame& f, const FlowNotes& notes, bool only_named)
{
    graph::BuildCtx ctx;
    ctx.is_inside = [&](const Ip& ip) { return f.inside(ip); };
    ctx.is_router = [&](const Ip& ip) { return f.is_router(ip); };
    ctx.is_router_local = [&](const Ip& ip) { return f.router_local(ip); };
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
    // Whether an address is the router's, asked once per address id.
    std::vector<std::int8_t> router(notes.addresses.size(), -1), router_local(notes.addresses.size(), -1);
    auto once = [](std::int8_t& at, auto&& test) {
        if (at < 0) at = test() ? 1 : 0;
        return at == 1;
    };
    for (const FlowNote& n : notes.flows) {
        const auto& key = *n.key;
        if (only_named && !n.named() && !n.inside) continue;
        const bool to_router = once(router[n.remote_id], [&] { return f.is_router(key.remote); });
        const Remote kind = to_router ? Remote::Router : n.inside ? Remote::Inside : Remote::Peer;
        const graph::Builder::Keys keys{n.local_id, n.remote_id, n.learned_id};
        if (once(router_local[n.local_id], [&] { return f.router_local(key.local); }))
            b.add_from_router(key.remote, n.flow->bytes[0], n.flow->bytes[1], kind, notes.learned(n), keys);
        else
            b.add_classified(key.local, key.remote, n.flow->bytes[0], n.flow->bytes[1], kind,
                             notes.learned(n), keys);
    }
    return b.finish();
}

// The rows of the Sankey as ids: each source, service and destination text
// is made once (per address, program, service or name), not once per flow.
sankey::Sankey build_sankey(const Frame& f, const FlowNotes& notes, bool only_named)
{
    constexpr std::uint32_t NONE = UINT32_MAX;
    std::array<std::vector<std::string_view>, 3> texts;
    const std::size_t na = notes.addresses.size();
    std::vector<std::uint32_t> source_of(f.network ? na : notes.program_count(),
                                         NONE); // by address or program id
    std::vector<std::uint32_t> dest_of(na, NONE);
    std::vector<std::uint32_t> service_of(notes.services.size(), NONE); // by service id
    std::vector<std::uint32_t> name_of(notes.names().size(), NONE);     // by name id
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
        if (only_named && !n.named()) continue;
        sankey::IdRow r;
        r.bytes = t;
        auto& source = source_of[f.network ? n.local_id : n.program_id];
        if (source == NONE)
            source = put(0, f.network ? notes.label(n.local_id) : notes.program(n.program_id));
        r.ids[0] = source;
        auto& service = service_of[n.service_id];
        if (service == NONE) service = put(1, notes.services[n.service_id]);
        r.ids[1] = service;
        // The destination: the address label inside, else the learned name's
        // domain, else the address.
        if (!n.inside && n.learned_id != FlowNote::NONE) {
            auto& id = name_of[n.learned_id];
            if (id == NONE) id = put(2, f.domain_of(notes.names()[n.learned_id]));
            r.ids[2] = id;
        } else {
            auto& id = dest_of[n.remote_id];
            if (id == NONE)
                id = put(2, n.inside ? notes.label(n.remote_id) : std::string_view(notes.text(n.remote_id)));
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
    flow_notes(f, c.notes);
    std::vector<bool> remote(c.notes.addresses.size());
    c.peers = 0;
    for (const FlowNote& n : c.notes.flows)
        if (!remote[n.remote_id]) {
            remote[n.remote_id] = true;
            ++c.peers;
        }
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
                      c.router_address == f.router_address && c.router_ips == f.router_ips &&
                      c.only_named == view.only_named && c.lang == lang && c.names == f.names;
    if (!same) {
        rebuild(f, view.only_named, c);
        c.generation = f.generation;
        c.source = f.source;
        c.router_address = f.router_address;
        c.router_ips = f.router_ips;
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
    topo.device_switch = graph_ui::switch_devices(g, topo.switches);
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

// The width in points a card needs for its title on one line: the title at
// 14 points bold and the card's margins.
float card_title_w(const char* title)
{
    return d::text_size(d::font(14.0f, true), title).x / d::zoom() + 30.0f;
}

// The width of each of n cards on a row of width W with `gap` between them:
// as many on a row (three at most) as leave each the `need` of its title,
// so that no card is wider than its share and runs off the window.
float cards_in_row_w(float W, float gap, float need)
{
    for (int n = 3; n > 1; --n) {
        const float w = (W - static_cast<float>(n - 1) * gap) / static_cast<float>(n);
        if (w >= need) return w;
    }
    return W;
}

} // namespace

void capture_content(const Frame& f, TrafficView& view)
{
    const auto& s = f.stats;
    const CaptureCache& c = derived(f, view);
    const float W = ImGui::GetContentRegionAvail().x / d::zoom();
    const float gap = 12;

    // KPI row: the rates of the seconds up to the clock, so silence reads 0.
    const auto [rin, rout] = s.recent_rate(f.now);
    const float kw = std::max((W - 36) / 4, 150.0f);
    const char* now = i18n::tr("jetzt", "now");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(d::pt(gap), ImGui::GetStyle().ItemSpacing.y));
    kpi(i18n::tr("Empfangen", "Received"), stats::bytes(s.bytes_in), cat(now, " ", rate(rin)), kw);
    d::wrap_next(d::pt(kw)); // a tile that does not fit starts the next row
    kpi(i18n::tr("Gesendet", "Sent"), stats::bytes(s.bytes_out), cat(now, " ", rate(rout)), kw);
    d::wrap_next(d::pt(kw));
    kpi(i18n::tr("Verbindungen", "Connections"), std::to_string(s.flows.size()), std::nullopt, kw);
    d::wrap_next(d::pt(kw));
    kpi(i18n::tr("Gegenstellen", "Peers"), std::to_string(c.peers), lookups_text(s.lookups.size()), kw);
    ImGui::PopStyleVar();
    if (s.dropped > 0) {
        d::space(6);
        ImGui::PushTextWrapPos(0);
        d::label(dropped_text(s.dropped), 12, style_ui::ERROR_RED);
        ImGui::PopTextWrapPos();
    }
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
        rate_lines_ex(series_until(s.history, f.now), std::nullopt, 220, false);
    });
    d::space(gap);

    map_card(f, view, c.graph);
    d::space(gap);
    sankey_card(f, view, c.sankey);
    d::space(gap);

    // Top lists, three in a row when their titles fit, else fewer.
    const char* titles[3] = {i18n::tr("Gegenstellen nach Datenmenge", "Peers by data volume"),
                             f.network ? i18n::tr("Geräte nach Datenmenge", "Devices by data volume")
                                       : i18n::tr("Programme nach Datenmenge", "Programs by data volume"),
                             i18n::tr("Dienste nach Datenmenge", "Services by data volume")};
    const std::vector<Row>* lists[3] = {&c.top.peers, &c.top.devices, &c.top.services};
    float need = 0;
    for (const char* t : titles) need = std::max(need, card_title_w(t));
    const float cw = cards_in_row_w(W, gap, need);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(d::pt(gap), ImGui::GetStyle().ItemSpacing.y));
    for (int i = 0; i < 3; ++i) {
        if (i) d::wrap_next(d::pt(cw));
        ImGui::BeginGroup();
        d::card(titles[i], [&] {
            d::set_content_width(cw - 30);
            d::bars_fmt(*lists[i], "", bytes_text, bytes_text);
        });
        ImGui::EndGroup();
    }
    ImGui::PopStyleVar();
    d::space(gap);

    // Connections table and looked-up names. The names card is at least as
    // wide as its title and its empty line; when that leaves the table less
    // than half the width or too little for its columns (large text, narrow
    // window), the card takes a row of its own below the table.
    const char* names_title = i18n::tr("Abgefragte Namen (DNS)", "Names looked up (DNS)");
    const char* names_empty = i18n::tr("Noch keine DNS-Abfragen gesehen.", "No DNS lookups seen yet.");
    const float names_need =
        std::max(card_title_w(names_title), ImGui::CalcTextSize(names_empty).x / d::zoom() + 30.0f);
    const float beside_w = names_card_width(W, gap, names_need, flows_shared_least(f.source, view.flows_sort),
                                            (2 * ImGui::GetStyle().CellPadding.x + 1) / d::zoom());
    const bool beside = beside_w > 0;
    const float dw = beside ? beside_w : W;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(d::pt(gap), ImGui::GetStyle().ItemSpacing.y));
    ImGui::BeginGroup();
    flows_table(f, view, beside ? W - dw - gap : W, c.rows);
    ImGui::EndGroup();
    if (beside)
        ImGui::SameLine();
    else
        d::space(gap);
    ImGui::BeginGroup();
    d::card(names_title, [&] {
        d::set_content_width(dw - 30);
        d::bars_fmt(
            c.lookups, names_empty, [](std::uint64_t v) { return std::to_string(v); },
            [](std::uint64_t v) { return cat(v, "×"); });
    });
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

} // namespace traffic::ui
