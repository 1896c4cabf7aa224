// Sections:
//   [SECTION] texts
//   [SECTION] layout
//   [SECTION] volumes
//   [SECTION] highlight and hit test
//   [SECTION] tooltips
//   [SECTION] painter
//
// show() | highlight_index() (a vanished device clears the highlight)
//        | layout() | volumes() | lines: cabling, device, switch, peer, LAN
//        | router, switches, peers, devices | hit() and after_click()
//        | note | tooltip | legend
#include "traffic/graph_ui.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/text.h"
#include "kit/dashboard_ui.h"
#include "kit/style_ui.h"
#include "traffic/stats.h"
#include "traffic/ui_kpi.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace traffic::graph_ui {

// [SECTION] texts

std::string shorten(std::string_view text, std::uint64_t max)
{
    if (text::chars(text) <= max) return std::string(text);
    return std::string(text::first_chars(text, max > 0 ? max - 1 : 0)) + "\u2026";
}

// [SECTION] layout

namespace {

constexpr float DEG = std::numbers::pi_v<float> / 180.0f;

std::uint64_t sum2(std::uint64_t a, std::uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

bool has_topo(const Topo* topo)
{
    return topo != nullptr && !topo->switches.empty();
}

} // namespace

std::optional<std::size_t> switch_of(const Topo* topo, std::size_t i)
{
    if (!has_topo(topo) || i >= topo->device_ports.size() || !topo->device_ports[i]) return std::nullopt;
    const std::uint64_t k = topo->device_ports[i]->first;
    if (k >= topo->switches.size()) return std::nullopt;
    return static_cast<std::size_t>(k);
}

std::optional<std::size_t> switch_node(const Topo* topo, std::size_t i)
{
    if (!has_topo(topo) || i >= topo->device_switch.size() || !topo->device_switch[i]) return std::nullopt;
    const std::uint64_t k = *topo->device_switch[i];
    if (k >= topo->switches.size()) return std::nullopt;
    return static_cast<std::size_t>(k);
}

std::vector<std::optional<std::uint64_t>> switch_devices(const graph::Graph& g,
                                                         std::span<const topology::SwitchInfo> switches)
{
    std::vector<std::optional<std::uint64_t>> out(g.devices.size());
    for (std::size_t i = 0; i < g.devices.size(); ++i) {
        const auto& ip = g.devices[i].ip;
        if (!ip || ip->v6) continue;
        const std::uint32_t a = (std::uint32_t{ip->bytes[0]} << 24) | (std::uint32_t{ip->bytes[1]} << 16) |
                                (std::uint32_t{ip->bytes[2]} << 8) | ip->bytes[3];
        for (std::size_t k = 0; k < switches.size(); ++k)
            if (switches[k].ip != 0 && switches[k].ip == a) {
                out[i] = k;
                break;
            }
    }
    return out;
}

std::vector<std::size_t> slots(const graph::Graph& g, const Topo* topo)
{
    const std::size_t n = g.devices.size();
    std::vector<std::size_t> order;
    order.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (!switch_node(topo, i)) order.push_back(i);
    if (has_topo(topo)) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const auto ka = switch_of(topo, a), kb = switch_of(topo, b);
            return ka.value_or(SIZE_MAX) < kb.value_or(SIZE_MAX);
        });
    } else {
        const auto own =
            std::find_if(g.devices.begin(), g.devices.end(), [](const auto& d) { return d.own; });
        if (own != g.devices.end()) {
            const auto i = static_cast<std::size_t>(own - g.devices.begin());
            order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(n / 2), i);
        }
    }
    std::vector<std::size_t> slot(n, NO_SLOT);
    for (std::size_t pos = 0; pos < order.size(); ++pos) slot[order[pos]] = pos;
    return slot;
}

float device_angle(std::size_t slot, std::size_t n)
{
    if (n <= 1) return 90.0f;
    return 160.0f - static_cast<float>(slot) * 140.0f / static_cast<float>(n - 1);
}

