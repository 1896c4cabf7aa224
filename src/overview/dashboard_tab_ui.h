// The overview tab (`dashboard_ui::ui`) with its network map and scan-history
// chart, and the card helpers only the overview's cards use. Painted with the
// card kit of kit/dashboard_ui.h. GUI thread only; nothing is kept between
// frames.
#pragma once

#include "kit/dashboard_ui.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace watch {
class Watcher;
struct Device;
} // namespace watch
namespace presence_ui {
struct View;
} // namespace presence_ui
namespace heatmap_ui {
struct View;
} // namespace heatmap_ui

namespace dashboard_ui {

// The network row of the store-backed cards: with one network (or none) its
// name as a grey label; with several a "Network:" drop-down under `id`.
void network_choice(std::optional<std::string>& network, const std::vector<std::string>& nets,
                    const char* id);

// The 45° not-measured hatch over [x0, x1] × [top, bottom] (pixels), drawn
// into the current clip: fill first, then 1 pt lines every 7 pt.
void hatch_band(ImDrawList* dl, float x0, float x1, float top, float bottom, bool fill = true);

// The overview tab for one frame (GUI thread).
void ui(watch::Watcher& watcher, std::array<std::uint8_t, 3> prefix, presence_ui::View& presence,
        heatmap_ui::View& heatmap, heatmap_ui::View& daily);

// The 16 × 16 map of prefix.0/24 with its tooltip and legend.
void subnet_map(const watch::Watcher& watcher, std::array<std::uint8_t, 3> prefix);

// The devices-online chart of the newest 200 scans (height in points).
void history_chart(const watch::Watcher& watcher, float height);

std::string device_name(const watch::Device& device);

} // namespace dashboard_ui
