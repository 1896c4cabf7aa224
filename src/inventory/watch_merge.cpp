// The merge of one sweep into the inventory: sightings grouped by key, new,
// back, gone, address, name, port and take-over events, and the port sets.
//
// GUI thread only (see watch.h).
#include "inventory/watch.h"

#include "base/ip_text.h"
#include "base/text.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace watch {

namespace {

// The key of numeric port order: the piece as an unsigned 32-bit number, or
// the largest one when it is not such a number.
std::uint32_t port_key(std::string_view piece)
{
    auto v = text::parse_unsigned(piece, std::numeric_limits<std::uint32_t>::max());
    return v ? static_cast<std::uint32_t>(*v) : std::numeric_limits<std::uint32_t>::max();
}

} // namespace

std::set<std::string> port_set(std::string_view ports)
{
    std::set<std::string> out;
    for (auto piece : text::split(ports, ',')) {
        piece = text::trim(piece);
        if (!piece.empty()) out.emplace(piece);
    }
    return out;
}

std::string join_ports(const std::set<std::string>& ports)
{
    std::vector<std::pair<std::uint32_t, const std::string*>> keyed;
    keyed.reserve(ports.size());
    for (const auto& p : ports) keyed.emplace_back(port_key(p), &p);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [k, p] : keyed) {
        if (!out.empty()) out += ',';
        out += *p;
    }
    return out;
}

std::string key_of(const Seen& s)
{
    return s.mac ? *s.mac : "ip:" + ip_text::dotted(s.ip);
}

namespace {

struct Group {
    std::string key;
    std::vector<const Seen*> seen; // address order
};

// Devices that can lose an address to another device (with a MAC and online),
// by their primary address, positions ascending. Kept current while the merge
// moves devices, so the take-over test never walks the whole list.
class HolderIndex {
public:
    // Only the sweep's addresses can be asked about, so only their holders are kept.
    HolderIndex(const std::vector<Device>& devices, const std::unordered_set<Ipv4>& asked)
    {
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (devices[i].mac && devices[i].online && asked.count(devices[i].ip))
                by_ip_[devices[i].ip].push_back(i);
    }
    void remove(Ipv4 ip, std::size_t pos)
    {
        auto it = by_ip_.find(ip);
        if (it == by_ip_.end()) return;
        auto& v = it->second;
        auto p = std::lower_bound(v.begin(), v.end(), pos);
        if (p != v.end() && *p == pos) v.erase(p);
    }
    void add(Ipv4 ip, std::size_t pos)
    {
        auto& v = by_ip_[ip];
        auto p = std::lower_bound(v.begin(), v.end(), pos);
        if (p == v.end() || *p != pos) v.insert(p, pos);
    }
    // The first holder of any of `ips` other than `self`; npos when none.
    std::size_t first(const std::vector<Ipv4>& ips, std::size_t self) const
    {
        std::size_t best = std::string::npos;
        for (auto ip : ips) {
            auto it = by_ip_.find(ip);
            if (it == by_ip_.end()) continue;
            for (auto pos : it->second) {
                if (pos == self) continue;
                best = std::min(best, pos);
                break;
            }
        }
        return best;
    }

private:
    std::unordered_map<Ipv4, std::vector<std::size_t>> by_ip_;
};

} // namespace

