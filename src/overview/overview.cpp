// The overview's figures without drawing: KPI figures, the network map, the
// history chart and the hatch pattern.
//
//   [SECTION] KPI figures
//   [SECTION] network map
//   [SECTION] history chart
//   [SECTION] hatch
#include "overview/overview.h"
#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/i18n.h"
#include "scanner/port_service.h"
#include "scanner/vendor.h"

namespace overview {

// [SECTION] KPI figures

std::uint64_t open_ports(const watch::Device& device)
{
    return watch::port_set(device.ports).size();
}

Figures figures(const watch::Inventory& inventory, std::span<const watch::ScanStat> history,
                std::uint64_t now)
{
    Figures f;
    std::uint64_t since = now >= 86400 ? now - 86400 : 0;
    for (const auto& d : inventory.devices) {
        if (d.first_seen >= since) ++f.new_24h;
        if (!d.online) continue;
        ++f.online;
        if (!d.trusted) ++f.unknown;
        f.open_ports += open_ports(d);
    }
    if (history.size() >= 2) {
        const auto& prev = history[history.size() - 2];
        auto diff = [](std::uint64_t a, std::uint64_t b) { return static_cast<std::int64_t>(a - b); };
        f.d_online = diff(f.online, prev.alive);
        f.d_unknown = diff(f.unknown, prev.unknown);
        f.d_ports = diff(f.open_ports, prev.open_ports);
    }
    return f;
}

float kpi_width(float available)
{
    return std::max((available - 36.0f) * 0.25f, 150.0f);
}

namespace {

// Largest count first, equal counts by label in byte order.
std::vector<BarRow> ranked(const std::map<std::string, std::uint64_t>& counts)
{
    std::vector<BarRow> rows;
    rows.reserve(counts.size());
    for (const auto& [label, n] : counts) rows.push_back({label, n, {}});
    std::stable_sort(rows.begin(), rows.end(), [](const BarRow& a, const BarRow& b) {
        if (a.value != b.value) return a.value > b.value;
        return a.label < b.label;
    });
    return rows;
}

using text::port_number;

} // namespace

std::vector<BarRow> vendor_rows(const watch::Inventory& inventory)
{
    std::map<std::string, std::uint64_t> counts;
    for (const auto& d : inventory.devices) {
        if (!d.online) continue;
        std::string v = vendor::display(d.vendor);
        std::string name = v.empty() ? std::string(i18n::tr("unbekannter Hersteller", "unknown vendor"))
                                     : vendor::short_name(v);
        ++counts[name];
    }
    auto rows = ranked(counts);
    if (rows.size() >= 10) {
        std::uint64_t rest = 0;
        for (std::size_t i = 8; i < rows.size(); ++i) rest += rows[i].value;
        std::size_t dropped = rows.size() - 8;
        rows.resize(8);
        rows.push_back(
            {std::string(i18n::tr("Andere", "Other")) + " (" + std::to_string(dropped) + ")", rest, {}});
    }
    return rows;
}

std::vector<BarRow> service_rows(const watch::Inventory& inventory)
{
    std::map<std::string, std::uint64_t> counts;
    for (const auto& d : inventory.devices) {
        if (!d.online) continue;
        for (const auto& piece : watch::port_set(d.ports)) {
            auto port = port_number(piece);
            const char* name = port ? port_service(*port) : "";
            std::string label = *name ? piece + " \u00b7 " + name : "Port " + piece;
            ++counts[label];
        }
    }
    return ranked(counts);
}

std::string map_title(std::array<std::uint8_t, 3> prefix)
{
    return std::string(i18n::tr("Netzkarte", "Network map")) + " " + std::to_string(prefix[0]) + "." +
           std::to_string(prefix[1]) + "." + std::to_string(prefix[2]) + ".0/24";
}

// [SECTION] network map

std::array<int, 256> host_map(std::span<const watch::Device> devices, std::array<std::uint8_t, 3> prefix)
{
    std::array<int, 256> map;
    map.fill(-1);
    std::uint32_t net = (std::uint32_t{prefix[0]} << 16) | (std::uint32_t{prefix[1]} << 8) | prefix[2];
    auto place = [&](std::uint32_t ip, std::size_t i) {
        if ((ip >> 8) != net) return;
        int& slot = map[ip & 0xFF];
        if (slot < 0 || (!devices[static_cast<std::size_t>(slot)].online && devices[i].online))
            slot = static_cast<int>(i);
    };
    for (std::size_t i = 0; i < devices.size(); ++i) {
        for (auto ip : devices[i].ips) place(ip, i);
        place(devices[i].ip, i);
    }
    return map;
}

CellState cell_state(const watch::Device* d)
{
    if (!d) return CellState::Free;
    if (!d->online) return CellState::Offline;
    if (!d->trusted) return CellState::Unknown;
    return d->ports.empty() ? CellState::Online : CellState::OnlinePorts;
}

Rgb state_colour(CellState s)
{
    switch (s) {
    case CellState::Online:
        return ONLINE_GREEN;
    case CellState::OnlinePorts:
        return ACCENT_BLUE;
    case CellState::Unknown:
        return UNKNOWN_ORANGE;
    case CellState::Offline:
        return OFFLINE_GREY;
    case CellState::Free:
        break;
    }
    return FREE_CELL;
}

const char* state_text(CellState s)
{
    switch (s) {
    case CellState::Online:
        return i18n::tr("erreichbar", "online");
    case CellState::OnlinePorts:
        return i18n::tr("erreichbar, offene Ports", "online, open ports");
    case CellState::Unknown:
        return i18n::tr("unbekannt (nicht bestätigt)", "unknown (not confirmed)");
    case CellState::Offline:
        return i18n::tr("bekannt, nicht erreichbar", "known, offline");
    case CellState::Free:
        break;
    }
    return i18n::tr("frei / keine Antwort", "free / no answer");
}

float map_cell(float available)
{
    return std::max(std::floor((std::min(available, 460.0f) - 30.0f) / 16.0f), 8.0f);
}

float map_side(float cell)
{
    return 16.0f * cell + 30.0f;
}

int map_hit(float x, float y, float c)
{
    int hit = -1;
    for (int i = 0; i < 256; ++i) {
        float x0 = static_cast<float>(i % 16) * (c + 2.0f);
        float y0 = static_cast<float>(i / 16) * (c + 2.0f);
        if (x >= x0 - 1 && x <= x0 + c + 1 && y >= y0 - 1 && y <= y0 + c + 1) hit = i;
    }
    return hit;
}

std::string device_name(const watch::Device& d)
{
    if (!d.label.empty()) return d.label;
    if (!d.hostname.empty()) return d.hostname;
    if (d.vendor.empty()) return {};
    return vendor::short_name(vendor::display(d.vendor));
}

// [SECTION] history chart

std::size_t history_first(std::size_t n)
{
    return n > HISTORY_SHOWN ? n - HISTORY_SHOWN : 0;
}

Scale history_scale(std::uint64_t max_alive)
{
    Scale s;
    float m = static_cast<float>(std::max<std::uint64_t>(max_alive, 1));
    s.v = static_cast<std::uint64_t>(std::ceil(m * 1.15f));
    static constexpr std::array<std::pair<std::uint64_t, std::uint64_t>, 10> STEPS{
        {{10, 2},
         {25, 5},
         {50, 10},
         {100, 20},
         {125, 25},
         {250, 50},
         {500, 100},
         {1000, 200},
         {2500, 500},
         {~std::uint64_t{0}, 1000}}};
    if (s.v <= 4) {
        s.step = 1;
    } else {
        for (auto [below, step] : STEPS)
            if (s.v < below) {
                s.step = step;
                break;
            }
        if (s.step == 0) s.step = 1000;
    }
    s.top = (s.v + s.step - 1) / s.step * s.step;
    return s;
}

std::vector<float> history_xs(std::span<const std::uint64_t> ts, float left, float right)
{
    std::vector<float> xs;
    if (ts.empty()) return xs;
    std::uint64_t t0 = ts.front(), t1 = ts.back();
    double span = t1 > t0 ? static_cast<double>(t1 - t0) : 1.0;
    xs.reserve(ts.size());
    for (auto t : ts) {
        double off = t > t0 ? static_cast<double>(t - t0) : 0.0;
        xs.push_back(left + static_cast<float>(off / span) * (right - left));
    }
    return xs;
}

std::size_t nearest_index(std::span<const float> xs, float px)
{
    std::size_t best = 0;
    float best_d = INFINITY;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        float d = std::fabs(xs[i] - px);
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

std::vector<Seg> dashes(std::span<const std::array<float, 2>> pts, float dash, float gap)
{
    std::vector<Seg> out;
    bool on = true;
    float left = dash; // length left in the current dash or gap
    for (std::size_t i = 1; i < pts.size(); ++i) {
        float ax = pts[i - 1][0], ay = pts[i - 1][1];
        float dx = pts[i][0] - ax, dy = pts[i][1] - ay;
        float len = std::sqrt(dx * dx + dy * dy);
        float pos = 0;
        while (len > 0 && pos < len) {
            float take = std::min(left, len - pos);
            if (on) {
                float a = pos / len, b = (pos + take) / len;
                out.push_back({ax + dx * a, ay + dy * a, ax + dx * b, ay + dy * b});
            }
            pos += take;
            left -= take;
            if (left <= 0) {
                on = !on;
                left = on ? dash : gap;
            }
        }
    }
    return out;
}

// [SECTION] hatch

std::vector<Seg> hatch(float x0, float x1, float top, float bottom)
{
    std::vector<Seg> out;
    float h = bottom - top;
    if (!(x1 > x0) || !(h > 0)) return out;
    for (int k = 0;; ++k) {
        float u = x0 - h + 7.0f * static_cast<float>(k);
        if (!(u < x1)) break;
        float a = std::max(u, x0), b = std::min(u + h, x1);
        if (b > a) out.push_back({a, bottom - (a - u), b, bottom - (b - u)});
    }
    return out;
}

std::vector<std::array<float, 2>> merge_bands(std::span<const std::array<float, 2>> bands, float pixel)
{
    std::vector<std::array<float, 2>> out;
    for (const auto& b : bands) {
        if (!out.empty() && b[0] - out.back()[1] < pixel)
            out.back()[1] = std::max(out.back()[1], b[1]);
        else
            out.push_back(b);
    }
    return out;
}

} // namespace overview