float peer_box_width(float width, std::size_t m)
{
    const float k = static_cast<float>(std::max<std::size_t>(m, 1));
    return std::max(std::min(((width - 40) - (k - 1) * 10) / k, 150.0f), 0.0f);
}

std::optional<std::size_t> parent_of(std::span<const topology::SwitchInfo> switches, std::size_t k)
{
    if (k >= switches.size()) return std::nullopt;
    const auto& p = switches[k].parent;
    if (!p || *p >= switches.size() || *p == k) return std::nullopt;
    return *p;
}

std::vector<std::size_t> chain(std::span<const topology::SwitchInfo> switches, std::size_t k)
{
    std::vector<std::size_t> out;
    std::vector<bool> seen(switches.size(), false);
    std::optional<std::size_t> at = k < switches.size() ? std::optional(k) : std::nullopt;
    while (at && !seen[*at]) {
        seen[*at] = true;
        out.push_back(*at);
        at = parent_of(switches, *at);
    }
    return out;
}

Layout layout(const graph::Graph& g, const Topo* topo, float width)
{
    Layout l;
    l.width = width;
    l.cx = width / 2;
    l.rx = 0.42f * width;
    l.router = ImVec2(l.cx, ROUTER_Y);
    l.topo = has_topo(topo);
    const std::size_t n = g.devices.size();
    l.slot = slots(g, topo);
    const auto on_arc = static_cast<std::size_t>(
        std::count_if(l.slot.begin(), l.slot.end(), [](std::size_t s) { return s != NO_SLOT; }));
    const Volumes v = volumes(g, topo, std::nullopt);
    for (std::size_t i = 0; i < n; ++i) {
        const float a = l.slot[i] == NO_SLOT ? 90.0f : device_angle(l.slot[i], on_arc);
        l.angle.push_back(a);
        l.device.push_back(ImVec2(l.cx + l.rx * std::cos(a * DEG), ROUTER_Y + RY * std::sin(a * DEG)));
        const auto& d = g.devices[i];
        l.radius.push_back(device_radius(sum2(d.bytes_in, d.bytes_out), v.dev_max));
    }
    if (l.topo) {
        const std::size_t s = topo->switches.size();
        std::vector<float> sum(s, 0);
        std::vector<std::size_t> count(s, 0);
        for (std::size_t i = 0; i < n; ++i)
            if (auto k = switch_of(topo, i); k && l.slot[i] != NO_SLOT) {
                sum[*k] += l.angle[i];
                ++count[*k];
            }
        for (std::size_t k = 0; k < s; ++k) {
            const float a = count[k] > 0
                                ? sum[k] / static_cast<float>(count[k])
                                : 160.0f - (static_cast<float>(k) + 0.5f) * 140.0f / static_cast<float>(s);
            l.switches.push_back(
                ImVec2(l.cx + 0.55f * l.rx * std::cos(a * DEG), ROUTER_Y + 0.5f * RY * std::sin(a * DEG)));
        }
        // A switch's own address sits on its square.
        for (std::size_t i = 0; i < n; ++i)
            if (auto k = switch_node(topo, i)) {
                l.device[i] = l.switches[*k];
                l.radius[i] = SWITCH_R;
            }
    }
    const std::size_t m = g.peers.size();
    l.peer_w = peer_box_width(width, m);
    const float k = static_cast<float>(std::max<std::size_t>(m, 1));
    const float total = k * l.peer_w + (k - 1) * 10;
    for (std::size_t j = 0; j < m; ++j) {
        const float x = l.cx - total / 2 + static_cast<float>(j) * (l.peer_w + 10);
        l.peers.push_back({ImVec2(x, 26), ImVec2(x + l.peer_w, 60)});
    }
    return l;
}

// [SECTION] volumes

