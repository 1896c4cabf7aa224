// The presence timeline without drawing: gaps and intervals per device, the
// rows shown, event bins and the timeline's geometry.
//
//   [SECTION] model
//   [SECTION] event bins
//   [SECTION] timeline geometry
#include "overview/presence.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <unordered_map>

#include "base/i18n.h"
#include "overview/overview.h"

namespace presence {

std::uint64_t threshold(std::uint32_t auto_minutes)
{
    return std::max<std::uint64_t>(1800, 120 * std::uint64_t{auto_minutes});
}

Lane lane_of(watch::EventKind kind)
{
    switch (kind) {
    case watch::EventKind::Takeover:
        return Lane::Takeover;
    case watch::EventKind::New:
        return Lane::New;
    case watch::EventKind::Ports:
        return Lane::Ports;
    case watch::EventKind::Ip:
    case watch::EventKind::Name:
        return Lane::Changed;
    case watch::EventKind::Gone:
    case watch::EventKind::Back:
        break;
    }
    return Lane::GoneBack;
}

const char* lane_label(Lane lane)
{
    switch (lane) {
    case Lane::Takeover:
        return i18n::tr("\u26a0 IP-Übernahme", "\u26a0 IP take-over");
    case Lane::New:
        return i18n::tr("Neue Geräte", "New devices");
    case Lane::Ports:
        return i18n::tr("Ports geöffnet", "Ports opened");
    case Lane::Changed:
        return i18n::tr("IP / Name geändert", "IP / name changed");
    case Lane::GoneBack:
        break;
    }
    return i18n::tr("Weg / wieder da", "Gone / back");
}

// [SECTION] model

std::vector<Interval> gaps(std::span<const std::uint64_t> scan_times, std::uint64_t now, std::uint64_t w0,
                           std::uint64_t t)
{
    std::vector<Interval> out;
    std::vector<std::uint64_t> s;
    s.reserve(scan_times.size());
    for (auto x : scan_times)
        if (x <= now) s.push_back(x);
    std::sort(s.begin(), s.end());
    if (s.empty()) {
        if (now > w0) out.emplace_back(w0, now);
        return out;
    }
    if (s.front() > w0) out.emplace_back(w0, s.front());
    auto pair = [&](std::uint64_t a, std::uint64_t b) {
        if (b - a <= t) return;
        std::uint64_t start = std::max(a + t / 2, w0);
        std::uint64_t end = std::min(b, now);
        if (end > start) out.emplace_back(start, end);
    };
    for (std::size_t i = 1; i < s.size(); ++i) pair(s[i - 1], s[i]);
    std::uint64_t last = s.back();
    pair(last, now + t + 1);
    if (now - last <= t)
        std::erase_if(out, [&](const Interval& g) { return g.second == now && g.first > last; });
    return out;
}

std::vector<Interval> cut(Interval iv, std::span<const Interval> gs)
{
    std::vector<Interval> out;
    auto [a, b] = iv;
    if (!(b > a)) return out;
    // First gap that ends after a: earlier ones cannot touch the interval.
    auto it = std::upper_bound(gs.begin(), gs.end(), a,
                               [](std::uint64_t v, const Interval& g) { return v < g.second; });
    for (; it != gs.end() && it->first < b; ++it) {
        auto [gs0, ge] = *it;
        if (ge <= a) continue;
        if (gs0 > a) out.emplace_back(a, gs0);
        a = std::max(a, ge);
        if (a >= b) return out;
    }
    out.emplace_back(a, b);
    return out;
}

Presence build(std::span<const DeviceState> devices, std::span<const std::uint64_t> scan_times,
               std::span<const watch::Event> events, std::uint64_t now, std::uint64_t window,
               std::uint32_t auto_minutes)
{
    Presence p;
    const std::uint64_t w0 = sub0(now, window);
    p.gaps = gaps(scan_times, now, w0, threshold(auto_minutes));
    // A history at its cap has lost its oldest scans: the time before the
    // oldest kept one was measured, not empty.
    if (scan_times.size() >= HISTORY_CAP && !p.gaps.empty() && p.gaps.front().first == w0) {
        auto first = *std::min_element(scan_times.begin(), scan_times.end());
        if (p.gaps.front().second == first) p.gaps.erase(p.gaps.begin());
    }

    // New, Back and Gone events per device key, in event-list order.
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> per_key;
    per_key.reserve(devices.size() * 2);
    for (const auto& d : devices) per_key.try_emplace(d.key);
    for (std::size_t i = 0; i < events.size(); ++i) {
        auto k = static_cast<std::uint8_t>(events[i].kind);
        if (k >= 3) continue;
        auto it = per_key.find(events[i].key);
        if (it != per_key.end()) it->second.push_back(static_cast<std::uint32_t>(i));
    }

    std::vector<Interval> raw;
    for (const auto& d : devices) {
        auto& evs = per_key[d.key];
        std::stable_sort(evs.begin(), evs.end(),
                         [&](std::uint32_t x, std::uint32_t y) { return events[x].ts < events[y].ts; });
        raw.clear();
        Row row;
        if (evs.empty()) {
            if (d.online) raw.emplace_back(d.first_seen, now);
        } else {
            bool on = false;
            std::uint64_t start = 0;
            const auto& first = events[evs.front()];
            if (first.kind == watch::EventKind::Gone) {
                on = true;
                start = std::min(first.ts, d.first_seen);
            }
            for (auto i : evs) {
                const auto& e = events[i];
                if (e.kind == watch::EventKind::Gone) {
                    if (on) raw.emplace_back(start, e.ts);
                    on = false;
                } else if (!on) {
                    on = true;
                    start = e.ts;
                }
                if (e.ts >= w0) {
                    row.changed = true;
                    if (e.kind == watch::EventKind::New && !row.new_since) row.new_since = e.ts;
                }
            }
            if (on) raw.emplace_back(start, d.online ? now : std::max(d.last_seen, start));
        }
        for (auto [s, e] : raw) {
            s = std::max(s, w0);
            e = std::min(e, now);
            if (!(e > s)) continue;
            auto pieces = cut({s, e}, p.gaps);
            row.spans.insert(row.spans.end(), pieces.begin(), pieces.end());
        }
        if (!row.new_since && row.spans.empty()) continue;
        row.key = d.key;
        row.online = d.online;
        p.rows.push_back(std::move(row));
    }

    std::stable_sort(p.rows.begin(), p.rows.end(), [](const Row& a, const Row& b) {
        if (a.online != b.online) return a.online;
        bool as = !a.spans.empty(), bs = !b.spans.empty();
        if (as != bs) return as;
        if (as && a.spans.back().second != b.spans.back().second)
            return a.spans.back().second > b.spans.back().second;
        return a.key < b.key;
    });
    return p;
}

Shown shown_rows(std::span<const Row> rows, bool changed_only, bool show_all)
{
    Shown s;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!changed_only || rows[i].changed) s.rows.push_back(i);
    if (s.rows.size() >= 40) {
        s.hidden = s.rows.size() - 40;
        if (!show_all) s.rows.resize(40);
    }
    return s;
}

