// The connection map's graph without drawing: nodes and edges built from the
// flows, then the filters (devices only, same network, neighbours).
//
//   [SECTION] build
//   [SECTION] devices only, same network, neighbours
#include "traffic/graph.h"

#include "base/i18n.h"
#include "base/id_index.h"
#include "platform/udp.h"

#include <algorithm>
#include <cstring>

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

// Addresses and peers are interned to small ids as they first appear, so the
// per-flow sums key on integers. A peer is a name, or a remote address
// without one: the address's text is made only in finish, for the peers
// that may be kept. When the caller gives keys (Builder::Keys) a node seen
// before is found by its key; the hash indexes by address and by name are
// only built once a flow comes without a key, from then on kept for all.
struct Builder::Acc {
    std::vector<Ip> device_ip;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> device_bytes; // (in, out)
    std::vector<std::uint64_t> router;                                 // per device id
    std::vector<std::uint8_t> routed;                                  // a flow with the router seen
    // (lower, higher device id) and (device id, peer id) with bytes, one entry
    // per flow: finish sums them straight into the graph's few node pairs.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> device_peer;

    // A peer: a name (a copy, in `names` at [offset, offset + size)) or the
    // remote address of an unnamed one.
    struct PeerSlot {
        std::uint32_t offset = 0, size = 0;
        bool named = false;
        Ip ip;
    };
    std::string names;
    std::vector<PeerSlot> peers;
    std::vector<std::uint64_t> peer_bytes;

    // The caller's keys to device and peer ids + 1; 0: not seen.
    std::vector<std::uint32_t> device_by_key, peer_by_address_key, peer_by_name_key;
    // The hash indexes, each built on the first flow that needs it.
    bool devices_indexed = false, unnamed_indexed = false, names_indexed = false;
    id_index::Index device_id, unnamed_id, name_id; // device ids; peer ids
    static std::uint64_t name_hash(std::string_view n) { return std::hash<std::string_view>()(n); }

    std::string_view name_of(const PeerSlot& p) const { return {names.data() + p.offset, p.size}; }

    template <class Make>
    static std::uint32_t by_key(std::vector<std::uint32_t>& ids, std::uint32_t key, Make make)
    {
        if (key >= ids.size()) ids.resize(std::max<std::size_t>(key + 1, 2 * ids.size()), 0);
        if (!ids[key]) ids[key] = make() + 1;
        return ids[key] - 1;
    }

    std::uint32_t new_device(const Ip& ip)
    {
        const auto id = static_cast<std::uint32_t>(device_ip.size());
        device_ip.push_back(ip);
        device_bytes.emplace_back(0, 0);
        router.push_back(0);
        routed.push_back(0);
        if (devices_indexed) device_id.add(FastIpHash()(ip), id);
        return id;
    }
    // A device by its address alone: through the index, built on first use.
    std::uint32_t device(const Ip& ip)
    {
        if (!devices_indexed) {
            devices_indexed = true;
            device_id = id_index::Index(std::max<std::size_t>(1024, device_ip.size()));
            for (std::uint32_t i = 0; i < device_ip.size(); ++i) device_id.add(FastIpHash()(device_ip[i]), i);
        }
        const std::uint32_t id =
            device_id.find(FastIpHash()(ip), [&](std::uint32_t i) { return FastIpEq()(device_ip[i], ip); });
        return id != id_index::Index::NONE ? id : new_device(ip);
    }
    // A device by the caller's key: a new key is a new address unless flows
    // without keys made the index, which may know it.
    std::uint32_t device(const Ip& ip, std::uint32_t key)
    {
        if (key == NO_KEY) return device(ip);
        return by_key(device_by_key, key, [&] { return devices_indexed ? device(ip) : new_device(ip); });
    }