Volumes volumes(const graph::Graph& g, const Topo* topo, std::optional<std::size_t> highlight)
{
    Volumes v;
    const std::size_t n = g.devices.size();
    v.device.assign(n, 0);
    v.peer.assign(g.peers.size(), 0);
    for (const auto& d : g.devices) v.dev_max = std::max(v.dev_max, sum2(d.bytes_in, d.bytes_out));
    for (const auto& [e, bytes] : g.device_peer) {
        if (e.first < n) v.device[e.first] = sum2(v.device[e.first], bytes);
        if (e.second < v.peer.size() && highlight && e.first == *highlight) v.peer[e.second] = bytes;
    }
    for (const auto& [d, bytes] : g.router)
        if (d < n) v.device[d] = sum2(v.device[d], bytes);
    if (!highlight)
        for (std::size_t j = 0; j < g.peers.size(); ++j) v.peer[j] = g.peers[j].bytes;
    for (auto x : v.device) v.edge_max = std::max(v.edge_max, x);
    for (auto x : v.peer) v.edge_max = std::max(v.edge_max, x);
    for (const auto& [e, bytes] : g.device_device) v.edge_max = std::max(v.edge_max, bytes);
    if (has_topo(topo)) {
        v.sw.assign(topo->switches.size(), 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (highlight && i != *highlight) continue; // dimmed devices count nothing
            // A switch's own traffic leaves by its uplink.
            const auto k = switch_node(topo, i) ? switch_node(topo, i) : switch_of(topo, i);
            if (!k || v.device[i] == 0) continue;
            for (std::size_t up : chain(topo->switches, *k)) v.sw[up] = sum2(v.sw[up], v.device[i]);
        }
    }
    return v;
}

float line_width(std::uint64_t v, std::uint64_t max)
{
    return 1.0f + 7.0f * std::sqrt(static_cast<float>(static_cast<double>(v) /
                                                      static_cast<double>(std::max<std::uint64_t>(max, 1))));
}

float device_radius(std::uint64_t v, std::uint64_t max)
{
    return 5.0f + 11.0f * std::sqrt(static_cast<float>(static_cast<double>(v) /
                                                       static_cast<double>(std::max<std::uint64_t>(max, 1))));
}

std::optional<Box> inset(ImVec2 from, ImVec2 to, float from_inset, float to_inset)
{
    const float dx = to.x - from.x, dy = to.y - from.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (!(len > from_inset + to_inset)) return std::nullopt;
    const float ux = dx / len, uy = dy / len;
    return Box{ImVec2(from.x + ux * from_inset, from.y + uy * from_inset),
               ImVec2(to.x - ux * to_inset, to.y - uy * to_inset)};
}

// [SECTION] highlight and hit test

std::optional<std::size_t> highlight_index(const graph::Graph& g, const std::optional<graph::Ip>& highlight)
{
    if (!highlight) return std::nullopt;
    for (std::size_t i = 0; i < g.devices.size(); ++i)
        if (g.devices[i].ip == highlight) return i;
    return std::nullopt;
}

std::optional<Target> hit(const Layout& l, float mx, float my)
{
    for (std::size_t i = l.device.size(); i-- > 0;) {
        if (i < l.slot.size() && l.slot[i] == NO_SLOT) continue; // drawn as its switch
        const float half = std::max(2 * l.radius[i], 22.0f) / 2;
        if (std::fabs(mx - l.device[i].x) <= half && std::fabs(my - l.device[i].y) <= half)
            return Target{Target::Kind::Device, i};
    }
    for (std::size_t j = 0; j < l.peers.size(); ++j) {
        const Box& b = l.peers[j];
        if (mx >= b.min.x && mx <= b.max.x && my >= b.min.y && my <= b.max.y)
            return Target{Target::Kind::Peer, j};
    }
    for (std::size_t k = 0; k < l.switches.size(); ++k)
        if (std::fabs(mx - l.switches[k].x) <= 13 && std::fabs(my - l.switches[k].y) <= 13)
            return Target{Target::Kind::Switch, k};
    return std::nullopt;
}

std::optional<graph::Ip> after_click(const graph::Graph& g, const std::optional<graph::Ip>& highlight,
                                     const std::optional<Target>& target)
{
    if (!target || target->kind != Target::Kind::Device || target->index >= g.devices.size())
        return highlight;
    const auto& ip = g.devices[target->index].ip;
    if (!ip) return highlight; // the group node
    if (highlight == ip) return std::nullopt;
    return ip;
}

