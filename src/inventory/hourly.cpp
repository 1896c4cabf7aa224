// Hourly statistics store.
//
//   [SECTION] Store
//   [SECTION] grid
//   [SECTION] process-wide store
#include "inventory/hourly.h"

#include "base/data_dir.h"
#include "base/tsv.h"
#include "base/unix_time.h"
#include "platform/localtime.h"
#include "platform/paths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

namespace hourly {

// [SECTION] Store

bool Store::add(std::string_view net, std::string_view metric, double value, double secs, std::uint64_t now)
{
    if (net.empty() || !std::isfinite(value) || value < 0.0 || !std::isfinite(secs) || secs < 0.0)
        return false;
    add(Key{tsv::clean_field(net), tsv::clean_field(metric), now - now % 3600}, Acc{value, 1, secs});
    return true;
}

void Store::add(Key key, const Acc& acc)
{
    // A file is in key order, so its lines are placed at the end.
    std::size_t before = entries.size();
    auto it = entries.try_emplace(entries.end(), std::move(key), acc);
    if (entries.size() != before) return;
    Acc& m = it->second;
    constexpr double top = std::numeric_limits<double>::max();
    m.sum = std::min(m.sum + acc.sum, top);
    m.n = acc.n > std::numeric_limits<std::uint32_t>::max() - m.n ? std::numeric_limits<std::uint32_t>::max()
                                                                  : m.n + acc.n;
    m.secs = std::min(m.secs + acc.secs, top);
}

std::vector<std::string> Store::nets(std::string_view metric) const
{
    std::vector<std::pair<std::uint64_t, const std::string*>> found;
    // One jump per net: the newest hour of (net, metric) is the last entry of
    // its range, and the next net starts after every key of this one.
    auto it = entries.begin();
    std::string next;
    while (it != entries.end()) {
        const std::string& net = it->first.net;
        auto hi = entries.upper_bound(KeyLess::View{net, metric, std::numeric_limits<std::uint64_t>::max()});
        auto lo = entries.lower_bound(KeyLess::View{net, metric, 0});
        if (lo != hi) found.emplace_back(std::prev(hi)->first.hour, &net);
        next.assign(net);
        next.push_back('\0');
        it = entries.lower_bound(KeyLess::View{next, {}, 0});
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

Series Store::series(std::string_view net, const std::vector<std::string>& metrics) const
{
    std::map<std::uint64_t, std::pair<double, std::size_t>> hours;
    for (const std::string& metric : metrics) {
        auto lo = entries.lower_bound(KeyLess::View{net, metric, 0});
        auto hi = entries.upper_bound(KeyLess::View{net, metric, std::numeric_limits<std::uint64_t>::max()});
        auto hint = hours.begin();
        for (auto it = lo; it != hi; ++it) {
            const Acc& a = it->second;
            double value;
            if (metric == "devices") {
                if (a.n == 0) continue;
                value = a.sum / a.n;
            } else {
                // Bytes of the hour, extrapolated from at least five measured minutes.
                if (!(a.secs >= 300.0)) continue;
                value = a.sum * 3600.0 / std::min(a.secs, 3600.0);
            }
            hint = hours.try_emplace(hint, it->first.hour, 0.0, 0);
            hint->second.first += value;
            hint->second.second += 1;
        }
    }
    Series out;
    for (const auto& [hour, acc] : hours)
        if (acc.second == metrics.size()) out.emplace_hint(out.end(), hour, acc.first);
    return out;
}

void Store::prune(std::uint64_t cutoff)
{
    std::erase_if(entries, [cutoff](const auto& e) { return e.first.hour < cutoff; });
}

Store Store::from_tsv(std::string_view text)
{
    Store s;
    for (std::string_view line : tsv::lines(text)) {
        if (line.empty() || line.front() == '#') continue;
        auto f = tsv::fields(line);
        if (f.size() < 6) continue;
        auto hour = tsv::parse_u64(f[0]);
        auto sum = tsv::parse_amount(f[3]);
        auto n = tsv::parse_u32(f[4]);
        auto secs = tsv::parse_amount(f[5]);
        if (!hour || !sum || !n || !secs) continue;
        s.add(Key{tsv::clean_field(f[1]), tsv::clean_field(f[2]), *hour}, Acc{*sum, *n, *secs});
    }
    return s;
}

std::string Store::to_tsv() const
{
    std::string out = "# hour\tnet\tmetric\tsum\tn\tsecs\n";
    out.reserve(out.size() + entries.size() * 48);
    for (const auto& [k, a] : entries) {
        out += std::to_string(k.hour);
        out += '\t';
        tsv::append_field(out, k.net);
        out += '\t';
        tsv::append_field(out, k.metric);
        out += '\t';
        out += tsv::format_f64(a.sum);
        out += '\t';
        out += std::to_string(a.n);
        out += '\t';
        out += tsv::format_f64(a.secs);
        out += '\n';
    }
    return out;
}

// [SECTION] grid

Grid grid(const Series& series, const std::function<Slot(std::uint64_t)>& slot)
{
    Grid g{};
    for (const auto& [hour, value] : series) {
        Slot s = slot(hour);
        if (s.weekday > 6 || s.hour > 23) continue;
        Cell& c = g[s.weekday][s.hour];
        c.average += value; // the sum until the division below
        if (value > c.maximum) c.maximum = value;
        c.count += 1;
    }
    for (auto& row : g)
        for (Cell& c : row)
            if (c.count != 0) c.average /= c.count;
    return g;
}

Slot local_slot(std::uint64_t time)
{
    if (time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {6, 0};
    auto tm = platform::local_time(static_cast<std::int64_t>(time));
    if (!tm) return {6, 0};
    auto weekday = static_cast<unsigned>((tm->tm_wday % 7 + 7 + 6) % 7);
    auto hour = static_cast<unsigned>(std::clamp(tm->tm_hour, 0, 23));
    return {weekday, hour};
}

// [SECTION] process-wide store

Shared& STORE = *new Shared();

namespace {

const store_file::Rules<Store> RULES{
    "hourly.tsv", SAVE_EVERY, [](Store& s, std::uint64_t t) { s.prune(t >= KEEP_SECS ? t - KEEP_SECS : 0); },
    // A file unreadable at load is merged, not replaced.
    [](Store& into, const Store& from) {
        for (const auto& [k, a] : from.entries) into.add(k, a);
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

void record(std::string_view net, std::string_view metric, double value, double secs)
{
    store_file::record(STORE, RULES, false,
                       [&](Store& s, std::uint64_t t) { return s.add(net, metric, value, secs, t); });
}

void record(std::span<const Measure> measures)
{
    store_file::record(STORE, RULES, false, [&](Store& s, std::uint64_t t) {
        bool added = false;
        for (const Measure& m : measures) added = s.add(m.net, m.metric, m.value, m.secs, t) || added;
        return added;
    });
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

} // namespace hourly