// [SECTION] event bins

std::uint64_t bucket_width(std::uint64_t window, float plot_width)
{
    float w = static_cast<float>(window) * 28.0f / std::max(plot_width, 1.0f);
    w = std::floor(w);
    std::uint64_t b;
    if (!(w > 0))
        b = 0;
    else if (w >= 18446744073709551615.0f)
        b = std::numeric_limits<std::uint64_t>::max();
    else
        b = static_cast<std::uint64_t>(w);
    return std::max<std::uint64_t>(60, b);
}

std::vector<Bin> bins(std::span<const watch::Event> events, std::uint64_t w0, std::uint64_t now,
                      std::uint64_t window, float plot_width,
                      const std::function<bool(std::string_view)>& is_known)
{
    const std::uint64_t b = bucket_width(window, plot_width);
    std::vector<Bin> out;
    std::unordered_map<std::uint64_t, std::size_t> group; // (bucket << 3 | lane) -> bin
    for (std::size_t i = 0; i < events.size(); ++i) {
        std::uint64_t t = events[i].ts;
        if (t < w0 || t > now) continue;
        Lane lane = lane_of(events[i].kind);
        std::uint64_t key = ((t - w0) / b) << 3 | static_cast<std::uint64_t>(lane);
        auto [it, fresh] = group.try_emplace(key, out.size());
        if (fresh) out.push_back(Bin{{}, 0, false, lane});
        out[it->second].events.push_back(i);
    }
    for (auto& bin : out) {
        std::sort(bin.events.begin(), bin.events.end(), [&](std::size_t x, std::size_t y) {
            if (events[x].ts != events[y].ts) return events[x].ts < events[y].ts;
            return x < y;
        });
        bin.mid = (events[bin.events.front()].ts + events[bin.events.back()].ts) / 2;
        for (auto i : bin.events)
            if (!is_known(events[i].key)) {
                bin.has_unknown = true;
                break;
            }
    }
    std::stable_sort(out.begin(), out.end(), [](const Bin& x, const Bin& y) {
        if (x.lane != y.lane) return x.lane < y.lane;
        return x.mid < y.mid;
    });
    return out;
}

