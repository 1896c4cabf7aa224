// The connection map's graph without drawing: nodes and edges built from the
// flows, then the filters (devices only, same network, neighbours).
//
//   [SECTION] build
//   [SECTION] devices only, same network, neighbours
#include "traffic/graph.h"

#include "base/i18n.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace traffic::graph {

namespace {

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// A cheaper hash than the stores' byte-wise one: two 64-bit words mixed.
struct FastIpHash {
    std::size_t operator()(const Ip& ip) const noexcept
    {
        std::uint64_t lo = 0, hi = 0;
        std::memcpy(&lo, ip.bytes.data(), 8);
        std::memcpy(&hi, ip.bytes.data() + 8, 8);
        std::uint64_t h =
            (lo ^ (hi * 0x9E3779B97F4A7C15ull) ^ (ip.v6 ? 0x5bd1e995u : 0u)) * 0xff51afd7ed558ccdull;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};

struct FastIpEq {
    bool operator()(const Ip& a, const Ip& b) const noexcept
    {
        return a.v6 == b.v6 && std::memcmp(a.bytes.data(), b.bytes.data(), 16) == 0;
    }
};

std::uint64_t pair_key(std::uint32_t a, std::uint32_t b)
{
    return (std::uint64_t{a} << 32) | b;
}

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

// Addresses and peer names are interned to small ids as they first appear,
// so the per-flow sums key on integers and each address text is made once.
struct Builder::Acc {
    std::unordered_map<Ip, std::uint32_t, FastIpHash, FastIpEq> device_id;
    std::vector<Ip> device_ip;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> device_bytes; // (in, out)
    std::vector<std::uint64_t> router;                                 // per device id
    std::vector<bool> routed;                                          // a flow with the router seen
    // (lower, higher device id) and (device id, peer id) with bytes, one entry
    // per flow: finish sums them straight into the graph's few node pairs.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view n) const noexcept { return std::hash<std::string_view>()(n); }
    };
    std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> peer_id; // by name
    std::unordered_map<Ip, std::uint32_t, FastIpHash, FastIpEq> unnamed; // remote address without a name
    std::vector<std::string> peer_name;
    std::vector<std::uint64_t> peer_bytes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> device_peer;

    std::uint32_t device(const Ip& ip)
    {
        auto [it, fresh] = device_id.try_emplace(ip, static_cast<std::uint32_t>(device_ip.size()));
        if (fresh) {
            device_ip.push_back(ip);
            device_bytes.emplace_back(0, 0);
            router.push_back(0);
            routed.push_back(false);
        }
        return it->second;
    }
    // The caller's keys (Builder::Keys) to device and peer ids + 1; 0: not seen.
    std::vector<std::uint32_t> device_by_key, peer_by_address_key, peer_by_name_key;
    template <class Make>
    static std::uint32_t by_key(std::vector<std::uint32_t>& ids, std::uint32_t key, Make make)
    {
        if (key >= ids.size()) ids.resize(std::max<std::size_t>(key + 1, 2 * ids.size()), 0);
        if (!ids[key]) ids[key] = make() + 1;
        return ids[key] - 1;
    }

