// The overview's data-per-device-per-day card: stacked daily bytes of the
// busiest devices of one network, from the daily store. GUI thread only.
#pragma once

#include "overview/heatmap_ui.h"

namespace watch {
class Inventory;
} // namespace watch

namespace daily_ui {

// Draws the card's body. The view's mode means 30 days instead of 14, its
// direction 0 both, 1 received, 2 sent. The inventory gives device names.
void card_ui(heatmap_ui::View& view, const watch::Inventory& inventory);

} // namespace daily_ui