    std::uint32_t new_peer(PeerSlot slot)
    {
        const auto id = static_cast<std::uint32_t>(peers.size());
        peers.push_back(slot);
        peer_bytes.push_back(0);
        if (slot.named && names_indexed) name_id.add(name_hash(name_of(slot)), id);
        if (!slot.named && unnamed_indexed) unnamed_id.add(FastIpHash()(slot.ip), id);
        return id;
    }
    std::uint32_t new_named(std::string_view name)
    {
        PeerSlot slot;
        slot.offset = static_cast<std::uint32_t>(names.size());
        slot.size = static_cast<std::uint32_t>(name.size());
        slot.named = true;
        names.append(name);
        return new_peer(slot);
    }
    // A named peer by its text alone: a name seen before costs a look-up and
    // no copy.
    std::uint32_t named(std::string_view name)
    {
        if (!names_indexed) {
            names_indexed = true;
            name_id = id_index::Index(std::max<std::size_t>(1024, peers.size()));
            for (std::uint32_t i = 0; i < peers.size(); ++i)
                if (peers[i].named) name_id.add(name_hash(name_of(peers[i])), i);
        }
        const std::uint32_t id = name_id.find(
            name_hash(name), [&](std::uint32_t i) { return peers[i].named && name_of(peers[i]) == name; });
        return id != id_index::Index::NONE ? id : new_named(name);
    }
    std::uint32_t named(std::string_view name, std::uint32_t key)
    {
        if (key == NO_KEY) return named(name);
        return by_key(peer_by_name_key, key, [&] { return names_indexed ? named(name) : new_named(name); });
    }
    std::uint32_t new_unnamed(const Ip& ip)
    {
        PeerSlot slot;
        slot.ip = ip;
        return new_peer(slot);
    }
    // The unnamed peer of an address; NONE.
    std::uint32_t find_unnamed(const Ip& ip)
    {
        if (!unnamed_indexed) {
            unnamed_indexed = true;
            unnamed_id = id_index::Index(std::max<std::size_t>(1024, peers.size()));
            for (std::uint32_t i = 0; i < peers.size(); ++i)
                if (!peers[i].named) unnamed_id.add(FastIpHash()(peers[i].ip), i);
        }
        return unnamed_id.find(FastIpHash()(ip), [&](std::uint32_t i) {
            return !peers[i].named && FastIpEq()(peers[i].ip, ip);
        });
    }
    std::uint32_t unnamed(const Ip& ip)
    {
        const std::uint32_t id = find_unnamed(ip);
        return id != id_index::Index::NONE ? id : new_unnamed(ip);
    }
    std::uint32_t unnamed(const Ip& ip, std::uint32_t key)
    {
        if (key == NO_KEY) return unnamed(ip);
        return by_key(peer_by_address_key, key,
                      [&] { return unnamed_indexed ? unnamed(ip) : new_unnamed(ip); });
    }

    // A name that reads exactly as an unnamed peer's address text is the
    // same peer (peers are told apart by their text): the unnamed one's
    // bytes move to the named one. Gives per peer id the id it counts as.
    std::vector<std::uint32_t> merge_address_names()
    {
        std::vector<std::uint32_t> alias(peers.size());
        for (std::uint32_t i = 0; i < alias.size(); ++i) alias[i] = i;
        for (std::uint32_t i = 0; i < peers.size(); ++i) {
            if (!peers[i].named) continue;
            const std::string_view name = name_of(peers[i]);
            const auto ip = address_named(name);
            if (!ip) continue;
            const std::uint32_t j = find_unnamed(*ip);
            if (j == id_index::Index::NONE) continue;
            alias[j] = i;
            peer_bytes[i] = sat_add(peer_bytes[i], peer_bytes[j]);
        }
        return alias;
    }
};

Builder::Builder(const BuildCtx& ctx) : ctx_(ctx), acc_(std::make_unique<Acc>())
{
    acc_->device_peer.reserve(4096);
    acc_->pairs.reserve(256);
}
Builder::~Builder() = default;

void Builder::add(const Ip& local, const Ip& remote, std::uint64_t in, std::uint64_t out)
{
    constexpr Keys NONE_KEYS{NO_KEY, NO_KEY, NO_KEY};
    if (is_broadcast(remote, ctx_.broadcasts)) return;
    const auto& router_local = ctx_.is_router_local ? ctx_.is_router_local : ctx_.is_router;
    const bool from_router = router_local && router_local(local);
    auto put = [&](Remote kind, std::optional<std::string_view> name) {
        if (from_router)
            add_from_router(remote, in, out, kind, name, NONE_KEYS);
        else
            add_classified(local, remote, in, out, kind, name, NONE_KEYS);
    };
    if (ctx_.is_router && ctx_.is_router(remote)) {
        put(Remote::Router, std::nullopt);
    } else if (ctx_.is_inside && ctx_.is_inside(remote)) {
        put(Remote::Inside, std::nullopt);
    } else {
        std::optional<std::string> name;
        if (ctx_.peer_name) name = ctx_.peer_name(local, remote);
        put(Remote::Peer, name ? std::optional<std::string_view>(*name) : std::nullopt);
    }
}

