// Traffic statistics (see stats.h).
//
// [SECTION] Texts
// [SECTION] Local network
// [SECTION] Hashes
// [SECTION] Copies
// [SECTION] Feeding
// [SECTION] Flow table and its order
// [SECTION] DNS and learned names
// [SECTION] Reading
//
// Call flow of one captured frame:
//   add() | parse::packet() | is_local() + MAC check | add_parsed()
//     add_parsed() | account() | names_from() (UDP 53) | tls_sni() (outbound TCP)
//                  | flow() (may evict the oldest) | count_flow() | add_totals()
#include "traffic/stats.h"

#include "base/ip_text.h"
#include "base/text.h"
#include "base/units.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace traffic::stats {

// [SECTION] Texts

namespace {

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// Unix seconds as a whole second: truncated, negative and NaN give 0.
std::uint64_t second_of(double t)
{
    if (!(t > 0.0)) return 0;
    if (t >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(t);
}

// A name from DNS or TLS as we keep it, cleaned in place; false when it is
// dropped: over MAX_NAME bytes, or empty once control and bidirectional-
// override characters (which would reorder or hide text where the name is
// shown) are removed.
// Host names are nearly always printable ASCII: nothing to clean.
bool printable_ascii(std::string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char ch) { return ch > 0x20 && ch < 0x7F; });
}

bool keepable(std::string& name)
{
    if (name.size() > parse::MAX_NAME || name.empty()) return false;
    if (printable_ascii(name)) return true;
    name = text::clean_name(name);
    return !name.empty();
}

} // namespace

std::string bytes(std::uint64_t n)
{
    return units::bytes(n);
}

// [SECTION] Local network

std::optional<Lan> Lan::from_cidr(std::string_view t)
{
    t = text::trim(t);
    std::string_view addr = t;
    std::uint32_t prefix = 32;
    if (auto slash = t.find('/'); slash != std::string_view::npos) {
        addr = text::trim(t.substr(0, slash));
        std::string_view len = text::trim(t.substr(slash + 1));
        if (!len.empty() && len.front() == '+') len.remove_prefix(1);
        if (len.empty()) return std::nullopt;
        for (char c : len)
            if (c < '0' || c > '9') return std::nullopt;
        std::uint32_t v = 0;
        auto r = std::from_chars(len.data(), len.data() + len.size(), v);
        if (r.ec != std::errc() || r.ptr != len.data() + len.size()) return std::nullopt;
        prefix = v;
    }
    auto ip = ip_text::parse(addr);
    if (!ip || prefix > 32) return std::nullopt;
    Lan lan;
    lan.mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    lan.net = *ip & lan.mask;
    return lan;
}

bool Lan::contains(const Ip& ip) const
{
    // Asked for both ends of every record: the exclusions (a few addresses,
    // hashed byte by byte) only for an address that is otherwise inside.
    bool inside = false;
    if (!ip.v6) {
        const std::uint32_t v = static_cast<std::uint32_t>(ip.bytes[0]) << 24 |
                                static_cast<std::uint32_t>(ip.bytes[1]) << 16 |
                                static_cast<std::uint32_t>(ip.bytes[2]) << 8 | ip.bytes[3];
        inside = (v & mask) == net;
    } else {
        inside = ip.bytes[0] == 0xFE && (ip.bytes[1] & 0xC0) == 0x80;
        for (const auto& p : prefixes) inside = inside || std::equal(p.begin(), p.end(), ip.bytes.begin());
    }
    return inside && (excluded.empty() || !excluded.count(ip));
}

// [SECTION] Hashes

namespace {

std::uint64_t mix(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

std::uint64_t ip_words(const Ip& ip)
{
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, ip.bytes.data(), 8);
    std::memcpy(&b, ip.bytes.data() + 8, 8);
    return a * 0x9e3779b97f4a7c15ull ^ (b + (ip.v6 ? 0x632be59bd9b4e019ull : 0));
}

} // namespace

