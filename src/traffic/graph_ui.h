// The connection map: Internet peers as a row of boxes along the top, the
// router as a disc below them, the local devices on the lower half of an
// ellipse around the router and, with a switch topology, the switches on an
// inner ellipse. Line widths and disc sizes grow with the square root of the
// bytes. Hovering a node shows a tooltip; clicking a device highlights it and
// dims what does not concern it. Layout, volumes and the hit test are pure
// functions beside the painter. GUI thread only; the only state is the
// caller's highlight. Lengths are logical points relative to the canvas's
// top-left corner.
//
//   [SECTION] layout
//   [SECTION] volumes
//   [SECTION] highlight and hit test
//   [SECTION] painter
#pragma once

#include "traffic/graph.h"
#include "traffic/topology.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

namespace traffic::graph_ui {

// The topology handed to the map: for every device of the graph (in its
// order) its switch index and port name when known, and the switches.
struct Topo {
    std::vector<std::optional<std::pair<std::uint64_t, std::string>>> device_ports;
    std::span<const topology::SwitchInfo> switches;
    // For every device of the graph (in its order) the switch whose
    // management address it is, when it is one: such a device is drawn as
    // that switch's square, its traffic on the switch's uplink, not as a disc
    // of its own. Empty: none.
    std::vector<std::optional<std::uint64_t>> device_switch;
};

// The switches' management addresses among the graph's devices, for
// Topo::device_switch.
std::vector<std::optional<std::uint64_t>> switch_devices(const graph::Graph& g,
                                                         std::span<const topology::SwitchInfo> switches);

// The text cut to max − 1 characters (not bytes) and "…" when it has more
// than max characters; otherwise unchanged.
std::string shorten(std::string_view text, std::uint64_t max);

// The line a switch's tooltip gets when the switch was read in part: "Read
// in part: " and why; empty for a switch read whole.
std::string cut_line(const topology::SwitchInfo& s);

// [SECTION] layout

inline constexpr float CANVAS_H = 410, ROUTER_Y = 150, RY = 220, ROUTER_R = 16, SWITCH_R = 10;

// Each device's slot along the arc: without topology its index, except that
// the first own device moves to the middle (n / 2); with topology ordered by
// switch index (unplaced last), then by index. A switch's own address
// (switch_node) takes no slot: NO_SLOT.
inline constexpr std::size_t NO_SLOT = SIZE_MAX;
std::vector<std::size_t> slots(const graph::Graph& g, const Topo* topo);

// Degrees: 160 − slot × 140 / (n − 1); 90 for a single device.
float device_angle(std::size_t slot, std::size_t n);

// min(((W − 40) − (k − 1) × 10) / k, 150) with k = max(m, 1), never below 0.
float peer_box_width(float width, std::size_t m);

// The switch a switch hangs below: none when absent, outside the list or
// itself.
std::optional<std::size_t> parent_of(std::span<const topology::SwitchInfo> switches, std::size_t k);

// Switch k and every switch above it, each once: a cycle of parents ends at
// the first switch seen again.
std::vector<std::size_t> chain(std::span<const topology::SwitchInfo> switches, std::size_t k);

// The switch of device i when the topology places it on a listed switch.
std::optional<std::size_t> switch_of(const Topo* topo, std::size_t i);
// The listed switch whose own address device i is.
std::optional<std::size_t> switch_node(const Topo* topo, std::size_t i);

struct Box {
    ImVec2 min, max;
};

struct Layout {
    float width = 0, cx = 0, rx = 0;
    ImVec2 router;
    bool topo = false; // a topology with at least one switch
    std::vector<std::size_t> slot;
    std::vector<float> angle; // degrees
    std::vector<ImVec2> device;
    std::vector<float> radius;
    std::vector<ImVec2> switches;
    float peer_w = 0;
    std::vector<Box> peers;
};

// The map's places for a canvas `width` points wide. `topo` may be null; a
// topology without switches counts as none.
Layout layout(const graph::Graph& g, const Topo* topo, float width);

// [SECTION] volumes

struct Volumes {
    std::vector<std::uint64_t> device; // to the router: its peer bytes + router bytes
    std::vector<std::uint64_t> peer;   // the peer's bytes, or the highlighted device's with it
    std::vector<std::uint64_t> sw;     // what the undimmed devices below send through each switch
    std::uint64_t edge_max = 1;        // the largest device, peer or device-to-device volume
    std::uint64_t dev_max = 1;         // the largest device in + out
};
Volumes volumes(const graph::Graph& g, const Topo* topo, std::optional<std::size_t> highlight);

// 1 + 7 √(v / max) and 5 + 11 √(v / max).
float line_width(std::uint64_t v, std::uint64_t max);
float device_radius(std::uint64_t v, std::uint64_t max);

// The part of the segment from `from` to `to` outside the two insets (circle
// radii around the ends); none when the insets meet or overlap.
std::optional<Box> inset(ImVec2 from, ImVec2 to, float from_inset, float to_inset);

// [SECTION] highlight and hit test

// The first device with the highlighted address.
std::optional<std::size_t> highlight_index(const graph::Graph& g, const std::optional<graph::Ip>& highlight);

struct Target {
    enum class Kind : std::uint8_t { Device, Peer, Switch };
    Kind kind = Kind::Device;
    std::size_t index = 0;
    friend bool operator==(const Target&, const Target&) = default;
};

// What lies under (mx, my): devices first (the last drawn on top; a square of
// side max(2r, 22)), then peer boxes, then switches (26 × 26).
std::optional<Target> hit(const Layout& l, float mx, float my);

// The highlight after a primary click on `target`: a device with an address
// toggles it; anything else leaves it.
std::optional<graph::Ip> after_click(const graph::Graph& g, const std::optional<graph::Ip>& highlight,
                                     const std::optional<Target>& target);

// [SECTION] painter

// Extra tooltip lines of a device, supplied by the traffic view.
using DeviceLines = std::function<std::vector<std::string>(const graph::Device&)>;

// Paints the map over the available width, then its legend. `highlight` is
// the caller's highlighted device address: cleared when no device has it any
// more, toggled by clicks on devices.
void show(const graph::Graph& g, std::string_view router_label, std::optional<graph::Ip>& highlight,
          const DeviceLines& lines, std::optional<std::string_view> note, const Topo* topo);

} // namespace traffic::graph_ui
