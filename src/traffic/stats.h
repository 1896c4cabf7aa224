// Traffic statistics of one monitoring run, and their texts.
//
// A `Stats` value is fed from three places: captured frames (add), exported
// flow records (add_flow) and sFlow sampled headers (add_sample). It works in
// one of two modes fixed when built: own-address mode (packets of this
// computer's own addresses) or network mode (packets of a local network,
// `Lan`). Every table is bounded except the program table.
//
// Locking: a Stats has no lock of its own. It lives in the monitor's
// mutex-guarded statistics record and every call runs under that lock (the
// capture thread, the flow collectors, the programs thread, the daily
// hand-over and the views).
#pragma once

#include "traffic/flow_record.h"
#include "traffic/parse.h"
#include "traffic/stats_flows.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace traffic::stats {

// Table bounds.
inline constexpr std::size_t MAX_HISTORY = 300;     // seconds of per-second history
inline constexpr std::size_t MAX_PENDING = 1000;    // DNS queries awaiting an answer
inline constexpr double PENDING_SECS = 10.0;        // a query waits this long for its answer
inline constexpr std::size_t MAX_FLOWS = 5000;      // flows; the least recently seen makes room
inline constexpr std::size_t MAX_NAMES = 5000;      // learned names (per table)
inline constexpr std::size_t MAX_LOOKUPS = 2000;    // distinct DNS query names counted
inline constexpr std::size_t MAX_ADDRESSES = 65536; // addresses with byte totals
inline constexpr std::size_t RATE_SECS = 5;         // seconds averaged by recent_rate

// A byte count in decimal units: "999 B", "2 KB", "1.2 MB", "1.00 GB"; exact
// halves round to the even digit.
std::string bytes(std::uint64_t n);

// The local network of network mode.
struct Lan {
    std::vector<std::array<std::uint8_t, 8>> prefixes; // IPv6 /64 prefixes that count as inside
    std::unordered_set<Ip, IpHash> excluded;           // never inside
    std::uint32_t net = 0;                             // IPv4 network, host order, masked
    std::uint32_t mask = 0;                            // IPv4 mask, host order

    // "a.b.c.d" (a /32) or "a.b.c.d/len" with blanks allowed around both
    // parts and a leading "+" on the length; nothing for anything else.
    static std::optional<Lan> from_cidr(std::string_view text);
    // Excluded: never. IPv4: inside the net. IPv6: link-local fe80::/10, or
    // one of the /64 prefixes.
    bool contains(const Ip& ip) const;
};

// One second of the history (Unix seconds).
struct Second {
    std::uint64_t second = 0;
    std::uint64_t in = 0;
    std::uint64_t out = 0;
    friend bool operator==(const Second&, const Second&) = default;
};

// One DNS query waiting for its answer.
struct Pending {
    std::string name; // as written in the query
    double ts = 0.0;
    std::uint16_t client_port = 0;
    std::uint16_t id = 0;
    Ip client;
    Ip server;
};

// A flow's identity, oriented from the own or inside side.
struct FlowKey {
    parse::Proto proto;
    std::uint16_t local_port = 0;
    std::uint16_t remote_port = 0;
    Ip local;
    Ip remote;
    friend bool operator==(const FlowKey&, const FlowKey&) = default;
};

struct FlowKeyHash {
    std::size_t operator()(const FlowKey& k) const;
    // The hash of the key these parts make, read from where they lie.
    static std::size_t of(parse::Proto proto, std::uint16_t local_port, std::uint16_t remote_port,
                          const Ip& local, const Ip& remote);
};

class Stats;

// A flow's counters.
struct Flow {
    // Provided, not defaulted: a defaulted constructor makes `Flow()` zero
    // the whole value first (a block fill) and then set the members, and
    // with the table full every new flow is made this way.
    Flow() noexcept {}

    std::optional<std::string> name;      // latest TLS server name seen on the flow
    std::array<std::uint64_t, 2> bytes{}; // [0] in, [1] out
    std::uint64_t packets = 0;
    double first = 0.0; // Unix seconds of creation
    double last = 0.0;  // Unix seconds of the latest packet

