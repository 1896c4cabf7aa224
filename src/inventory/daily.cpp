// Daily traffic store and tracker.
//
//   [SECTION] addresses
//   [SECTION] Store
//   [SECTION] Tracker
//   [SECTION] days
//   [SECTION] process-wide store
#include "inventory/daily.h"

#include "base/data_dir.h"
#include "base/ip_text.h"
#include "base/tsv.h"
#include "base/unix_time.h"
#include "platform/localtime.h"
#include "platform/paths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace daily {

namespace {

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

} // namespace

// [SECTION] addresses

Ip Ip::v4(std::uint32_t host_order)
{
    Ip ip;
    ip.bytes[0] = static_cast<std::uint8_t>(host_order >> 24);
    ip.bytes[1] = static_cast<std::uint8_t>(host_order >> 16);
    ip.bytes[2] = static_cast<std::uint8_t>(host_order >> 8);
    ip.bytes[3] = static_cast<std::uint8_t>(host_order);
    return ip;
}

Ip Ip::from_v6(const std::array<std::uint8_t, 16>& bytes)
{
    Ip ip;
    ip.v6 = true;
    ip.bytes = bytes;
    return ip;
}

std::string Ip::text() const
{
    char buf[64];
    if (!v6)
        return ip_text::dotted(std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                               std::uint32_t{bytes[2]} << 8 | bytes[3]);
    std::uint16_t g[8];
    for (std::size_t i = 0; i < 8; ++i)
        g[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    // IPv4-mapped addresses keep the dotted tail (RFC 5952 section 5).
    if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff) {
        std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
        return buf;
    }
    // The longest run of at least two zero groups becomes "::", the first on a tie.
    int best = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        if (j - i > best_len) best = i, best_len = j - i;
        i = j;
    }
    if (best_len < 2) best = -1;
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += "::";
            i += best_len - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        std::snprintf(buf, sizeof buf, "%x", g[i]);
        out += buf;
    }
    return out;
}

std::size_t IpHash::operator()(const Ip& ip) const noexcept
{
    std::uint64_t h = ip.v6 ? 0x9e3779b97f4a7c15ull : 0xcbf29ce484222325ull;
    for (std::uint8_t b : ip.bytes) h = (h ^ b) * 0x100000001b3ull;
    return static_cast<std::size_t>(h);
}

// [SECTION] Store

bool Store::add(std::string_view net, std::span<const Delta> deltas, Day today)
{
    if (net.empty()) return false;
    const std::string clean = tsv::clean_field(net);
    net = clean;
    bool added = false;
    for (const Delta& d : deltas) {
        if (d.rx == 0 && d.tx == 0) continue;
        std::string device = d.addr.text();
        auto it = entries.find(KeyLess::View{net, today, device});
        if (it == entries.end())
            it = entries.emplace(Key{std::string(net), today, std::move(device)}, Pair{}).first;
        it->second.first = sat_add(it->second.first, d.rx);
        it->second.second = sat_add(it->second.second, d.tx);
        added = true;
    }
    return added;
}

std::vector<std::string> Store::nets() const
{
    std::vector<std::pair<Day, const std::string*>> found;
    // One jump per net: its newest day is the last entry before the next net.
    auto it = entries.begin();
    std::string next;
    while (it != entries.end()) {
        const std::string& net = it->first.net;
        next.assign(net);
        next.push_back('\0');
        auto after = entries.lower_bound(KeyLess::View{next, 0, {}});
        found.emplace_back(std::prev(after)->first.day, &net);
        it = after;
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return *a.second < *b.second;
    });
    std::vector<std::string> out;
    out.reserve(found.size());
    for (const auto& f : found) out.push_back(*f.second);
    return out;
}

Chart Store::chart(std::string_view net, std::span<const Day> days, std::uint8_t direction) const
{
    auto value = [direction](const Pair& p) {
        return direction == 1 ? p.first : direction == 2 ? p.second : sat_add(p.first, p.second);
    };
    auto range = [&](Day day) {
        auto lo = entries.lower_bound(KeyLess::View{net, day, {}});
        if (day < std::numeric_limits<Day>::max())
            return std::pair{lo, entries.lower_bound(KeyLess::View{net, day + 1, {}})};
        std::string next(net);
        next.push_back('\0');
        return std::pair{lo, entries.lower_bound(KeyLess::View{next, 0, {}})};
    };

    std::map<std::string_view, std::uint64_t> totals;
    for (Day day : std::set<Day>(days.begin(), days.end())) {
        auto [lo, hi] = range(day);
        for (auto it = lo; it != hi; ++it) {
            auto& t = totals[it->first.device];
            t = sat_add(t, value(it->second));
        }
    }
    std::vector<std::pair<std::string_view, std::uint64_t>> order;
    for (const auto& [device, total] : totals)
        if (total != 0) order.emplace_back(device, total);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (order.size() > 7) order.resize(7);

    Chart c;
    for (const auto& o : order) c.keys.emplace_back(o.first);
    c.days.reserve(days.size());
    for (Day day : days) {
        auto [lo, hi] = range(day);
        if (lo == hi) {
            c.days.emplace_back(std::nullopt);
            continue;
        }
        std::vector<std::uint64_t> row(c.keys.size() + 1, 0);
        for (auto it = lo; it != hi; ++it) {
            std::size_t pos = c.keys.size();
            for (std::size_t k = 0; k < c.keys.size(); ++k)
                if (c.keys[k] == it->first.device) {
                    pos = k;
                    break;
                }
            row[pos] = sat_add(row[pos], value(it->second));
        }
        c.days.emplace_back(std::move(row));
    }
    return c;
}