// [SECTION] tooltips

namespace {

using dashboard_ui::Anchor;
using dashboard_ui::text_at;

constexpr ImU32 GROUP_GREY = IM_COL32(168, 167, 162, 255);
constexpr ImU32 SWITCH_GREEN = IM_COL32(29, 158, 117, 255);
constexpr ImU32 CABLE_GREY = IM_COL32(201, 200, 194, 255);

void grey_line(const std::string& s)
{
    dashboard_ui::label(s, 13.5f, dashboard_ui::TEXT_GREY);
}

} // namespace

std::string cut_line(const topology::SwitchInfo& s)
{
    if (!s.cut) return {};
    return std::string(i18n::tr("Nur teilweise gelesen", "Read in part")) + ": " +
           topology::cut_reason(s.why);
}

namespace {

void switch_tooltip(const topology::SwitchInfo& s)
{
    dashboard_ui::begin_tooltip();
    dashboard_ui::strong(s.name);
    std::string_view first = s.descr;
    if (auto nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    if (!first.empty()) ImGui::TextUnformatted(first.data(), first.data() + first.size());
    const std::string ip = ip_text::dotted(s.ip);
    ImGui::TextUnformatted(ip.c_str());
    const std::string counts = std::to_string(s.ports) + " " + i18n::tr("Ports", "ports") + " \u00b7 " +
                               std::to_string(s.devices) + " " + i18n::tr("Geräte", "devices");
    ImGui::TextUnformatted(counts.c_str());
    if (s.uplink) {
        const std::string up =
            std::string(i18n::tr("Uplink zum Router", "Uplink to the router")) + ": " + *s.uplink;
        ImGui::TextUnformatted(up.c_str());
    }
    if (s.cut) dashboard_ui::label(cut_line(s), 13.5f, style_ui::ERROR_RED);
    dashboard_ui::end_tooltip();
}

void peer_tooltip(const graph::Graph& g, std::size_t j)
{
    std::size_t devices = 0;
    for (const auto& [e, bytes] : g.device_peer)
        if (e.second == j) ++devices;
    dashboard_ui::begin_tooltip();
    dashboard_ui::strong(g.peers[j].name);
    const std::string line = stats::bytes(g.peers[j].bytes) + " \u00b7 " + std::to_string(devices) + " " +
                             i18n::tr("Gerät(e)", "device(s)");
    ImGui::TextUnformatted(line.c_str());
    dashboard_ui::end_tooltip();
}

void device_tooltip(const graph::Graph& g, std::size_t i, const DeviceLines& lines)
{
    const auto& d = g.devices[i];
    dashboard_ui::begin_tooltip();
    dashboard_ui::strong(d.label);
    if (d.ip) {
        const std::string t = d.ip->text();
        if (t != d.label) ImGui::TextUnformatted(t.c_str());
    }
    if (lines)
        for (const auto& s : lines(d)) ImGui::TextUnformatted(s.c_str());
    const std::uint64_t vol = sum2(d.bytes_in, d.bytes_out);
    if (vol > 0) {
        const std::string t = "\u2193 " + stats::bytes(d.bytes_in) + "   \u2191 " + stats::bytes(d.bytes_out);
        ImGui::TextUnformatted(t.c_str());
    }
    for (const auto& [name, bytes] : g.top_peers(i, 3)) grey_line(name + ": " + stats::bytes(bytes));
    if (d.ip && vol > 0)
        dashboard_ui::label(
            i18n::tr("Klicken: nur dieses Gerät hervorheben", "Click: highlight only this device"), 11.0f,
            dashboard_ui::TEXT_GREY);
    dashboard_ui::end_tooltip();
}

// A label centred at x with its top at y on a white rounded plate.
void plated(ImDrawList* dl, ImFont* f, ImVec2 at, Anchor anchor, ImU32 colour, const std::string& s,
            float pad_x, float pad_y, float rounding)
{
    const float z = dashboard_ui::zoom();
    const ImVec2 size = dashboard_ui::text_size(f, s);
    float x = at.x, y = at.y;
    if (anchor == Anchor::CenterTop) x -= size.x / 2;
    if (anchor == Anchor::LeftCenter) y -= size.y / 2;
    dl->AddRectFilled(ImVec2(x - pad_x * z, y - pad_y * z),
                      ImVec2(x + size.x + pad_x * z, y + size.y + pad_y * z), dashboard_ui::WHITE,
                      rounding * z);
    text_at(dl, f, ImVec2(x, y), Anchor::LeftTop, colour, s);
}

void legend_item(ImU32 colour, const char* text)
{
    const float z = dashboard_ui::zoom();
    const ImVec2 size = dashboard_ui::text_size(dashboard_ui::font(12.0f), text);
    dashboard_ui::wrap_next(22 * z + ImGui::GetStyle().ItemSpacing.x + size.x);
    const ImVec2 o = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(22 * z, 12 * z));
    ImGui::GetWindowDrawList()->AddLine(ImVec2(o.x, o.y + 6 * z), ImVec2(o.x + 22 * z, o.y + 6 * z), colour,
                                        3 * z);
    ImGui::SameLine();
    dashboard_ui::label(text, 12.0f, dashboard_ui::TEXT_GREY);
    ImGui::SameLine(0.0f, 10 * z);
}

} // namespace