void Builder::add_from_router(const Ip& remote, std::uint64_t in, std::uint64_t out, Remote kind,
                              std::optional<std::string_view> name, Keys keys)
{
    if (kind == Remote::Router || is_broadcast(remote, ctx_.broadcasts)) return;
    Acc& a = *acc_;
    const std::uint64_t t = sat_add(in, out);
    if (kind == Remote::Inside) {
        const std::uint32_t r = a.device(remote, keys.remote);
        auto& d = a.device_bytes[r];
        d.first = sat_add(d.first, out);
        d.second = sat_add(d.second, in);
        a.router[r] = sat_add(a.router[r], t);
        a.routed[r] = 1;
        return;
    }
    const std::uint32_t j = name ? a.named(*name, keys.name) : a.unnamed(remote, keys.remote);
    a.peer_bytes[j] = sat_add(a.peer_bytes[j], t);
}

void Builder::add_classified(const Ip& local, const Ip& remote, std::uint64_t in, std::uint64_t out,
                             Remote kind, std::optional<std::string_view> name, Keys keys)
{
    if (is_broadcast(remote, ctx_.broadcasts)) return;
    Acc& a = *acc_;
    const std::uint64_t t = sat_add(in, out);
    const std::uint32_t l = a.device(local, keys.local);
    auto& d = a.device_bytes[l];
    d.first = sat_add(d.first, in);
    d.second = sat_add(d.second, out);
    if (kind == Remote::Router) {
        a.router[l] = sat_add(a.router[l], t);
        a.routed[l] = 1;
        return;
    }
    if (kind == Remote::Inside) {
        const std::uint32_t r = a.device(remote, keys.remote);
        auto& o = a.device_bytes[r]; // what the local side sent, the remote side received
        o.first = sat_add(o.first, out);
        o.second = sat_add(o.second, in);
        const bool swap = key_less(remote, local);
        a.pairs.emplace_back(swap ? pair_key(r, l) : pair_key(l, r), t);
        return;
    }
    const std::uint32_t j = name ? a.named(*name, keys.name) : a.unnamed(remote, keys.remote);
    a.peer_bytes[j] = sat_add(a.peer_bytes[j], t);
    a.device_peer.emplace_back(pair_key(l, j), t);
}