// One finalising mix of everything: it spreads every input bit over the
// whole hash, the high half of which picks the index position.
std::size_t FlowKeyHash::of(parse::Proto proto, std::uint16_t local_port, std::uint16_t remote_port,
                            const Ip& local, const Ip& remote)
{
    std::uint64_t h = ip_words(local) ^ std::rotl(ip_words(remote) * 0xc2b2ae3d27d4eb4full, 29);
    h ^= static_cast<std::uint64_t>(local_port) << 48 | static_cast<std::uint64_t>(remote_port) << 32 |
         static_cast<std::uint64_t>(proto.kind) << 8 | proto.number;
    return static_cast<std::size_t>(mix(h));
}

std::size_t FlowKeyHash::operator()(const FlowKey& k) const
{
    return of(k.proto, k.local_port, k.remote_port, k.local, k.remote);
}

std::size_t IpFastHash::operator()(const Ip& ip) const
{
    return static_cast<std::size_t>(mix(ip_words(ip)));
}

std::size_t IpPairHash::operator()(const IpPair& p) const
{
    return static_cast<std::size_t>(mix(ip_words(p.first) ^ (ip_words(p.second) * 0xc2b2ae3d27d4eb4full)));
}

// [SECTION] Copies

Stats::Stats(std::unordered_set<Ip, IpHash> own) : local(std::move(own))
{
}

Stats Stats::for_lan(Lan l)
{
    Stats s;
    s.lan = std::move(l);
    return s;
}