    // Bookkeeping of Stats: the flows are linked in the order of `last`
    // (oldest first) so making room never scans the table. Meaningless in a
    // copy of a Flow taken out of the table.
    struct Link {
        Flow* older = nullptr;
        Flow* newer = nullptr;
        std::uint32_t entry = 0; // the flow's entry number in the table; 0 while unlinked
    } link{};
};

using Mac = std::array<std::uint8_t, 6>;
using IpPair = std::pair<Ip, Ip>; // (client, address)
using PortKey = std::pair<parse::Proto, std::uint16_t>;

struct IpPairHash {
    std::size_t operator()(const IpPair& p) const; // not noexcept: see FlowKeyHash
};
// A cheaper hash of one address than the byte-wise IpHash, for the tables
// touched by every frame.
struct IpFastHash {
    std::size_t operator()(const Ip& ip) const;
};
struct PortKeyHash {
    std::size_t operator()(const PortKey& k) const noexcept
    {
        return std::hash<parse::Proto>()(k.first) * 65537u + k.second;
    }
};

// Received and sent bytes of one address.
using Totals = daily::Pair;

class Stats {
public:
    // The default value: no local network, no own addresses, all empty.
    Stats() = default;
    // Own-address mode with this computer's addresses.
    explicit Stats(std::unordered_set<Ip, IpHash> own);
    // Network mode.
    static Stats for_lan(Lan lan);

    Stats(const Stats& other);
    Stats& operator=(const Stats& other);
    Stats(Stats&& other) noexcept;
    Stats& operator=(Stats&& other) noexcept;
    ~Stats() = default;

    // [SECTION] Fields, read directly by the views and the daily hand-over.
    std::deque<Second> history; // oldest first
    std::deque<Pending> pending;
    std::optional<Lan> lan;               // network mode
    std::unordered_set<Ip, IpHash> local; // own-address mode
    std::set<Mac> macs;                   // this computer's MACs (filled for its own capture)
    FixedMap<FlowKey, Flow, FlowKeyHash, true> flows{MAX_FLOWS}; // iterates like a hash map; in huge pages
    // The name tables and the query counts are as bounded as the flow table
    // and take a new key only while not full: the same fixed table serves
    // them, so a look-up that misses (every new name once full) reads only
    // its index.
    FixedMap<Ip, std::string, IpFastHash> names{MAX_NAMES};                            // own-address mode
    FixedMap<IpPair, std::string, IpPairHash> pair_names{MAX_NAMES};                   // network mode
    FixedMap<std::string, std::uint64_t, std::hash<std::string>> lookups{MAX_LOOKUPS}; // query name -> count
    std::unordered_map<PortKey, std::string, PortKeyHash> programs;
    std::uint64_t programs_version = 0; // raised by whoever changes `programs` (the programs thread)
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    std::uint64_t packets = 0;
    double first_ts = 0.0; // 0.0: nothing accounted yet; the daily tracker's epoch
    double last_ts = 0.0;
    // Frames the kernel lost because the capture's ring was full: never
    // parsed, so none of the figures above holds them. Set by the capture.
    std::uint64_t dropped = 0;

    // Empties the statistics into what a fresh value of the same mode holds
    // (the local network, own addresses and MACs stay), keeping the tables'
    // storage: cheap when little was fed. A new value, with a new id().
    void clear();

    // [SECTION] Feeding (caller holds the statistics lock).
    // One captured frame: its link type, captured bytes, length on the wire
    // and capture time (Unix seconds).
    void add(std::uint32_t link_type, std::span<const std::uint8_t> frame, std::uint64_t wire_len, double ts);
    // One exported flow, at the time of its receipt.
    void add_flow(const flow::Record& record, double ts);
    // The exported flows of one batch of datagrams, in order, as add_flow
    // would take them one by one.
    void add_flows(std::span<const flow::Record> records, double ts);
    // One sFlow sampled header, at the time of its receipt.
    void add_sample(const flow::Sample& sample, double ts);