namespace {

// Sums of bytes per node pair for one of the graph's edge maps: a dense
// table while the pairs are few (a flag per pair any flow reached, since an
// edge of 0 bytes is still an edge), moved into the ordered map in key
// order; past that straight into the map.
class EdgeSums {
public:
    EdgeSums(std::size_t rows, std::size_t cols) : cols_(cols)
    {
        if (rows * cols <= MAX_CELLS) {
            sum_.assign(rows * cols, 0);
            used_.assign(rows * cols, 0);
        } else {
            dense_ = false;
        }
    }
    void add(std::size_t i, std::size_t j, std::uint64_t bytes)
    {
        if (!dense_) {
            auto& e = sparse_[{i, j}];
            e = sat_add(e, bytes);
            return;
        }
        const std::size_t c = i * cols_ + j;
        sum_[c] = sat_add(sum_[c], bytes);
        used_[c] = 1;
    }
    std::map<Edge, std::uint64_t> take()
    {
        if (!dense_) return std::move(sparse_);
        std::map<Edge, std::uint64_t> out;
        for (std::size_t c = 0; c < sum_.size(); ++c)
            if (used_[c]) out.emplace_hint(out.end(), Edge{c / cols_, c % cols_}, sum_[c]);
        return out;
    }

private:
    static constexpr std::size_t MAX_CELLS = 1u << 16;
    std::size_t cols_;
    bool dense_ = true;
    std::vector<std::uint64_t> sum_;
    std::vector<std::uint8_t> used_;
    std::map<Edge, std::uint64_t> sparse_;
};

} // namespace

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

    // Peers: the largest kept, ties by name. Only the peers at or above the
    // kept ones' smallest bytes can be kept, so only they need their text
    // (an unnamed peer's is its address text) to break ties.
    const std::vector<std::uint32_t> alias = a.merge_address_names();
    std::vector<std::uint32_t> live;
    live.reserve(alias.size());
    for (std::uint32_t i = 0; i < alias.size(); ++i)
        if (alias[i] == i) live.push_back(i);
    const std::size_t kept_peers =
        static_cast<std::size_t>(std::min<std::uint64_t>(ctx_.max_peers, live.size()));
    auto more_bytes = [&](std::uint32_t x, std::uint32_t y) { return a.peer_bytes[x] > a.peer_bytes[y]; };
    std::size_t candidates = live.size(); // live[0, candidates): those that may be kept
    if (kept_peers == 0) {
        candidates = 0;
    } else if (kept_peers < live.size()) {
        std::nth_element(live.begin(), live.begin() + static_cast<std::ptrdiff_t>(kept_peers - 1), live.end(),
                         more_bytes);
        const std::uint64_t cut = a.peer_bytes[live[kept_peers - 1]];
        candidates =
            static_cast<std::size_t>(std::partition(live.begin(), live.end(),
                                                    [&](std::uint32_t x) { return a.peer_bytes[x] >= cut; }) -
                                     live.begin());
    }
    struct Candidate {
        std::uint32_t id;
        std::uint64_t bytes;
        std::string text;
    };
    std::vector<Candidate> cands;
    cands.reserve(candidates);
    for (std::size_t i = 0; i < candidates; ++i) {
        const auto& p = a.peers[live[i]];
        cands.push_back({live[i], a.peer_bytes[live[i]], p.named ? std::string(a.name_of(p)) : p.ip.text()});
    }
    std::partial_sort(cands.begin(), cands.begin() + static_cast<std::ptrdiff_t>(kept_peers), cands.end(),
                      [](const Candidate& x, const Candidate& y) {
                          if (x.bytes != y.bytes) return x.bytes > y.bytes;
                          return x.text < y.text;
                      });
    for (std::size_t i = 0; i < candidates; ++i) live[i] = cands[i].id;
    std::vector<std::size_t> peer_node(a.peers.size());
    g.peers.reserve(kept_peers + 1);
    for (std::size_t i = 0; i < kept_peers; ++i) {
        g.peers.push_back({std::move(cands[i].text), cands[i].bytes, false});
        peer_node[cands[i].id] = i;
    }
    if (live.size() > kept_peers) {
        Peer other{i18n::tr("andere", "other"), 0, true};
        for (std::size_t i = kept_peers; i < live.size(); ++i) {
            other.bytes = sat_add(other.bytes, a.peer_bytes[live[i]]);
            peer_node[live[i]] = kept_peers;
        }
        g.peers.push_back(std::move(other));
    }
    for (std::uint32_t i = 0; i < alias.size(); ++i) peer_node[i] = peer_node[alias[i]];

    // Edges, summed per node pair.
    const std::size_t device_nodes = g.devices.size();
    EdgeSums device_peer(device_nodes, g.peers.size());
    for (const auto& [key, bytes] : a.device_peer)
        device_peer.add(node_of[key >> 32], peer_node[key & 0xFFFFFFFFu], bytes);
    g.device_peer = device_peer.take();
    EdgeSums device_device(device_nodes, device_nodes);
    for (const auto& [key, bytes] : a.pairs) {
        const std::size_t i = node_of[key >> 32], j = node_of[key & 0xFFFFFFFFu];
        if (i != j) device_device.add(std::min(i, j), std::max(i, j), bytes);
    }
    g.device_device = device_device.take();
    std::vector<std::uint64_t> router(device_nodes, 0);
    std::vector<std::uint8_t> routed(device_nodes, 0);
    for (std::size_t d = 0; d < nd; ++d) {
        if (!a.routed[d]) continue;
        router[node_of[d]] = sat_add(router[node_of[d]], a.router[d]);
        routed[node_of[d]] = 1;
    }
    for (std::size_t n = 0; n < device_nodes; ++n)
        if (routed[n]) g.router.emplace_hint(g.router.end(), n, router[n]);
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

std::optional<Ip> address_named(std::string_view name)
{
    // Only lower-case numeric texts can equal an address's text.
    if (name.empty() || name.size() > 45 || name.find_first_not_of("0123456789abcdef.:") != name.npos)
        return std::nullopt;
    const auto parsed = platform::IpAddr::parse(name);
    if (!parsed) return std::nullopt;
    Ip ip;
    ip.v6 = parsed->v6;
    ip.bytes = parsed->bytes;
    if (ip.text() != name) return std::nullopt;
    return ip;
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