std::uint64_t Stats::fresh_id()
{
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// A copy is a value of its own (a fresh id).
Stats::Stats(const Stats& o)
    : history(o.history), pending(o.pending), lan(o.lan), local(o.local), macs(o.macs), flows(o.flows),
      names(o.names), pair_names(o.pair_names), lookups(o.lookups), programs(o.programs),
      programs_version(o.programs_version), bytes_in(o.bytes_in), bytes_out(o.bytes_out), packets(o.packets),
      first_ts(o.first_ts), last_ts(o.last_ts), dropped(o.dropped), totals_(o.totals_)
{
    relink_all();
}

Stats& Stats::operator=(const Stats& o)
{
    if (this != &o) {
        Stats copy(o);
        *this = std::move(copy);
    }
    return *this;
}

// Moving a hash map hands its nodes over, so the order links stay valid; the
// source is left empty.
Stats::Stats(Stats&& o) noexcept
    : history(std::move(o.history)), pending(std::move(o.pending)), lan(std::move(o.lan)),
      local(std::move(o.local)), macs(std::move(o.macs)), flows(std::move(o.flows)),
      names(std::move(o.names)), pair_names(std::move(o.pair_names)), lookups(std::move(o.lookups)),
      programs(std::move(o.programs)), programs_version(o.programs_version), bytes_in(o.bytes_in),
      bytes_out(o.bytes_out), packets(o.packets), first_ts(o.first_ts), last_ts(o.last_ts),
      dropped(o.dropped), totals_(std::move(o.totals_)), id_(o.id_), oldest_(o.oldest_), newest_(o.newest_)
{
    o.id_ = fresh_id(); // what is left behind is another value
    // The source's hints point into the totals it no longer has.
    o.hints_ = {};
    o.flows.clear();
    o.oldest_ = o.newest_ = nullptr;
}

Stats& Stats::operator=(Stats&& o) noexcept
{
    if (this == &o) return *this;
    history = std::move(o.history);
    pending = std::move(o.pending);
    lan = std::move(o.lan);
    local = std::move(o.local);
    macs = std::move(o.macs);
    flows = std::move(o.flows);
    names = std::move(o.names);
    pair_names = std::move(o.pair_names);
    lookups = std::move(o.lookups);
    programs = std::move(o.programs);
    programs_version = o.programs_version;
    id_ = o.id_;
    o.id_ = fresh_id();
    bytes_in = o.bytes_in;
    bytes_out = o.bytes_out;
    packets = o.packets;
    first_ts = o.first_ts;
    last_ts = o.last_ts;
    dropped = o.dropped;
    totals_ = std::move(o.totals_);
    oldest_ = o.oldest_;
    newest_ = o.newest_;
    hints_ = o.hints_ = {};
    o.flows.clear();
    o.oldest_ = o.newest_ = nullptr;
    return *this;
}

void Stats::clear()
{
    history.clear();
    pending.clear();
    flows.clear();
    names.clear();
    pair_names.clear();
    lookups.clear();
    programs.clear();
    programs_version = 0;
    bytes_in = bytes_out = packets = dropped = 0;
    first_ts = last_ts = 0.0;
    totals_.clear();
    hints_ = {};
    oldest_ = newest_ = nullptr;
    id_ = fresh_id();
}

// [SECTION] Feeding

bool Stats::is_local(const Ip& src) const
{
    if (lan) return lan->contains(src);
    // This computer has a handful of addresses: comparing them is cheaper
    // than hashing one.
    if (local.size() <= 8) return std::find(local.begin(), local.end(), src) != local.end();
    return local.count(src) != 0;
}

void Stats::add(std::uint32_t link_type, std::span<const std::uint8_t> frame, std::uint64_t wire_len,
                double ts)
{
    auto p = parse::packet(link_type, frame);
    if (!p) return;
    // The IP length as the header states it, but never more than the frame
    // could hold: a lying total length must not count 65,535 bytes for a
    // 60-byte frame. The wire length bounds it (the captured bytes may be cut
    // short by the snap length; a wire length below them is not believed).
    const std::uint64_t frame_len = std::max<std::uint64_t>(wire_len, frame.size());
    const std::uint64_t size = std::max<std::uint64_t>(std::min(p->ip_len, frame_len - p->ip_offset), 1);
    bool outbound = is_local(p->src);
    // A packet from one of our addresses sent by another machine's interface
    // (a spoofed or shared address) is not ours.
    if (outbound && !macs.empty() && p->src_mac && !macs.count(*p->src_mac)) outbound = false;
    add_parsed(*p, outbound, size, 1, ts);
}

void Stats::add_sample(const flow::Sample& sample, double ts)
{
    auto p = parse::packet(parse::LINK_ETHERNET, sample.header);
    if (!p) return;
    const std::uint64_t rate = sample.sampling_rate;
    add_parsed(*p, is_local(p->src), sat_mul(sample.frame_length, rate), rate, ts);
}

void Stats::add_flow(const flow::Record& r, double ts)
{
    add_flows(std::span(&r, 1), ts);
}

// The records are taken a group at a time: first each one's key is made and
// hashed and its place in the flow table's index fetched, then they are
// counted in order. The index look-ups of a group (a cache miss each, the
// table being far larger than the cache) so overlap instead of coming one
// after another.
void Stats::add_flows(std::span<const flow::Record> records, double ts)
{
    constexpr std::size_t GROUP = 16;
    struct Ahead {
        FlowKey key;
        std::size_t hash;
        bool outbound;
        bool remote_inside; // network mode: the far end lies inside too
    };
    std::array<Ahead, GROUP> ahead;
    // Every record of the batch is received at `ts`: the totals and the
    // history take the sums of each direction once, as the records one by
    // one would add up (saturating) to the same.
    std::uint64_t sums[2][2] = {}; // [outbound][bytes, packets]
    bool seen[2] = {};
    for (std::size_t at = 0; at < records.size(); at += GROUP) {
        const std::size_t n = std::min(GROUP, records.size() - at);
        for (std::size_t i = 0; i < n; ++i) {
            const flow::Record& r = records[at + i];
            Ahead& a = ahead[i];
            a.outbound = is_local(r.src);
            // An inbound record's far end is its source, just found outside.
            a.remote_inside = a.outbound && lan && lan->contains(r.dst);
            const Ip& near = a.outbound ? r.src : r.dst;
            const Ip& far = a.outbound ? r.dst : r.src;
            // Only TCP and UDP have ports; exporters write ICMP's type and code there.
            const bool ports = r.proto.kind != parse::Proto::Other;
            const std::uint16_t local_port = !ports ? 0 : a.outbound ? r.src_port : r.dst_port;
            const std::uint16_t remote_port = !ports ? 0 : a.outbound ? r.dst_port : r.src_port;
            a.key = FlowKey{r.proto, local_port, remote_port, near, far};
            // Hashed from the record: the key was only just written.
            a.hash = FlowKeyHash::of(r.proto, local_port, remote_port, near, far);
            flows.prefetch_index(a.hash);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const flow::Record& r = records[at + i];
            const Ahead& a = ahead[i];
            auto& sum = sums[a.outbound];
            sum[0] = sat_add(sum[0], r.bytes);
            sum[1] = sat_add(sum[1], r.packets);
            seen[a.outbound] = true;
            Flow& f = flow(a.key, a.hash, ts);
            count_flow(a.key, f, a.outbound, a.remote_inside, r.bytes, r.packets);
        }
    }
    for (bool out : {false, true})
        if (seen[out]) account(out, sums[out][0], sums[out][1], ts);
}

void Stats::add_parsed(const parse::Packet& p, bool outbound, std::uint64_t size, std::uint64_t count,
                       double ts)
{
    account(outbound, size, count, ts);
    names_from(p, outbound, ts);
    std::optional<std::string> sni;
    if (outbound && p.proto.kind == parse::Proto::Tcp && !p.payload.empty()) {
        if ((sni = parse::tls_sni(p.payload)) && keepable(*sni))
            store_name(p.src, p.dst, *sni);
        else
            sni.reset();
    }
    FlowKey key = outbound ? FlowKey{p.proto, p.src_port, p.dst_port, p.src, p.dst}
                           : FlowKey{p.proto, p.dst_port, p.src_port, p.dst, p.src};
    Flow& f = flow(key, ts);
    count_flow(key, f, outbound, lan && lan->contains(key.remote), size, count);
    if (sni) f.name = std::move(sni);
}

void Stats::count_flow(const FlowKey& key, Flow& f, bool outbound, bool remote_inside, std::uint64_t n,
                       std::uint64_t count)
{
    f.bytes[outbound ? 1 : 0] = sat_add(f.bytes[outbound ? 1 : 0], n);
    f.packets = sat_add(f.packets, count);
    if (outbound)
        add_totals(key.local, 0, n);
    else
        add_totals(key.local, n, 0);
    if (remote_inside) {
        if (outbound)
            add_totals(key.remote, n, 0);
        else
            add_totals(key.remote, 0, n);
    }
}

void Stats::add_totals(const Ip& addr, std::uint64_t rx, std::uint64_t tx)
{
    // The bytes that differ most between the hosts of a network.
    TotalsHint& hint = hints_[(addr.bytes[3] ^ addr.bytes[2] ^ addr.bytes[15]) % hints_.size()];
    if (!hint.totals || !(hint.addr == addr)) {
        auto it = totals_.find(addr);
        if (it == totals_.end()) {
            if (totals_.size() >= MAX_ADDRESSES) return;
            it = totals_.emplace(addr, Totals{0, 0}).first;
        }
        hint = {addr, &it->second};
    }
    hint.totals->first = sat_add(hint.totals->first, rx);
    hint.totals->second = sat_add(hint.totals->second, tx);
}

void Stats::account(bool outbound, std::uint64_t n, std::uint64_t count, double ts)
{
    if (first_ts == 0.0) first_ts = ts;
    last_ts = std::max(last_ts, ts);
    packets = sat_add(packets, count);
    if (outbound)
        bytes_out = sat_add(bytes_out, n);
    else
        bytes_in = sat_add(bytes_in, n);
    const std::uint64_t s = second_of(ts);
    if (!history.empty()) {
        Second& back = history.back();
        if (back.second == s) {
            if (outbound)
                back.out = sat_add(back.out, n);
            else
                back.in = sat_add(back.in, n);
            return;
        }
        const std::uint64_t p = back.second;
        if (p < s && s - p - 1 > 0 && s - p - 1 < MAX_HISTORY)
            for (std::uint64_t q = p + 1; q < s; ++q) history.push_back({q, 0, 0});
    }
    history.push_back(outbound ? Second{s, 0, n} : Second{s, n, 0});
    while (history.size() > MAX_HISTORY) history.pop_front();
}

// [SECTION] Flow table and its order

void Stats::unlink(Flow& f)
{
    (f.link.older ? f.link.older->link.newer : oldest_) = f.link.newer;
    (f.link.newer ? f.link.newer->link.older : newest_) = f.link.older;
    f.link.older = f.link.newer = nullptr;
}

// Links f by its `last`: after every flow whose `last` is not later. Times
// normally arrive in order, so the walk from the newest end stops at once.
void Stats::link_newest(Flow& f)
{
    Flow* after = newest_;
    while (after && std::strong_order(after->last, f.last) > 0) after = after->link.older;
    f.link.older = after;
    f.link.newer = after ? after->link.newer : oldest_;
    (f.link.older ? f.link.older->link.newer : oldest_) = &f;
    (f.link.newer ? f.link.newer->link.older : newest_) = &f;
}

void Stats::relink_all()
{
    oldest_ = newest_ = nullptr;
    std::vector<std::pair<std::uint32_t, Flow*>> all;
    all.reserve(flows.size());
    for (auto it = flows.begin(); it != flows.end(); ++it) all.emplace_back(flows.entry_of(it), &it->second);
    std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) {
        return std::strong_order(x.second->last, y.second->last) < 0;
    });
    for (auto& [e, f] : all) {
        f->link = {};
        f->link.entry = e;
        link_newest(*f);
    }
}

