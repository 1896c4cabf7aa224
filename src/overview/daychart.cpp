#include "overview/daychart.h"

#include <algorithm>
#include <cstdio>

#include "base/i18n.h"
#include "base/ip_text.h"

namespace daychart {

overview::Rgb colour(std::size_t position, std::size_t keys)
{
    if (position < keys && position < 7) return DEVICE_COLORS[position];
    return overview::OTHER_GREY;
}

Names name_map(const watch::Inventory& inventory)
{
    Names names;
    for (const auto& d : inventory.devices) {
        if (d.ips.empty()) continue;
        std::string name = inventory.name(d.key);
        for (auto ip : d.ips) names[ip_text::dotted(ip)] = name;
    }
    return names;
}

std::string display_name(const daily::Chart& chart, std::size_t position, const Names& names)
{
    if (position >= chart.keys.size()) return i18n::tr("andere", "other");
    const auto& key = chart.keys[position];
    auto it = names.find(key);
    return it != names.end() ? it->second : key;
}

std::vector<std::uint64_t> totals(const daily::Chart& chart)
{
    std::vector<std::uint64_t> t(chart.keys.size() + 1, 0);
    for (const auto& day : chart.days)
        if (day)
            for (std::size_t i = 0; i < day->size() && i < t.size(); ++i) t[i] += (*day)[i];
    return t;
}

double ymax(const daily::Chart& chart)
{
    bool any = false;
    std::uint64_t largest = 0;
    for (const auto& day : chart.days) {
        if (!day) continue;
        any = true;
        std::uint64_t sum = 0;
        for (auto v : *day) sum += v;
        largest = std::max(largest, sum);
    }
    if (!any) return 1.1;
    return static_cast<double>(std::max<std::uint64_t>(largest, 1)) * 1.1;
}

std::string date_short(daily::Day day)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u.%02u.", day % 100, day / 100 % 100);
    return buf;
}

std::string date_long(daily::Day day)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02u.%02u.%u", day % 100, day / 100 % 100, day / 10000);
    return buf;
}

bool labelled(std::size_t index, std::size_t days, bool thirty)
{
    if (!thirty) return true;
    return index % 2 == 0 || index + 1 == days;
}

Plot plot(float width, float height)
{
    return {64.0f, 6.0f, width - 4.0f, height - 20.0f};
}

float column_x(const Plot& p, std::size_t index, std::size_t days)
{
    float w = (p.right - p.left) / static_cast<float>(std::max<std::size_t>(days, 1));
    return p.left + (static_cast<float>(index) + 0.5f) * w;
}

float bar_width(const Plot& p, std::size_t days)
{
    float w = (p.right - p.left) / static_cast<float>(std::max<std::size_t>(days, 1));
    return std::min(0.7f * w, 36.0f);
}

std::vector<Segment> segments(const daily::Chart& chart, const Plot& p, double ym)
{
    std::vector<Segment> out;
    const std::size_t n = chart.days.size();
    const float b = bar_width(p, n);
    const double h = p.bottom - p.top;
    for (std::size_t i = 0; i < n; ++i) {
        if (!chart.days[i]) continue;
        float x = column_x(p, i, n);
        std::uint64_t acc = 0;
        const auto& vals = *chart.days[i];
        for (std::size_t pos = 0; pos < vals.size(); ++pos) {
            std::uint64_t v = vals[pos];
            if (v == 0) continue;
            auto y = [&](std::uint64_t a) {
                return static_cast<float>(p.bottom - static_cast<double>(a) / ym * h);
            };
            float top = y(acc + v), base = y(acc);
            out.push_back({i, pos, v, x - b / 2, top, x + b / 2, std::max(base - 1.0f, top + 1.0f)});
            acc += v;
        }
    }
    return out;
}

std::optional<std::size_t> hit(std::span<const Segment> segs, float x, float y)
{
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const auto& s = segs[i];
        if (x >= s.x0 - 2 && x <= s.x1 + 2 && y >= s.y0 - 0.5f && y <= s.y1 + 0.5f) found = i;
    }
    return found;
}

std::string share_text(std::uint64_t value, std::uint64_t total)
{
    double share =
        static_cast<double>(value) * 100.0 / static_cast<double>(std::max<std::uint64_t>(total, 1));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f %% %s", share, i18n::tr("des Tages", "of the day"));
    return buf;
}

} // namespace daychart
