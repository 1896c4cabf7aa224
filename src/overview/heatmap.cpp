#include "overview/heatmap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "base/i18n.h"
#include "base/units.h"

namespace heatmap {

void choose_network(std::optional<std::string>& chosen, std::span<const std::string> offered)
{
    if (chosen && std::find(offered.begin(), offered.end(), *chosen) != offered.end()) return;
    if (offered.empty())
        chosen.reset();
    else
        chosen = offered.front();
}

const char* nets_metric(bool router)
{
    return router ? "rx" : "devices";
}

std::vector<std::string> metrics(bool router, std::uint8_t direction)
{
    if (!router) return {"devices"};
    if (direction == 0) return {"rx"};
    if (direction == 1) return {"tx"};
    return {"rx", "tx"};
}

overview::Rgb heat(float v)
{
    auto ch = [](float base, float span, float x) {
        float c = std::round(base - span * x);
        return static_cast<std::uint8_t>(std::clamp(c, 0.0f, 255.0f));
    };
    return {ch(233.0f, 222.0f, v), ch(242.0f, 181.0f, v), ch(252.0f, 125.0f, v)};
}

double vmax(const hourly::Grid& grid)
{
    double m = 0;
    for (const auto& row : grid)
        for (const auto& c : row)
            if (c.count > 0 && !std::isnan(c.average)) m = std::max(m, c.average);
    return std::max(m, 1e-9);
}

std::size_t measured_days(const hourly::Series& series)
{
    std::set<std::uint64_t> days;
    for (const auto& [hour, v] : series) days.insert(hour / 86400);
    return days.size();
}

std::string days_note(std::size_t d)
{
    if (d >= 7) return {};
    const char* word = d == 1 ? i18n::tr("Tag", "day") : i18n::tr("Tage", "days");
    return std::string(i18n::tr("Erst", "Only")) + " " + std::to_string(d) + " " + word + " " +
           i18n::tr("gemessen – das Muster wird mit jeder Woche genauer.",
                    "measured – the pattern gets more accurate every week.");
}

std::array<double, 7> weekday_sums(const hourly::Grid& grid)
{
    std::array<double, 7> s{};
    for (std::size_t d = 0; d < 7; ++d)
        for (const auto& c : grid[d])
            if (c.count > 0) s[d] += c.average;
    return s;
}

std::array<double, 24> hour_sums(const hourly::Grid& grid)
{
    std::array<double, 24> s{};
    for (const auto& row : grid)
        for (std::size_t h = 0; h < 24; ++h)
            if (row[h].count > 0) s[h] += row[h].average;
    return s;
}

double sum_max(std::span<const double> sums)
{
    double m = 0;
    for (double v : sums)
        if (!std::isnan(v)) m = std::max(m, v);
    return std::max(m, 1e-9);
}

float cell_pitch(float width)
{
    return std::max(10.0f, (width - 34.0f - 140.0f - 12.0f) / 24.0f);
}

std::optional<CellRef> cell_at(float x, float y, float pitch)
{
    float d = std::floor((y - GRID_Y) / 24.0f), h = std::floor((x - GRID_X) / pitch);
    if (!(d >= 0 && d < 7 && h >= 0 && h < 24)) return std::nullopt;
    return CellRef{static_cast<int>(d), static_cast<int>(h)};
}

const char* weekday_name(int d)
{
    static constexpr const char* EN[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr const char* DE[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
    d = std::clamp(d, 0, 6);
    return i18n::english() ? EN[d] : DE[d];
}

namespace {
std::uint64_t to_bytes(double v)
{
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(v);
}
} // namespace

std::string value_text(double value, bool router)
{
    if (router) return units::bytes(to_bytes(value)) + "/h";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    return buf;
}

std::string weekday_text(double sum, bool router)
{
    if (router) return units::bytes(to_bytes(sum));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", sum / 24.0);
    return buf;
}

std::string cell_title(CellRef c)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %02d\u2013%02d %s", weekday_name(c.weekday), c.hour, (c.hour + 1) % 24,
                  i18n::tr("Uhr", "h"));
    return buf;
}

std::string cell_measured(const hourly::Cell& c, bool router)
{
    const char* times = i18n::english() ? (c.count == 1 ? "time" : "times") : "Mal";
    return std::string(i18n::tr("gemessen", "measured")) + " " + std::to_string(c.count) + " \u00b7 " +
           times + " \u00b7 " + i18n::tr("höchstens", "max") + " " + value_text(c.maximum, router);
}

} // namespace heatmap