Flow& Stats::flow(const FlowKey& key, double ts)
{
    return flow(key, FlowKeyHash()(key), ts);
}

Flow& Stats::flow(const FlowKey& key, std::size_t h, double ts)
{
    auto [it, place] = flows.find_place(key, h);
    if (it == flows.end()) {
        if (flows.size() >= MAX_FLOWS) {
            if (oldest_) {
                // The evicted flow's entry is the one the new flow takes.
                auto victim = flows.entry(oldest_->link.entry);
                unlink(*oldest_);
                flows.release(victim);
            } else {
                // Flows put into the table from outside are not linked: find
                // the oldest the slow way.
                auto old = std::min_element(flows.begin(), flows.end(), [](const auto& x, const auto& y) {
                    return std::strong_order(x.second.last, y.second.last) < 0;
                });
                flows.erase(old);
            }
        }
        // Eviction leaves the index alone but every sixteenth time: then
        // the key's place is looked up again.
        it = flows.emplace_at(key, h, place).first;
        it->second.first = ts;
        it->second.last = ts;
        it->second.link.entry = flows.entry_of(it);
        link_newest(it->second);
        // With the table full the next new keys evict the flows now oldest,
        // which were last touched long ago: fetch them ahead while the next
        // frames are counted. Each insert fetches the flow three places after
        // the oldest (whose neighbours the inserts before fetched, when
        // nothing touched them since), so an eviction finds it in the cache.
        // Its index position is freed later, with those of other evictions.
        if (oldest_ && flows.size() >= MAX_FLOWS) {
            Flow* next = oldest_->link.newer;
            if (Flow* after = next ? next->link.newer : nullptr)
                if (after->link.newer) flows.prefetch(after->link.newer);
        }
        return it->second;
    }
    Flow& f = it->second;
    if (!f.link.entry) {
        f.link.entry = flows.entry_of(it);
    } else if (newest_ == &f && std::strong_order(f.last, ts) <= 0) {
        f.last = ts;
        return f;
    } else {
        unlink(f);
    }
    f.last = ts;
    link_newest(f);
    return f;
}

