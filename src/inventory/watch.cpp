// The inventory model, its merge, its texts and its files.
//
// Sections:
//   small texts      trimming, numbers, UTF-8 lines, port order
//   merge            seen_from helpers, port_set, Inventory::apply and its index
//   texts            name, describe, alarm, fmt_time, kind names
//   files            the four readers and writers, load, save
//   watcher          notification, unknown_keys (the tick is in watch_tick.cpp)
//
// GUI thread only (see watch.h).
#include "inventory/watch.h"
#include "base/text.h"

#include "base/data_dir.h"
#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/unix_time.h"
#include "scanner/vendor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <unordered_map>

namespace watch {

namespace {

// ---- small texts ----------------------------------------------------------

using text::is_space;
using text::trim;

// Decimal digits with one optional leading "+", fitting in `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max)
{
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<std::uint64_t> parse_u64(std::string_view s)
{
    return parse_unsigned(s, std::numeric_limits<std::uint64_t>::max());
}

bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (s.size() - i - 1 < n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Lines split at line feeds, one carriage return before a line feed removed.
// Lines that are not valid UTF-8 are dropped, so a damaged stretch of a file
// costs only its own lines.
template <class F> void for_each_line(std::string_view text, F&& f)
{
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (valid_utf8(line)) f(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// How many records to reserve for a file: one per line, capped, so a damaged
// file of nothing but line feeds cannot ask for gigabytes before parsing.
std::size_t reserve_estimate(std::string_view text)
{
    constexpr std::size_t CAP = 4096;
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    return std::min(lines, CAP);
}

// Into a vector the caller reuses, so reading a file does not allocate per line.
void split_into(std::string_view s, char sep, std::vector<std::string_view>& out)
{
    out.clear();
    for (;;) {
        auto p = s.find(sep);
        out.push_back(s.substr(0, p));
        if (p == std::string_view::npos) break;
        s.remove_prefix(p + 1);
    }
}

std::vector<std::string_view> split(std::string_view s, char sep)
{
    std::vector<std::string_view> out;
    split_into(s, sep, out);
    return out;
}

// The key of numeric port order: the piece as an unsigned 32-bit number, or
// the largest one when it is not such a number.
std::uint32_t port_key(std::string_view piece)
{
    auto v = parse_unsigned(piece, std::numeric_limits<std::uint32_t>::max());
    return v ? static_cast<std::uint32_t>(*v) : std::numeric_limits<std::uint32_t>::max();
}

bool is_ip_key(std::string_view key)
{
    return key.starts_with("ip:");
}

// MAC keys are kept in upper case, whatever case the source gave.
std::string upper_key(std::string_view key)
{
    std::string out(key);
    if (is_ip_key(key)) return out;
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string dotted(Ipv4 ip)
{
    return ip_text::dotted(ip);
}

} // namespace

// ---- merge ----------------------------------------------------------------

std::set<std::string> port_set(std::string_view ports)
{
    std::set<std::string> out;
    for (auto piece : split(ports, ',')) {
        piece = trim(piece);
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
    return s.mac ? *s.mac : "ip:" + dotted(s.ip);
}

void Inventory::reindex() const
{
    index_.clear();
    index_.reserve(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) index_.emplace(devices[i].key, i); // first one wins
    indexed_size_ = devices.size();
}

std::size_t Inventory::position(std::string_view key) const
{
    // The index is trusted while `devices` has the size it was built for; a
    // hit is checked against the device itself, so an edit from outside
    // (forgetting, reordering) shows up as a stale hit or a new size. Copies
    // of the inventory keep a valid index (positions, not pointers).
    if (indexed_size_ != devices.size()) reindex();
    auto it = index_.find(std::string(key));
    if (it == index_.end()) return devices.size();
    if (it->second < devices.size() && devices[it->second].key == key) return it->second;
    reindex();
    it = index_.find(std::string(key));
    return it == index_.end() ? devices.size() : it->second;
}

const Device* Inventory::find(std::string_view key) const
{
    auto p = position(key);
    return p < devices.size() ? &devices[p] : nullptr;
}

Device* Inventory::find(std::string_view key)
{
    auto p = position(key);
    return p < devices.size() ? &devices[p] : nullptr;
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
                event(g.key, EventKind::Takeover, devices[d].key, dotted(primary));
        }

        if (self == devices.size()) {
            // 7. A new device.
            event(g.key, EventKind::New, {}, dotted(primary));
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
        if (!dev.online) event(g.key, EventKind::Back, {}, dotted(primary));
        auto in_group = [&](Ipv4 ip) { return std::binary_search(ips.begin(), ips.end(), ip); };
        bool kept = in_group(dev.ip) || std::any_of(dev.ips.begin(), dev.ips.end(), in_group);
        if (!kept) event(g.key, EventKind::Ip, dotted(dev.ip), dotted(primary));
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
            event(dev.key, EventKind::Gone, {}, dotted(dev.ip));
        }
    }
    return out;
}

void Inventory::reindex_append_(std::size_t pos) const
{
    // Keeps the cache valid across an append made by the merge itself.
    if (indexed_size_ + 1 == devices.size() && pos + 1 == devices.size()) {
        index_.emplace(devices[pos].key, pos);
        indexed_size_ = devices.size();
    } else {
        reindex();
    }
}

// ---- texts ----------------------------------------------------------------

std::string Inventory::name(std::string_view key) const
{
    const Device* d = find(key);
    if (!d) return std::string(key);
    if (!d->label.empty()) return d->label;
    if (!d->hostname.empty()) return d->hostname;
    if (!d->vendor.empty()) return vendor::short_name(vendor::display(d->vendor));
    return d->key;
}

std::string Inventory::describe(const Event& e) const
{
    const bool en = i18n::english();
    const std::string n = name(e.key);
    auto word = [en](const char* de, const char* english) { return std::string(en ? english : de); };
    switch (e.kind) {
    case EventKind::New:
        return word("Neues Gerät:", "New device:") + " " + n + " (" + e.new_ + ")";
    case EventKind::Back:
        return word("Wieder da:", "Back online:") + " " + n + " (" + e.new_ + ")";
    case EventKind::Gone:
        return word("Nicht mehr erreichbar:", "No longer reachable:") + " " + n + " (" + e.new_ + ")";
    case EventKind::Ip:
        return n + ": " + word("IP gewechselt", "IP changed") + " " + e.old + " → " + e.new_;
    case EventKind::Name:
        return n + ": " + word("Name geändert", "name changed") + " „" + e.old + "“ → „" + e.new_ + "“";
    case EventKind::Ports:
        return n + ": " + word("neu offene Ports", "newly open ports") + " " + e.new_;
    case EventKind::Takeover:
        return "⚠ IP " + e.new_ + " " +
               word("wird jetzt von einem anderen Gerät benutzt:", "is now used by a different device:") +
               " " + n + " (" + word("vorher", "before") + ": " + name(e.old) + ")";
    }
    return {};
}

bool Inventory::alarm(const Event& e) const
{
    switch (e.kind) {
    case EventKind::Takeover:
        return true;
    case EventKind::New:
    case EventKind::Ports: {
        const Device* d = find(e.key);
        return !d || !d->trusted;
    }
    default:
        return false;
    }
}

std::string fmt_time(std::uint64_t secs)
{
    return unix_time::local_text(secs);
}

namespace {
constexpr std::string_view KIND_NAMES[] = {"new", "back", "gone", "ip", "name", "ports", "takeover"};
}

std::string_view kind_name(EventKind k)
{
    auto i = static_cast<std::size_t>(k);
    return i < std::size(KIND_NAMES) ? KIND_NAMES[i] : "new";
}

std::optional<EventKind> kind_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < std::size(KIND_NAMES); ++i)
        if (KIND_NAMES[i] == name) return static_cast<EventKind>(i);
    return std::nullopt;
}

// ---- files ----------------------------------------------------------------

std::optional<std::filesystem::path> dir()
{
    return data_dir::path();
}

namespace {

const char* const DEVICES_HEADER = "# "
                                   "key\tmac\tvendor\tlabel\tip\thostname\tports\tfirst_seen\tlast_"
                                   "seen\ttrusted\tonline\tips\tknown_ports\n";
const char* const EVENTS_HEADER = "# ts\tkey\tkind\told\tnew\n";
const char* const HISTORY_HEADER = "# ts\tscanned\talive\topen_ports\tunknown\tnew\n";

} // namespace

std::string devices_text(const std::vector<Device>& devices)
{
    std::string out = DEVICES_HEADER;
    out.reserve(devices.size() * 128 + out.size());
    for (const auto& d : devices) {
        out += text::one_line(d.key);
        out += '\t';
        if (d.mac) out += text::one_line(*d.mac);
        out += '\t';
        out += text::one_line(d.vendor);
        out += '\t';
        out += text::one_line(d.label);
        out += '\t';
        out += dotted(d.ip);
        out += '\t';
        out += text::one_line(d.hostname);
        out += '\t';
        out += text::one_line(d.ports);
        out += '\t';
        out += std::to_string(d.first_seen);
        out += '\t';
        out += std::to_string(d.last_seen);
        out += '\t';
        out += d.trusted ? '1' : '0';
        out += '\t';
        out += d.online ? '1' : '0';
        out += '\t';
        for (std::size_t i = 0; i < d.ips.size(); ++i) {
            if (i) out += ',';
            out += dotted(d.ips[i]);
        }
        out += '\t';
        out += text::one_line(d.known_ports);
        out += '\n';
    }
    return out;
}

std::vector<Device> read_devices(std::string_view text)
{
    std::vector<Device> out;
    const auto lines = reserve_estimate(text);
    out.reserve(lines);
    std::unordered_set<std::string> keys;
    keys.reserve(lines);
    std::vector<std::string_view> f;
    for_each_line(text, [&](std::string_view line) {
        if (line.starts_with('#')) return;
        split_into(line, '\t', f);
        if (f.size() < 11) return;
        auto ip = ip_text::parse(f[4]);
        if (!ip) return;
        Device d;
        d.key = upper_key(f[0]);
        if (!keys.insert(d.key).second) return; // a duplicate key: the first line wins
        if (!f[1].empty()) d.mac = is_ip_key(d.key) ? std::string(f[1]) : upper_key(f[1]);
        d.vendor = f[2];
        d.label = f[3];
        d.ip = *ip;
        d.hostname = f[5];
        d.ports = f[6];
        d.first_seen = parse_u64(f[7]).value_or(0);
        d.last_seen = parse_u64(f[8]).value_or(0);
        d.trusted = f[9] == "1";
        d.online = f[10] == "1";
        if (f.size() > 11)
            for (auto piece : split(f[11], ','))
                if (auto a = ip_text::parse(piece)) d.ips.push_back(*a);
        if (d.ips.empty()) d.ips.push_back(*ip);
        d.known_ports = f.size() >= 13 ? std::string(f[12]) : d.ports;
        out.push_back(std::move(d));
    });
    return out;
}

std::string events_text(const std::vector<Event>& events)
{
    std::string out = EVENTS_HEADER;
    out.reserve(events.size() * 64 + out.size());
    for (const auto& e : events) {
        out += std::to_string(e.ts);
        out += '\t';
        out += text::one_line(e.key);
        out += '\t';
        out += kind_name(e.kind);
        out += '\t';
        out += text::one_line(e.old);
        out += '\t';
        out += text::one_line(e.new_);
        out += '\n';
    }
    return out;
}

std::vector<Event> read_events(std::string_view text)
{
    std::vector<Event> out;
    out.reserve(reserve_estimate(text));
    std::vector<std::string_view> f;
    for_each_line(text, [&](std::string_view line) {
        if (line.starts_with('#')) return;
        split_into(line, '\t', f);
        if (f.size() < 5) return;
        auto kind = kind_from_name(f[2]);
        if (!kind) return;
        Event e;
        e.ts = parse_u64(f[0]).value_or(0);
        e.key = upper_key(f[1]);
        e.kind = *kind;
        e.old = *kind == EventKind::Takeover ? upper_key(f[3]) : std::string(f[3]);
        e.new_ = f[4];
        out.push_back(std::move(e));
    });
    return out;
}

std::string history_text(const std::vector<ScanStat>& history)
{
    std::string out = HISTORY_HEADER;
    for (const auto& h : history) {
        out += std::to_string(h.ts) + '\t' + std::to_string(h.scanned) + '\t' + std::to_string(h.alive) +
               '\t' + std::to_string(h.open_ports) + '\t' + std::to_string(h.unknown) + '\t' +
               std::to_string(h.new_) + '\n';
    }
    return out;
}

std::vector<ScanStat> read_history(std::string_view text)
{
    std::vector<ScanStat> out;
    for_each_line(text, [&](std::string_view line) {
        if (line.starts_with('#')) return;
        // The first six fields are the numbers; a damaged one skips the line, as
        // shifting the rest left would save them into the wrong columns.
        const auto f = split(line, '\t');
        if (f.size() < 6) return;
        std::uint64_t n[6];
        for (std::size_t i = 0; i < 6; ++i) {
            auto v = parse_u64(f[i]);
            if (!v) return;
            n[i] = *v;
        }
        out.push_back(ScanStat{n[0], n[1], n[2], n[3], n[4], n[5]});
    });
    return out;
}

std::string conf_text(const Watcher& w)
{
    std::string out;
    out += "auto_minutes=" + std::to_string(w.auto_minutes) + '\n';
    out += std::string("notify=") + (w.notify ? "1" : "0") + '\n';
    out += std::string("mqtt_enabled=") + (w.mqtt.enabled ? "1" : "0") + '\n';
    out += "mqtt_host=" + text::no_breaks(w.mqtt.host) + '\n';
    out += "mqtt_port=" + std::to_string(w.mqtt.port) + '\n';
    out += "mqtt_user=" + text::no_breaks(w.mqtt.user) + '\n';
    out += "mqtt_base=" + text::no_breaks(w.mqtt.base) + '\n';
    return out;
}

void read_conf(std::string_view text, Watcher& w)
{
    for_each_line(text, [&](std::string_view line) {
        auto eq = line.find('=');
        if (eq == std::string_view::npos) return;
        auto key = line.substr(0, eq);
        auto value = trim(line.substr(eq + 1));
        if (key == "auto_minutes")
            w.auto_minutes = static_cast<std::uint32_t>(parse_unsigned(value, 0xFFFFFFFFu).value_or(0));
        else if (key == "notify")
            w.notify = value != "0";
        else if (key == "mqtt_enabled")
            w.mqtt.enabled = value == "1";
        else if (key == "mqtt_host")
            w.mqtt.host = value;
        else if (key == "mqtt_port")
            w.mqtt.port = mqtt::parse_port(value); // 0 and unreadable values mean the default port
        else if (key == "mqtt_user")
            w.mqtt.user = value;
        else if (key == "mqtt_base" && !value.empty())
            w.mqtt.base = value;
    });
}

namespace {

const char* const DEVICES_FILE = "devices.tsv";
const char* const EVENTS_FILE = "events.tsv";
const char* const HISTORY_FILE = "history.tsv";
const char* const CONF_FILE = "watch.conf";

std::string locked_text()
{
    return i18n::tr(
        "Eine andere laufende Kopie des Programms benutzt den Datenordner; es wird nichts gespeichert.",
        "Another running copy of the program uses the data folder; nothing is saved.");
}

// Takes the folder lock when it is not held yet; false when another copy holds
// it. Any other refusal (no folder) lets the writes report their own errors.
bool take_lock(Watcher& w)
{
    if (w.guard.locked_out) return false;
    auto refused = data_dir::claim();
    if (refused && refused->busy) {
        w.guard.locked_out = true;
        w.guard.reason = locked_text();
        return false;
    }
    return true;
}

} // namespace

Watcher Watcher::load()
{
    Watcher w;
    auto folder = dir();
    if (!folder) return w;
    take_lock(w);

    auto part = [&](const char* file) {
        auto got = data_dir::read(*folder / file);
        if (got.error) {
            w.guard.unreadable.insert(file);
            if (w.guard.reason.empty())
                w.guard.reason = std::string(file) + ": " + *got.error + " – " +
                                 i18n::tr("nicht gelesen, daher nicht überschrieben",
                                          "could not be read, so it is not overwritten");
        }
        return got.text ? std::move(*got.text) : std::string();
    };
    w.inventory.devices = read_devices(part(DEVICES_FILE));
    w.inventory.events = read_events(part(EVENTS_FILE));
    w.history = read_history(part(HISTORY_FILE));
    read_conf(part(CONF_FILE), w);
    if (!w.guard.reason.empty()) w.save_error = w.guard.reason;
    return w;
}

void Watcher::save()
{
    auto folder = dir();
    if (!folder) {
        save_error = "entity not found";
        return;
    }
    if (!take_lock(*this)) {
        save_error = guard.reason;
        return;
    }
    auto write = [&](const char* file, const std::string& text) -> bool {
        if (guard.unreadable.count(file)) return true;
        if (auto e = data_dir::write(*folder / file, text)) {
            save_error = std::string(file) + ": " + *e;
            return false;
        }
        return true;
    };
    if (!write(DEVICES_FILE, devices_text(inventory.devices))) return;
    if (!write(EVENTS_FILE, events_text(inventory.events))) return;
    if (!write(HISTORY_FILE, history_text(history))) return;
    if (!write(CONF_FILE, conf_text(*this))) return;
    save_error = guard.unreadable.empty() ? std::nullopt : std::optional<std::string>(guard.reason);
}

// ---- watcher --------------------------------------------------------------

std::set<std::string> Watcher::unknown_keys() const
{
    std::set<std::string> out;
    for (const auto& d : inventory.devices)
        if (!d.trusted) out.insert(d.key);
    return out;
}

std::optional<std::pair<std::string, std::string>> notification(const std::vector<std::string>& texts)
{
    if (texts.empty()) return std::nullopt;
    std::string body;
    for (std::size_t i = 0; i < texts.size() && i < 3; ++i) {
        if (i) body += '\n';
        body += texts[i];
    }
    if (texts.size() > 3)
        body += "\n+" + std::to_string(texts.size() - 3) + " " + i18n::tr("weitere", "more");
    return std::make_pair(std::string(i18n::tr("Geräte-Wächter", "Device watch")), body);
}

} // namespace watch
