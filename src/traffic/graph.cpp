#include "traffic/graph.h"

#include "base/i18n.h"

#include <algorithm>
#include <unordered_map>

namespace traffic::graph {

namespace {

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::size_t mix(std::size_t a, std::size_t b)
{
    return (a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2)));
}

struct IpPairHash {
    std::size_t operator()(const std::pair<Ip, Ip>& p) const noexcept
    {
        return mix(daily::IpHash()(p.first), daily::IpHash()(p.second));
    }
};

struct IpIndexHash {
    std::size_t operator()(const std::pair<Ip, std::size_t>& p) const noexcept
    {
        return mix(daily::IpHash()(p.first), p.second);
    }
};

bool key_less(const Ip& a, const Ip& b)
{
    return ip_key(a) < ip_key(b);
}

std::string group_label(std::size_t n)
{
    return "+" + std::to_string(n) + " " + i18n::tr("weitere", "more");
}

} // namespace

std::pair<std::uint8_t, u128> ip_key(const Ip& ip)
{
    u128 v = 0;
    const std::size_t len = ip.v6 ? 16 : 4;
    for (std::size_t i = 0; i < len; ++i) v = (v << 8) | ip.bytes[i];
    return {static_cast<std::uint8_t>(ip.v6 ? 6 : 4), v};
}

std::optional<std::uint32_t> directed_broadcast(std::uint32_t net, std::uint32_t mask)
{
    if ((~mask) < 3u) return std::nullopt; // /31 and /32: every address is a host
    return (net & mask) | ~mask;
}

bool is_broadcast(const Ip& remote, std::span<const std::uint32_t> broadcasts)
{
    if (remote.v6) return remote.bytes[0] == 0xFF; // ff00::/8 multicast
    const std::uint32_t a = (std::uint32_t{remote.bytes[0]} << 24) | (std::uint32_t{remote.bytes[1]} << 16) |
                            (std::uint32_t{remote.bytes[2]} << 8) | remote.bytes[3];
    if ((a >> 28) == 0xE) return true; // 224.0.0.0/4
    if (a == 0xFFFFFFFFu) return true;
    return std::find(broadcasts.begin(), broadcasts.end(), a) != broadcasts.end();
}

// [SECTION] build

struct Builder::Acc {
    std::unordered_map<Ip, std::pair<std::uint64_t, std::uint64_t>, daily::IpHash> devices;
    std::unordered_map<Ip, std::uint64_t, daily::IpHash> router;
    std::unordered_map<std::pair<Ip, Ip>, std::uint64_t, IpPairHash> pairs;
    // Peers by name: one id per distinct name, so the per-flow maps key on ids.
    std::unordered_map<std::string, std::size_t> peer_id;
    std::vector<std::string> peer_name;
    std::vector<std::uint64_t> peer_bytes;
    std::unordered_map<std::pair<Ip, std::size_t>, std::uint64_t, IpIndexHash> device_peer;
};

Builder::Builder(const BuildCtx& ctx) : ctx_(ctx), acc_(std::make_unique<Acc>())
{
}
Builder::~Builder() = default;

void Builder::add(const Ip& local, const Ip& remote, std::uint64_t in, std::uint64_t out)
{
    if (is_broadcast(remote, ctx_.broadcasts)) return;
    Acc& a = *acc_;
    const std::uint64_t t = sat_add(in, out);
    auto& d = a.devices[local];
    d.first = sat_add(d.first, in);
    d.second = sat_add(d.second, out);
    if (ctx_.is_router && ctx_.is_router(remote)) {
        auto& r = a.router[local];
        r = sat_add(r, t);
        return;
    }
    if (ctx_.is_inside && ctx_.is_inside(remote)) {
        auto& o = a.devices[remote]; // what the local side sent, the remote side received
        o.first = sat_add(o.first, out);
        o.second = sat_add(o.second, in);
        const auto key = key_less(remote, local) ? std::pair(remote, local) : std::pair(local, remote);
        auto& p = a.pairs[key];
        p = sat_add(p, t);
        return;
    }
    std::optional<std::string> name;
    if (ctx_.peer_name) name = ctx_.peer_name(local, remote);
    if (!name) name = remote.text();
    auto [it, fresh] = a.peer_id.try_emplace(*name, a.peer_name.size());
    if (fresh) {
        a.peer_name.push_back(*name);
        a.peer_bytes.push_back(0);
    }
    a.peer_bytes[it->second] = sat_add(a.peer_bytes[it->second], t);
    auto& dp = a.device_peer[{local, it->second}];
    dp = sat_add(dp, t);
}