    // [SECTION] Reading.
    // The learned name of an address (as seen by that client in network mode).
    std::optional<std::string_view> name_for(const Ip& client, const Ip& addr) const;
    // Bytes per second (in, out) over the RATE_SECS seconds that end at `now`
    // (fewer when the run is younger); (0, 0) without history.
    std::pair<double, double> recent_rate(double now) const;
    // Cumulative (received, sent) bytes per address: every flow's bytes on
    // its local address, and in network mode also on its remote address when
    // that lies inside (reversed). Kept beside the bounded flow table, so the
    // totals never fall when a flow is evicted; at most MAX_ADDRESSES
    // addresses (a new one beyond that is not counted).
    const std::unordered_map<Ip, Totals, IpFastHash>& address_totals() const { return totals_; }
    // Whether `src` counts as an own or inside address.
    bool is_local(const Ip& src) const;
    // Which value this is: new for every Stats built or copied, carried by a
    // move. With the tables' changes() it tells a reader that keeps a copy
    // whether the value it copied from is still the same one (a new run puts
    // a new value in place).
    std::uint64_t id() const { return id_; }

    // [SECTION] Steps, public for tests.
    void account(bool outbound, std::uint64_t bytes, std::uint64_t packets, double ts);
    Flow& flow(const FlowKey& key, double ts);
    void names_from(const parse::Packet& packet, bool outbound, double ts);
    void learn(const Ip& client, const Ip& addr, std::string name);

private:
    Flow& flow(const FlowKey& key, std::size_t hash, double ts);
    // remote_inside: network mode and key.remote lies inside.
    void count_flow(const FlowKey& key, Flow& f, bool outbound, bool remote_inside, std::uint64_t bytes,
                    std::uint64_t packets);
    // Recently used totals entries, by a few bits of the address: the
    // frames and records mostly come from a handful of hosts, whose entries
    // are then found without a look-up. Entries of the map never move while
    // it lives.
    struct TotalsHint {
        Ip addr;
        Totals* totals = nullptr;
    };
    using TotalsHints = std::array<TotalsHint, 16>;
    void add_totals(const Ip& addr, std::uint64_t rx, std::uint64_t tx);
    void add_parsed(const parse::Packet& p, bool outbound, std::uint64_t size, std::uint64_t count,
                    double ts);
    void learn_name(const Ip& client, const Ip& addr, std::string_view name);
    void store_name(const Ip& client, const Ip& addr, std::string_view name);
    void unlink(Flow& f);
    void link_newest(Flow& f);
    void relink_all();

    static std::uint64_t fresh_id();

    std::unordered_map<Ip, Totals, IpFastHash> totals_;
    std::uint64_t id_ = fresh_id();
    Flow* oldest_ = nullptr; // flow order by `last`, oldest first
    Flow* newest_ = nullptr;
    parse::DnsScan dns_;  // the message being read by names_from, its buffers kept; not copied
    TotalsHints hints_{}; // into totals_; not copied, reset when totals_ is replaced
};

// [SECTION] Service names and program table.

// The well-known service of a protocol and port ("HTTPS", "QUIC", "DNS"…);
// empty when not listed. Udp uses its own column, Tcp the other. Other
// protocols have no ports (flow export writes ICMP's type and code into the
// port field), so they have no service here: they are named by proto_name.
std::string_view service(parse::Proto proto, std::uint16_t port);

// What the views call a protocol: "TCP", "UDP", "ICMP", "ICMPv6", else "IP"
// and its number ("IP 47"). A view of a text kept for the whole run.
std::string_view proto_name(parse::Proto proto);

// Program command names by (protocol, local port) from `lsof` field output
// ("-F cPn"); the first program listed for a key wins.
std::unordered_map<PortKey, std::string, PortKeyHash> programs_from(std::string_view lsof_output);

// Runs lsof (5 s deadline) and reads its output; empty when it cannot run.
// Blocks; called on the monitor's programs thread.
std::unordered_map<PortKey, std::string, PortKeyHash> programs();

} // namespace traffic::stats