// [SECTION] timeline geometry

float x_of(std::uint64_t t, std::uint64_t w0, std::uint64_t window, float left, float width)
{
    return left +
           static_cast<float>(sub0(t, w0)) / static_cast<float>(std::max<std::uint64_t>(window, 1)) * width;
}

std::vector<std::uint64_t> ticks(std::uint64_t w0, std::uint64_t now, bool week)
{
    std::vector<std::uint64_t> out;
    std::time_t start = static_cast<std::time_t>(w0);
    std::tm base{};
    if (!localtime_r(&start, &base)) return out;
    base.tm_min = 0;
    base.tm_sec = 0;
    if (week)
        base.tm_hour = 0;
    else
        base.tm_hour -= base.tm_hour % 3;
    // Each tick from the base's own fields, so one odd day never shifts the rest.
    for (int k = 1; k < 400; ++k) {
        std::tm tm = base;
        if (week)
            tm.tm_mday += k;
        else
            tm.tm_hour += 3 * k;
        tm.tm_isdst = -1;
        std::time_t t = std::mktime(&tm);
        if (t < 0) continue;
        auto u = static_cast<std::uint64_t>(t);
        if (u >= now) break;
        if (u <= w0 || (!out.empty() && u <= out.back())) continue;
        out.push_back(u);
    }
    return out;
}

std::string tick_label(std::uint64_t t, bool week)
{
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return {};
    char buf[32];
    if (!week) {
        std::snprintf(buf, sizeof buf, "%02d:00", tm.tm_hour);
        return buf;
    }
    static constexpr const char* EN[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* DE[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    int wd = std::clamp(tm.tm_wday, 0, 6);
    std::snprintf(buf, sizeof buf, "%s %d.", i18n::english() ? EN[wd] : DE[wd], tm.tm_mday);
    return buf;
}

std::optional<std::size_t> marker_at(std::span<const std::array<float, 2>> c, float px, float py)
{
    std::size_t i = 0;
    while (i < c.size() && !(std::fabs(c[i][1] - py) <= 9.0f)) ++i;
    if (i == c.size()) return std::nullopt;
    std::size_t best = i;
    auto tenths = [&](std::size_t j) { return std::trunc(std::fabs(c[j][0] - px) * 10.0f); };
    float best_d = tenths(i);
    for (std::size_t j = i + 1; j < c.size(); ++j) {
        if (!(std::fabs(c[j][1] - py) <= 9.0f)) continue;
        float d = tenths(j);
        if (d < best_d) {
            best_d = d;
            best = j;
        }
    }
    if (std::fabs(c[best][0] - px) <= 12.0f) return best;
    return std::nullopt;
}

CountSide count_side(float x, float label_w, float right_edge, std::optional<float> prev_right,
                     std::optional<float> next_left)
{
    constexpr float GAP = 2.0f;
    const bool right_room = !next_left || x + 9.0f + label_w + GAP <= *next_left;
    const bool left_room = !prev_right || x - 9.0f - label_w - GAP >= *prev_right;
    if (x + 25.0f > right_edge) return left_room ? CountSide::Left : CountSide::None;
    if (right_room) return CountSide::Right;
    return left_room ? CountSide::Left : CountSide::None;
}

const Interval* span_near(std::span<const Interval> spans, std::uint64_t t, std::uint64_t tol)
{
    for (const auto& s : spans)
        if (sub0(s.first, tol) <= t && t <= s.second + tol) return &s;
    return nullptr;
}

bool in_gap(std::span<const Interval> gs, std::uint64_t t)
{
    auto it = std::lower_bound(gs.begin(), gs.end(), t,
                               [](const Interval& g, std::uint64_t v) { return g.second < v; });
    return it != gs.end() && it->first <= t && t <= it->second;
}

std::string row_name(std::string_view name)
{
    std::size_t chars = 0;
    for (char ch : name)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++chars;
    return chars > 26 ? overview::cut_label(name, 25) : std::string(name);
}

} // namespace presence