// [SECTION] DNS and learned names

void Stats::names_from(const parse::Packet& p, bool outbound, double ts)
{
    if (p.proto.kind != parse::Proto::Udp || (p.src_port != 53 && p.dst_port != 53)) return;
    parse::DnsScan& msg = dns_;
    if (!parse::dns_scan(p.payload, msg)) return;
    while (!pending.empty() && ts - pending.front().ts > PENDING_SECS) pending.pop_front();
    if (msg.response) {
        // Matched by where the answer goes: to a querying client that is ours
        // or inside the network. A resolver inside the network (the router)
        // answering an inside client is learned from too.
        if (p.src_port != 53 || !msg.has_query) return;
        if (!is_local(p.dst)) return;
        auto hit = std::find_if(pending.begin(), pending.end(), [&](const Pending& q) {
            return q.client == p.dst && q.server == p.src && q.client_port == p.dst_port && q.id == msg.id &&
                   text::equal_ignore_case(q.name, msg.query);
        });
        if (hit == pending.end()) return;
        pending.erase(hit);
        // Every answer is filed under the question's name.
        for (std::size_t i = 0; i < msg.count; ++i) learn_name(p.dst, msg.answers[i], msg.query);
        return;
    }
    if (!outbound || p.dst_port != 53 || !msg.has_query || msg.query.size() > parse::MAX_NAME) return;
    pending.push_back({msg.query, ts, p.src_port, msg.id, p.src, p.dst}); // as written, for matching
    if (pending.size() > MAX_PENDING) pending.pop_front();
    std::string& shown = msg.query;
    if (!keepable(shown)) return;
    auto it = lookups.find(shown);
    if (it != lookups.end())
        it->second = sat_add(it->second, 1);
    else if (lookups.size() < MAX_LOOKUPS)
        lookups.emplace(shown, 1);
}