    // A name seen before costs a look-up and no copy.
    std::uint32_t peer(std::string_view name)
    {
        if (auto it = peer_id.find(name); it != peer_id.end()) return it->second;
        const auto id = static_cast<std::uint32_t>(peer_name.size());
        peer_id.emplace(std::string(name), id);
        peer_name.emplace_back(name);
        peer_bytes.push_back(0);
        return id;
    }
};

Builder::Builder(const BuildCtx& ctx) : ctx_(ctx), acc_(std::make_unique<Acc>())
{
    acc_->device_id.reserve(1024);
    acc_->peer_id.reserve(1024);
    acc_->device_peer.reserve(4096);
    acc_->pairs.reserve(256);
}
Builder::~Builder() = default;

void Builder::add(const Ip& local, const Ip& remote, std::uint64_t in, std::uint64_t out)
{
    constexpr Keys NONE_KEYS{NO_KEY, NO_KEY, NO_KEY};
    if (is_broadcast(remote, ctx_.broadcasts)) return;
    if (ctx_.is_router && ctx_.is_router(remote)) {
        add_classified(local, remote, in, out, Remote::Router, std::nullopt, NONE_KEYS);
    } else if (ctx_.is_inside && ctx_.is_inside(remote)) {
        add_classified(local, remote, in, out, Remote::Inside, std::nullopt, NONE_KEYS);
    } else {
        std::optional<std::string> name;
        if (ctx_.peer_name) name = ctx_.peer_name(local, remote);
        add_classified(local, remote, in, out, Remote::Peer,
                       name ? std::optional<std::string_view>(*name) : std::nullopt, NONE_KEYS);
    }
}

void Builder::add_classified(const Ip& local, const Ip& remote, std::uint64_t in, std::uint64_t out,
                             Remote kind, std::optional<std::string_view> name, Keys keys)
{
    if (is_broadcast(remote, ctx_.broadcasts)) return;
    Acc& a = *acc_;
    const std::uint64_t t = sat_add(in, out);
    auto device = [&a](const Ip& ip, std::uint32_t key) {
        return key == NO_KEY ? a.device(ip) : Acc::by_key(a.device_by_key, key, [&] { return a.device(ip); });
    };
    const std::uint32_t l = device(local, keys.local);
    auto& d = a.device_bytes[l];
    d.first = sat_add(d.first, in);
    d.second = sat_add(d.second, out);
    if (kind == Remote::Router) {
        a.router[l] = sat_add(a.router[l], t);
        a.routed[l] = true;
        return;
    }
    if (kind == Remote::Inside) {
        const std::uint32_t r = device(remote, keys.remote);
        auto& o = a.device_bytes[r]; // what the local side sent, the remote side received
        o.first = sat_add(o.first, out);
        o.second = sat_add(o.second, in);
        const bool swap = key_less(remote, local);
        a.pairs.emplace_back(swap ? pair_key(r, l) : pair_key(l, r), t);
        return;
    }
    auto unnamed = [&] {
        if (auto it = a.unnamed.find(remote); it != a.unnamed.end()) return it->second;
        const std::uint32_t id = a.peer(remote.text());
        a.unnamed.emplace(remote, id);
        return id;
    };
    std::uint32_t j = 0;
    if (name)
        j = keys.name == NO_KEY ? a.peer(*name)
                                : Acc::by_key(a.peer_by_name_key, keys.name, [&] { return a.peer(*name); });
    else
        j = keys.remote == NO_KEY ? unnamed() : Acc::by_key(a.peer_by_address_key, keys.remote, unnamed);
    a.peer_bytes[j] = sat_add(a.peer_bytes[j], t);
    a.device_peer.emplace_back(pair_key(l, j), t);
}

Graph Builder::finish()
{
    Acc& a = *acc_;
    Graph g;

    // Devices: the largest kept, then ordered by address.
    const std::size_t nd = a.device_ip.size();
    std::vector<std::uint32_t> devs(nd);
    for (std::uint32_t i = 0; i < nd; ++i) devs[i] = i;
    auto total = [&](std::uint32_t i) { return sat_add(a.device_bytes[i].first, a.device_bytes[i].second); };
    auto by_key = [&](std::uint32_t x, std::uint32_t y) { return key_less(a.device_ip[x], a.device_ip[y]); };
    // Only the kept ones need their order: the rest all go to the group node.
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(ctx_.max_devices, nd));
    std::partial_sort(devs.begin(), devs.begin() + static_cast<std::ptrdiff_t>(kept), devs.end(),
                      [&](std::uint32_t x, std::uint32_t y) {
                          const std::uint64_t tx = total(x), ty = total(y);
                          if (tx != ty) return tx > ty;
                          return by_key(x, y);
                      });
    std::sort(devs.begin(), devs.begin() + static_cast<std::ptrdiff_t>(kept), by_key);
    std::vector<std::size_t> node_of(nd);
    g.devices.reserve(kept + 1);
    for (std::size_t i = 0; i < kept; ++i) {
        const Ip& ip = a.device_ip[devs[i]];
        Device d;
        d.label = ctx_.label ? ctx_.label(ip) : ip.text();
        d.bytes_in = a.device_bytes[devs[i]].first;
        d.bytes_out = a.device_bytes[devs[i]].second;
        d.own = ctx_.is_own && ctx_.is_own(ip);
        d.ip = ip;
        g.devices.push_back(std::move(d));
        node_of[devs[i]] = i;
    }
    if (nd > kept) {
        Device grp;
        grp.count = nd - kept;
        grp.label = group_label(nd - kept);
        for (std::size_t i = kept; i < nd; ++i) {
            grp.bytes_in = sat_add(grp.bytes_in, a.device_bytes[devs[i]].first);
            grp.bytes_out = sat_add(grp.bytes_out, a.device_bytes[devs[i]].second);
            node_of[devs[i]] = kept;
        }
        g.devices.push_back(std::move(grp));
    }

    // Peers: the largest kept, ties by name.
    std::vector<std::size_t> order(a.peer_name.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::size_t kept_peers =
        static_cast<std::size_t>(std::min<std::uint64_t>(ctx_.max_peers, order.size()));
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept_peers), order.end(),
                      [&](std::size_t x, std::size_t y) {
                          if (a.peer_bytes[x] != a.peer_bytes[y]) return a.peer_bytes[x] > a.peer_bytes[y];
                          return a.peer_name[x] < a.peer_name[y];
                      });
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
        auto& e = g.device_peer[{node_of[key >> 32], peer_node[key & 0xFFFFFFFFu]}];
        e = sat_add(e, bytes);
    }
    for (const auto& [key, bytes] : a.pairs) {
        const std::size_t i = node_of[key >> 32], j = node_of[key & 0xFFFFFFFFu];
        if (i == j) continue;
        auto& e = g.device_device[{std::min(i, j), std::max(i, j)}];
        e = sat_add(e, bytes);
    }
    for (std::size_t d = 0; d < nd; ++d) {
        if (!a.routed[d]) continue;
        auto& e = g.router[node_of[d]];
        e = sat_add(e, a.router[d]);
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
