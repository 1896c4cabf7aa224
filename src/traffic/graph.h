// The model of the connection map: device nodes for the addresses inside the
// watched network, peer nodes for the remote parties outside it, the router,
// and the bytes on the edges between them. The number of nodes is capped: the
// smallest devices share one group node, the smallest peers another. The
// caller decides through callbacks what is inside, what is the router, what a
// device is called, which device is this computer and what a remote address is
// named. Pure functions: the traffic tab builds a graph each frame (GUI
// thread, under the statistics lock) and the painter (graph_ui) draws it.
#pragma once

#include "inventory/daily.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace traffic::graph {

using Ip = daily::Ip;

struct Device {
    std::string label;          // the caller's label; "+6 more" for the group node
    std::uint64_t bytes_in = 0; // received
    std::uint64_t bytes_out = 0;
    std::uint64_t count = 1; // addresses the node stands for
    bool own = false;        // this computer
    std::optional<Ip> ip;    // absent for the group node
};

struct Peer {
    std::string name; // name, or the address text; "other" for the group node
    std::uint64_t bytes = 0;
    bool other = false; // the group node
};

using Edge = std::pair<std::size_t, std::size_t>;

struct Graph {
    std::vector<Device> devices; // kept devices in ip_key order, then the group node
    std::vector<Peer> peers;     // kept peers by bytes, then the group node
    // Ordered maps, so every frame paints the edges in the same order.
    std::map<Edge, std::uint64_t> device_peer;   // (device, peer) -> bytes
    std::map<Edge, std::uint64_t> device_device; // (lower, higher device) -> bytes
    std::map<std::size_t, std::uint64_t> router; // device -> bytes with the router

    // The strongest neighbours of device d (peers and other devices, not the
    // router): by bytes descending, ties by name; at most n.
    std::vector<std::pair<std::string, std::uint64_t>> top_peers(std::size_t d, std::size_t n) const;
};

// The callbacks and limits of build. The callbacks are borrowed for the call.
struct BuildCtx {
    std::function<bool(const Ip&)> is_inside; // remote address is a device of the watched network
    std::function<bool(const Ip&)> is_router; // one of the router's own addresses
    // Whether a flow's local side is the router's own traffic (one of its
    // addresses; a caller in network mode adds addresses outside the local
    // networks, which only the router's own flows have); is_router when unset.
    std::function<bool(const Ip&)> is_router_local;
    std::function<std::string(const Ip&)> label;
    std::function<bool(const Ip&)> is_own;                                     // this computer
    std::function<std::optional<std::string>(const Ip&, const Ip&)> peer_name; // (local, remote)
    std::uint64_t max_devices = 24;
    std::uint64_t max_peers = 8;
    // The directed broadcast addresses (host order) of the local networks;
    // flows to them, to 255.255.255.255 and to multicast groups are left out.
    std::vector<std::uint32_t> broadcasts;
};

// (4 or 6, the address bytes as one unsigned big-endian number): every IPv4
// address before every IPv6 address, each family numerically.
__extension__ typedef unsigned __int128 u128;
std::pair<std::uint8_t, u128> ip_key(const Ip& ip);

// The directed broadcast address of a network (host order); none for /31 and
// /32, which have none.
std::optional<std::uint32_t> directed_broadcast(std::uint32_t net, std::uint32_t mask);

// Whether a flow to this remote address is broadcast or multicast traffic.
bool is_broadcast(const Ip& remote, std::span<const std::uint32_t> broadcasts);

// Accumulates flows one at a time; build() below drives it.
class Builder {
public:
    explicit Builder(const BuildCtx& ctx);
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    // One flow: its local and remote address and bytes in and out.
    void add(const Ip& local, const Ip& remote, std::uint64_t in, std::uint64_t out);
    // What the callbacks say of a flow's remote address.
    enum class Remote : std::uint8_t { Router, Inside, Peer };
    // One flow whose remote side the caller has already classified (is_router,
    // then is_inside) and named (peer_name, read for a Peer only), so no
    // callback runs for it: add() in one step when the caller knows these.
    // Small keys a caller may give its addresses and name texts (equal keys
    // for equal addresses or texts, each below a bound it knows), so a node
    // seen before is found by index instead of by a hash; NO_KEY: none.
    static constexpr std::uint32_t NO_KEY = UINT32_MAX;
    struct Keys {
        std::uint32_t local = NO_KEY, remote = NO_KEY, name = NO_KEY;
    };
    void add_classified(const Ip& local, const Ip& remote, std::uint64_t in, std::uint64_t out, Remote kind,
                        std::optional<std::string_view> name, Keys keys);
    // One flow whose local side is the router itself (add() asks
    // is_router_local of the local address), classified and named like add_classified;
    // `in` and `out` are the router's. The router is the hub, never a device
    // node: the flow adds to a remote device's router bytes (reversed, as the
    // device received what the router sent) or to a remote peer's bytes
    // (the line from the hub), and nothing when both sides are the router.
    void add_from_router(const Ip& remote, std::uint64_t in, std::uint64_t out, Remote kind,
                         std::optional<std::string_view> name, Keys keys);
    Graph finish();

private:
    struct Acc;
    const BuildCtx& ctx_;
    std::unique_ptr<Acc> acc_;
};

// The graph of the flows: any range of (stats::FlowKey, stats::Flow) pairs
// (a flow table or the caller's filtered copy), in one pass.
template <class Flows> Graph build(const Flows& flows, const BuildCtx& ctx)
{
    Builder b(ctx);
    for (const auto& [key, flow] : flows) b.add(key.local, key.remote, flow.bytes[0], flow.bytes[1]);
    return b.finish();
}

// A map of devices only (the router source): the addresses in ip_key order
// without repeats, the first `max` as nodes, the rest as one group node.
Graph from_devices(std::span<const Ip> ips, const std::function<std::string(const Ip&)>& label,
                   std::uint64_t max);

// The inside test without a local network: IPv6 unique or link local; IPv4
// sharing the first three bytes with one of the own addresses (not 127.x).
bool same_net(const Ip& ip, const std::unordered_set<Ip, daily::IpHash>& own);

// The address whose text is exactly `name`, else none: a peer name that reads
// so is the same text as that address, and the views count them as one.
std::optional<Ip> address_named(std::string_view name);

} // namespace traffic::graph
