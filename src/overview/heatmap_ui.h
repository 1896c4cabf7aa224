// The overview's week-pattern card: devices online or router traffic by
// weekday and local hour, from the hourly store. GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace heatmap_ui {

// The state of a store-backed overview card, held by the application object.
// The week-pattern card reads mode as router traffic and direction as 0
// received, 1 sent, 2 both; the daily card gives them meanings of its own.
struct View {
    std::optional<std::string> network; // chosen network; none at start
    bool mode = false;
    std::uint8_t direction = 0;
};

// Draws the card's body; the caller draws the frame and title.
void card_ui(View& view);

} // namespace heatmap_ui