void Stats::learn(const Ip& client, const Ip& addr, std::string name)
{
    if (!keepable(name)) return;
    store_name(client, addr, name);
}

// learn() for a name not owned yet: a string is made only when it is stored.
void Stats::learn_name(const Ip& client, const Ip& addr, std::string_view name)
{
    if (name.size() > parse::MAX_NAME || name.empty()) return;
    if (!printable_ascii(name)) return learn(client, addr, std::string(name));
    store_name(client, addr, name);
}

// Stores a kept name: an older name of the key is replaced in place; a new key
// only while the table has room.
void Stats::store_name(const Ip& client, const Ip& addr, std::string_view name)
{
    if (!lan) {
        auto it = names.find(addr);
        if (it != names.end())
            it->second.assign(name);
        else if (names.size() < MAX_NAMES)
            names.emplace(addr, std::string(name));
        return;
    }
    const IpPair key{client, addr};
    auto it = pair_names.find(key);
    if (it != pair_names.end())
        it->second.assign(name);
    else if (pair_names.size() < MAX_NAMES)
        pair_names.emplace(key, std::string(name));
}

// [SECTION] Reading

std::optional<std::string_view> Stats::name_for(const Ip& client, const Ip& addr) const
{
    if (lan) {
        auto it = pair_names.find({client, addr});
        if (it == pair_names.end()) return std::nullopt;
        return std::string_view(it->second);
    }
    auto it = names.find(addr);
    if (it == names.end()) return std::nullopt;
    return std::string_view(it->second);
}

std::pair<double, double> Stats::recent_rate(double now) const
{
    if (history.empty()) return {0.0, 0.0};
    // The window is the RATE_SECS seconds ending with the current one, cut
    // at the run's first second so a young run is not diluted.
    const std::uint64_t end = second_of(now);
    const std::uint64_t first = std::min(second_of(first_ts), history.front().second);
    const std::uint64_t span = end >= first ? std::min<std::uint64_t>(end - first + 1, RATE_SECS) : 1;
    double in = 0, out = 0;
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->second > end) continue;
        if (end - it->second >= span) break;
        in += static_cast<double>(it->in);
        out += static_cast<double>(it->out);
    }
    const double k = static_cast<double>(span);
    return {in / k, out / k};
}

} // namespace traffic::stats