std::vector<Event> Inventory::apply(const std::vector<Seen>& seen, const std::unordered_set<Ipv4>& covered,
                                    std::uint64_t now)
{
    ++version;
    std::vector<Event> out;
    auto event = [&](std::string key, EventKind kind, std::string old, std::string fresh) {
        out.push_back(Event{now, std::move(key), kind, std::move(old), std::move(fresh)});
    };

    // 1. Sightings in address order (stable).
    std::vector<const Seen*> sorted;
    sorted.reserve(seen.size());
    for (const auto& s : seen) sorted.push_back(&s);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Seen* a, const Seen* b) { return a->ip < b->ip; });

    // 2. Groups by key, in order of first occurrence.
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> group_of;
    std::unordered_set<Ipv4> sweep_ips;
    sweep_ips.reserve(sorted.size());
    for (const Seen* s : sorted) {
        sweep_ips.insert(s->ip);
        auto key = key_of(*s);
        auto [it, fresh] = group_of.emplace(key, groups.size());
        if (fresh) groups.push_back(Group{std::move(key), {}});
        groups[it->second].seen.push_back(s);
    }

    // The MACs of the whole sweep, made only when a take-over is in question.
    std::optional<std::unordered_set<std::string>> sweep_macs;
    auto answered = [&](const std::string& mac) {
        if (!sweep_macs) {
            sweep_macs.emplace();
            for (const auto& s : seen)
                if (s.mac) sweep_macs->insert(*s.mac);
        }
        return sweep_macs->count(mac) > 0;
    };

    position(""); // bring the key index up to date before appending
    HolderIndex holders(devices, sweep_ips);
    // Positions of the devices this merge saw (step 4), instead of their keys.
    std::vector<char> seen_pos(devices.size() + groups.size(), 0);

    for (const auto& g : groups) {
        // 3. The group's values.
        const Seen& first = *g.seen.front();
        std::vector<Ipv4> ips;
        ips.reserve(g.seen.size());
        for (const Seen* s : g.seen) ips.push_back(s->ip); // already ascending
        const Ipv4 primary = ips.front();
        std::string hostname;
        for (const Seen* s : g.seen)
            if (!s->hostname.empty()) {
                hostname = s->hostname;
                break;
            }
        std::string ports = first.ports;
        if (g.seen.size() > 1) {
            auto set = port_set(ports);
            for (std::size_t i = 1; i < g.seen.size(); ++i) {
                for (auto& p : port_set(g.seen[i]->ports)) set.insert(p);
                ports = join_ports(set);
            }
        }

        const std::size_t self = position(g.key);
        seen_pos[self] = 1; // 4. (a new device gets position self)

        // 5. Take-over: another online device with a MAC held one of these addresses.
        if (first.mac) {
            auto d = holders.first(ips, self);
            if (d != std::string::npos && !answered(*devices[d].mac))
                event(g.key, EventKind::Takeover, devices[d].key, ip_text::dotted(primary));
        }

        if (self == devices.size()) {
            // 7. A new device.
            event(g.key, EventKind::New, {}, ip_text::dotted(primary));
            Device dev;
            dev.key = g.key;
            dev.mac = first.mac;
            dev.vendor = first.vendor;
            dev.hostname = hostname;
            dev.ports = ports;
            dev.ip = primary;
            dev.ips = ips;
            dev.known_ports = ports;
            dev.first_seen = now;
            dev.last_seen = now;
            dev.online = true;
            devices.push_back(std::move(dev));
            if (first.mac) holders.add(primary, devices.size() - 1);
            reindex_append_(devices.size() - 1);
            continue;
        }

        // 8. A known device.
        Device& dev = devices[self];
        if (!dev.online) event(g.key, EventKind::Back, {}, ip_text::dotted(primary));
        auto in_group = [&](Ipv4 ip) { return std::binary_search(ips.begin(), ips.end(), ip); };
        bool kept = in_group(dev.ip) || std::any_of(dev.ips.begin(), dev.ips.end(), in_group);
        if (!kept) event(g.key, EventKind::Ip, ip_text::dotted(dev.ip), ip_text::dotted(primary));
        if (dev.mac && dev.online) holders.remove(dev.ip, self);
        dev.ip = primary;
        dev.ips = ips;
        if (!hostname.empty()) {
            if (!dev.hostname.empty() && dev.hostname != hostname)
                event(g.key, EventKind::Name, dev.hostname, hostname);
            dev.hostname = hostname;
        }
        auto known = port_set(dev.known_ports);
        std::set<std::string> fresh;
        for (auto& p : port_set(ports))
            if (!known.count(p)) fresh.insert(p);
        if (!fresh.empty()) event(g.key, EventKind::Ports, dev.ports, join_ports(fresh));
        known.insert(fresh.begin(), fresh.end());
        dev.known_ports = join_ports(known);
        dev.ports = ports;
        if (!first.vendor.empty()) dev.vendor = first.vendor;
        dev.last_seen = now;
        dev.online = true;
        if (dev.mac) holders.add(dev.ip, self);
    }

    // 9. Devices of the covered range that were not seen.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        auto& dev = devices[i];
        if (dev.online && !seen_pos[i] && covered.count(dev.ip)) {
            dev.online = false;
            event(dev.key, EventKind::Gone, {}, ip_text::dotted(dev.ip));
        }
    }
    return out;
}

} // namespace watch