Graph Builder::finish()
{
    Acc& a = *acc_;
    Graph g;

    // Devices: the largest kept, then ordered by address.
    std::vector<std::pair<Ip, std::pair<std::uint64_t, std::uint64_t>>> devs(a.devices.begin(),
                                                                             a.devices.end());
    std::sort(devs.begin(), devs.end(), [](const auto& x, const auto& y) {
        const std::uint64_t tx = sat_add(x.second.first, x.second.second),
                            ty = sat_add(y.second.first, y.second.second);
        if (tx != ty) return tx > ty;
        return key_less(x.first, y.first);
    });
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(ctx_.max_devices, devs.size()));
    std::sort(devs.begin(), devs.begin() + static_cast<std::ptrdiff_t>(kept),
              [](const auto& x, const auto& y) { return key_less(x.first, y.first); });
    std::unordered_map<Ip, std::size_t, daily::IpHash> node_of;
    node_of.reserve(devs.size());
    g.devices.reserve(kept + 1);
    for (std::size_t i = 0; i < kept; ++i) {
        const auto& [ip, bytes] = devs[i];
        Device d;
        d.label = ctx_.label ? ctx_.label(ip) : ip.text();
        d.bytes_in = bytes.first;
        d.bytes_out = bytes.second;
        d.own = ctx_.is_own && ctx_.is_own(ip);
        d.ip = ip;
        g.devices.push_back(std::move(d));
        node_of.emplace(ip, i);
    }
    if (devs.size() > kept) {
        Device grp;
        grp.count = devs.size() - kept;
        grp.label = group_label(devs.size() - kept);
        for (std::size_t i = kept; i < devs.size(); ++i) {
            grp.bytes_in = sat_add(grp.bytes_in, devs[i].second.first);
            grp.bytes_out = sat_add(grp.bytes_out, devs[i].second.second);
            node_of.emplace(devs[i].first, kept);
        }
        g.devices.push_back(std::move(grp));
    }

    // Peers: the largest kept, ties by name.
    std::vector<std::size_t> order(a.peer_name.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        if (a.peer_bytes[x] != a.peer_bytes[y]) return a.peer_bytes[x] > a.peer_bytes[y];
        return a.peer_name[x] < a.peer_name[y];
    });
    const std::size_t kept_peers =
        static_cast<std::size_t>(std::min<std::uint64_t>(ctx_.max_peers, order.size()));
    std::vector<std::size_t> peer_node(order.size());
    for (std::size_t i = 0; i < kept_peers; ++i) {
        g.peers.push_back({a.peer_name[order[i]], a.peer_bytes[order[i]], false});
        peer_node[order[i]] = i;
    }
    if (order.size() > kept_peers) {
        Peer other{i18n::tr("andere", "other"), 0, true};
        for (std::size_t i = kept_peers; i < order.size(); ++i) {
            other.bytes = sat_add(other.bytes, a.peer_bytes[order[i]]);
            peer_node[order[i]] = kept_peers;
        }
        g.peers.push_back(std::move(other));
    }

    // Edges, summed per node pair.
    for (const auto& [key, bytes] : a.device_peer) {
        auto& e = g.device_peer[{node_of.at(key.first), peer_node[key.second]}];
        e = sat_add(e, bytes);
    }
    for (const auto& [key, bytes] : a.pairs) {
        const std::size_t i = node_of.at(key.first), j = node_of.at(key.second);
        if (i == j) continue;
        auto& e = g.device_device[{std::min(i, j), std::max(i, j)}];
        e = sat_add(e, bytes);
    }
    for (const auto& [ip, bytes] : a.router) {
        auto& e = g.router[node_of.at(ip)];
        e = sat_add(e, bytes);
    }
    return g;
}

// [SECTION] devices only, same network, neighbours

Graph from_devices(std::span<const Ip> ips, const std::function<std::string(const Ip&)>& label,
                   std::uint64_t max)
{
    std::vector<Ip> sorted(ips.begin(), ips.end());
    std::sort(sorted.begin(), sorted.end(), key_less);
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    Graph g;
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(max, sorted.size()));
    for (std::size_t i = 0; i < kept; ++i) {
        Device d;
        d.label = label ? label(sorted[i]) : sorted[i].text();
        d.ip = sorted[i];
        g.devices.push_back(std::move(d));
    }
    if (sorted.size() > kept) {
        Device grp;
        grp.count = sorted.size() - kept;
        grp.label = group_label(sorted.size() - kept);
        g.devices.push_back(std::move(grp));
    }
    return g;
}

bool same_net(const Ip& ip, const std::unordered_set<Ip, daily::IpHash>& own)
{
    if (ip.v6) {
        return (ip.bytes[0] & 0xFE) == 0xFC || (ip.bytes[0] == 0xFE && (ip.bytes[1] & 0xC0) == 0x80);
    }
    for (const Ip& o : own) {
        if (o.v6 || o.bytes[0] == 127) continue;
        if (o.bytes[0] == ip.bytes[0] && o.bytes[1] == ip.bytes[1] && o.bytes[2] == ip.bytes[2]) return true;
    }
    return false;
}

std::vector<std::pair<std::string, std::uint64_t>> Graph::top_peers(std::size_t d, std::size_t n) const
{
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& [e, bytes] : device_peer)
        if (e.first == d && e.second < peers.size()) out.emplace_back(peers[e.second].name, bytes);
    for (const auto& [e, bytes] : device_device) {
        if (e.first != d && e.second != d) continue;
        const std::size_t other = e.first == d ? e.second : e.first;
        if (other < devices.size()) out.emplace_back(devices[other].label, bytes);
    }
    std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
        if (x.second != y.second) return x.second > y.second;
        return x.first < y.first;
    });
    if (out.size() > n) out.resize(n);
    return out;
}

} // namespace traffic::graph