Pair Store::lookup(std::string_view net, Day day, std::string_view device) const
{
    auto it = entries.find(KeyLess::View{net, day, device});
    return it == entries.end() ? Pair{0, 0} : it->second;
}

void Store::prune(Day cutoff, Day today)
{
    std::erase_if(entries, [&](const auto& e) { return e.first.day < cutoff || e.first.day > today; });
}

void Store::add(Key key, Pair bytes)
{
    // A file is in key order, so its lines are placed at the end.
    std::size_t before = entries.size();
    auto it = entries.try_emplace(entries.end(), std::move(key), bytes);
    if (entries.size() != before) return;
    it->second.first = sat_add(it->second.first, bytes.first);
    it->second.second = sat_add(it->second.second, bytes.second);
}

Store Store::from_tsv(std::string_view text)
{
    Store s;
    for (std::string_view line : tsv::lines(text)) {
        if (line.empty() || line.front() == '#') continue;
        auto f = tsv::fields(line);
        if (f.size() < 5) continue;
        auto day = tsv::parse_u32(f[0]);
        auto rx = tsv::parse_u64(f[3]);
        auto tx = tsv::parse_u64(f[4]);
        if (!day || !rx || !tx) continue;
        s.add(Key{tsv::clean_field(f[1]), *day, tsv::clean_field(f[2])}, Pair{*rx, *tx});
    }
    return s;
}

std::string Store::to_tsv() const
{
    std::string out = "# day\tnet\tdevice\trx\ttx\n";
    out.reserve(out.size() + entries.size() * 56);
    for (const auto& [k, p] : entries) {
        out += std::to_string(k.day);
        out += '\t';
        tsv::append_field(out, k.net);
        out += '\t';
        tsv::append_field(out, k.device);
        out += '\t';
        out += std::to_string(p.first);
        out += '\t';
        out += std::to_string(p.second);
        out += '\n';
    }
    return out;
}

// [SECTION] Tracker

std::vector<Delta> Tracker::deltas(const std::unordered_map<Ip, Pair, IpHash>& counters, double new_epoch)
{
    // A new statistics run counts from zero again; NaN never equals anything.
    if (!(new_epoch == epoch)) {
        epoch = new_epoch;
        last.clear();
    }
    std::vector<Delta> out;
    for (const auto& [addr, totals] : counters) {
        Pair& base = last[addr]; // (0, 0) when new
        std::uint64_t rx = totals.first >= base.first ? totals.first - base.first : 0;
        std::uint64_t tx = totals.second >= base.second ? totals.second - base.second : 0;
        if (rx != 0 || tx != 0) out.push_back({addr, rx, tx});
        base = totals;
    }
    std::sort(out.begin(), out.end(), [](const Delta& a, const Delta& b) { return a.addr < b.addr; });
    return out;
}

// [SECTION] days

namespace {

Day key_of(const std::tm& tm)
{
    return static_cast<Day>((tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday);
}

} // namespace

Day day_of(std::uint64_t time)
{
    if (time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 19700101;
    auto tm = platform::local_time(static_cast<std::int64_t>(time));
    if (!tm || tm->tm_year < -1900) return 19700101;
    return key_of(*tm);
}

std::vector<Day> last_days(std::size_t n)
{
    std::vector<Day> out;
    std::uint64_t t = now();
    auto today = t > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                     ? std::nullopt
                     : platform::local_time(static_cast<std::int64_t>(t));
    if (!today) {
        if (n > 0) out.push_back(day_of(t));
        return out;
    }
    // Local noon of each calendar day back from today: never skips the
    // 23-hour day nor repeats the 25-hour one.
    out.reserve(n);
    for (std::size_t k = 0; k < n && k < 100000; ++k) {
        auto noon = platform::from_local(today->tm_year + 1900, today->tm_mon + 1,
                                         today->tm_mday - static_cast<int>(k), 12, 0, 0);
        if (!noon || *noon < 0) break;
        Day d = day_of(static_cast<std::uint64_t>(*noon));
        if (out.empty() || out.back() != d) out.push_back(d);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// [SECTION] process-wide store

Shared& STORE = *new Shared();

namespace {

const store_file::Rules<Store> RULES{
    "daily.tsv", SAVE_EVERY,
    [](Store& s, std::uint64_t t) { s.prune(day_of(t >= KEEP_SECS ? t - KEEP_SECS : 0), day_of(t)); },
    // A file unreadable at load is merged, not replaced.
    [](Store& into, const Store& from) {
        for (const auto& [k, p] : from.entries) into.add(k, p);
    }};

} // namespace

std::uint64_t now()
{
    return store_file::now(STORE);
}

void set_clock(Clock clock)
{
    STORE.clock.store(clock);
}

std::optional<std::filesystem::path> path()
{
    return data_dir::file(RULES.file_name);
}

Store& detail::loaded()
{
    return store_file::loaded(STORE, path());
}

void record(std::string_view net, std::span<const Delta> deltas, bool force)
{
    store_file::record(STORE, RULES, force,
                       [&](Store& s, std::uint64_t t) { return s.add(net, deltas, day_of(t)); });
}

void flush()
{
    store_file::flush(STORE, RULES);
}

std::string save_error()
{
    return store_file::error(STORE);
}

void reset_for_tests()
{
    store_file::reset(STORE);
}

} // namespace daily