// [SECTION] painter

void show(const graph::Graph& g, std::string_view router_label, std::optional<graph::Ip>& highlight,
          const DeviceLines& lines, std::optional<std::string_view> note, const Topo* topo)
{
    if (!has_topo(topo)) topo = nullptr;
    const float z = dashboard_ui::zoom();
    const float wpx = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 o = ImGui::GetCursorScreenPos();
    // One interaction area; what lies under the pointer is found by hand.
    const auto area = ui::canvas("##connection_map", wpx, CANVAS_H * z);
    const bool canvas_hovered = area.hovered;
    const bool clicked = area.clicked;

    std::optional<std::size_t> hi = highlight_index(g, highlight);
    if (highlight && !hi) highlight.reset();

    const Layout l = layout(g, topo, wpx / z);
    const Volumes v = volumes(g, topo, hi);
    auto P = [&](ImVec2 p) { return ImVec2(o.x + p.x * z, o.y + p.y * z); };
    auto dim = [](ImU32 c) { return ui::at_percent(c, 15); };
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(o, ImVec2(o.x + wpx, o.y + CANVAS_H * z), true);
    const std::size_t n = g.devices.size();
    auto target_of = [&](std::size_t k) {
        const auto p = parent_of(topo->switches, k);
        return p ? std::pair(l.switches[*p], SWITCH_R) : std::pair(l.router, ROUTER_R);
    };

    // Cabling: switch to parent (or router), device to its switch.
    if (topo) {
        for (std::size_t k = 0; k < l.switches.size(); ++k)
            dl->AddLine(P(l.switches[k]), P(target_of(k).first), CABLE_GREY, 2 * z);
        for (std::size_t i = 0; i < n; ++i)
            if (auto k = switch_of(topo, i); k && l.slot[i] != NO_SLOT)
                dl->AddLine(P(l.device[i]), P(l.switches[*k]), CABLE_GREY, z);
    }
    // Device lines towards their switch or the router (a switch's own on its uplink).
    for (std::size_t i = 0; i < n; ++i) {
        if (v.device[i] == 0 || l.slot[i] == NO_SLOT) continue;
        const auto k = switch_of(topo, i);
        const ImVec2 to = k ? l.switches[*k] : l.router;
        const auto seg = inset(l.device[i], to, l.radius[i], k ? SWITCH_R : ROUTER_R);
        if (!seg) continue;
        const ImU32 c = hi && *hi != i ? dim(dashboard_ui::ACCENT_BLUE) : dashboard_ui::ACCENT_BLUE;
        dl->AddLine(P(seg->min), P(seg->max), c, line_width(v.device[i], v.edge_max) * z);
    }
    // Switch uplinks carrying the volume of the devices below.
    if (topo) {
        for (std::size_t k = 0; k < l.switches.size(); ++k) {
            if (v.sw[k] == 0) continue;
            const auto [to, r] = target_of(k);
            if (auto seg = inset(l.switches[k], to, SWITCH_R, r))
                dl->AddLine(P(seg->min), P(seg->max), dashboard_ui::ACCENT_BLUE,
                            line_width(v.sw[k], v.edge_max) * z);
        }
    }
    // Peers.
    ImFont* f115 = dashboard_ui::font(11.5f);
    if (!g.peers.empty())
        text_at(dl, f115, P(ImVec2(l.cx, 4)), Anchor::CenterTop, dashboard_ui::TEXT_GREY, "Internet");
    const ImU32 peer_line = ui::at_percent(dashboard_ui::ACCENT_BLUE, 85);
    for (std::size_t j = 0; j < g.peers.size(); ++j) {
        if (v.peer[j] == 0) continue;
        const Box& b = l.peers[j];
        if (auto seg = inset(l.router, ImVec2((b.min.x + b.max.x) / 2, b.max.y), ROUTER_R, 0))
            dl->AddLine(P(seg->min), P(seg->max), peer_line, line_width(v.peer[j], v.edge_max) * z);
    }
    // Traffic directly between devices, bent towards the router.
    for (const auto& [e, bytes] : g.device_device) {
        if (e.first >= n || e.second >= n) continue;
        const ImVec2 a = l.device[e.first], b = l.device[e.second];
        const ImVec2 mid((a.x + b.x) / 2, (a.y + b.y) / 2);
        const ImVec2 ctl(mid.x + 0.55f * (l.router.x - mid.x), mid.y + 0.55f * (l.router.y - mid.y));
        const bool lit = !hi || *hi == e.first || *hi == e.second;
        dl->AddBezierQuadratic(P(a), P(ctl), P(b),
                               lit ? dashboard_ui::HOT_ORANGE : dim(dashboard_ui::HOT_ORANGE),
                               line_width(bytes, v.edge_max) * z);
    }
    // Router.
    dl->AddCircleFilled(P(l.router), ROUTER_R * z, dashboard_ui::TEXT_GREY, 32);
    dl->AddCircle(P(l.router), ROUTER_R * z, dashboard_ui::WHITE, 32, 2 * z);
    plated(dl, dashboard_ui::font(12.5f), P(ImVec2(l.cx + 22, l.router.y)), Anchor::LeftCenter,
           dashboard_ui::TEXT_DARK, shorten(router_label, 28), 4, 2, 4);
    // Switches.
    if (topo) {
        for (std::size_t k = 0; k < l.switches.size(); ++k) {
            const ImVec2 c = l.switches[k];
            dl->AddRectFilled(P(ImVec2(c.x - 9, c.y - 9)), P(ImVec2(c.x + 9, c.y + 9)), SWITCH_GREEN, 4 * z);
            dl->AddRect(P(ImVec2(c.x - 9, c.y - 9)), P(ImVec2(c.x + 9, c.y + 9)), dashboard_ui::WHITE, 4 * z,
                        0, 2 * z);
            plated(dl, f115, P(ImVec2(c.x, c.y + 12)), Anchor::CenterTop, dashboard_ui::TEXT_DARK,
                   shorten(topo->switches[k].name, 20), 3, 1, 3);
        }
    }
    // Peer boxes.
    ImFont* f105 = dashboard_ui::font(10.5f);
    const ImU32 faint = ui::from_premultiplied(102, 102, 99, 114);
    const auto peer_chars = static_cast<std::uint64_t>(std::max(4.0f, std::floor((l.peer_w - 12) / 6.5f)));
    for (std::size_t j = 0; j < g.peers.size(); ++j) {
        const Box& b = l.peers[j];
        const bool faded = hi && v.peer[j] == 0;
        dl->AddRectFilled(P(b.min), P(b.max), dashboard_ui::WHITE, 6 * z);
        dl->AddRect(P(b.min), P(b.max), faded ? faint : dashboard_ui::GRID_GREY, 6 * z, 0, z);
        const ImU32 name_c = g.peers[j].other ? dashboard_ui::TEXT_GREY : dashboard_ui::TEXT_DARK;
        const float mx = (b.min.x + b.max.x) / 2;
        text_at(dl, f115, P(ImVec2(mx, b.min.y + 5)), Anchor::CenterTop, faded ? dim(name_c) : name_c,
                shorten(g.peers[j].name, peer_chars));
        text_at(dl, f105, P(ImVec2(mx, b.max.y - 4)), Anchor::CenterBottom,
                faded ? dim(dashboard_ui::TEXT_GREY) : dashboard_ui::TEXT_GREY, stats::bytes(v.peer[j]));
    }
    // Devices; with a highlight, only it and its LAN partners keep their colour.
    std::vector<bool> lit(n, !hi);
    if (hi) {
        lit[*hi] = true;
        for (const auto& [e, bytes] : g.device_device) {
            if (e.first == *hi && e.second < n) lit[e.second] = true;
            if (e.second == *hi && e.first < n) lit[e.first] = true;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (l.slot[i] == NO_SLOT) continue; // drawn as its switch's square
        const auto& d = g.devices[i];
        const ImU32 fill = d.ip ? dashboard_ui::ACCENT_BLUE : GROUP_GREY;
        dl->AddCircleFilled(P(l.device[i]), l.radius[i] * z, lit[i] ? fill : dim(fill), 32);
        if (hi && *hi == i)
            dl->AddCircle(P(l.device[i]), l.radius[i] * z, dashboard_ui::TEXT_DARK, 32, 3 * z);
        else
            dl->AddCircle(P(l.device[i]), l.radius[i] * z, dashboard_ui::WHITE, 32, 1.5f * z);
        text_at(dl, f115, P(ImVec2(l.device[i].x, l.device[i].y + l.radius[i] + 3)), Anchor::CenterTop,
                lit[i] ? dashboard_ui::TEXT_DARK : dim(dashboard_ui::TEXT_DARK), shorten(d.label, 18));
    }
    if (note)
        text_at(dl, dashboard_ui::font(12.5f), P(ImVec2(l.cx, 40)), Anchor::CenterTop,
                dashboard_ui::TEXT_GREY, *note);
    dl->PopClipRect();

    std::optional<Target> under;
    if (canvas_hovered) {
        const ImVec2 m = ImGui::GetMousePos();
        under = hit(l, (m.x - o.x) / z, (m.y - o.y) / z);
    }
    if (clicked) highlight = after_click(g, highlight, under);
    if (under) {
        if (under->kind == Target::Kind::Device) {
            ImGui::SetMouseCursor(g.devices[under->index].ip ? ImGuiMouseCursor_Hand
                                                             : ImGuiMouseCursor_Arrow);
            device_tooltip(g, under->index, lines);
        } else if (under->kind == Target::Kind::Peer) {
            peer_tooltip(g, under->index);
        } else {
            switch_tooltip(topo->switches[under->index]);
        }
    }

    // Legend.
    legend_item(dashboard_ui::ACCENT_BLUE,
                i18n::tr("über den Router / ins Internet", "via the router / to the internet"));
    legend_item(dashboard_ui::HOT_ORANGE,
                i18n::tr("direkt zwischen Geräten im LAN", "directly between devices on the LAN"));
    if (topo) legend_item(CABLE_GREY, i18n::tr("Kabelweg (Switch-Port)", "Cabling (switch port)"));
    const char* last =
        i18n::tr("Linien- und Kreisgröße = Datenmenge seit Start", "Line and circle size = data since start");
    dashboard_ui::wrap_next(dashboard_ui::text_size(dashboard_ui::font(12.0f), last).x);
    dashboard_ui::label(last, 12.0f, dashboard_ui::TEXT_GREY);
}

} // namespace traffic::graph_ui
