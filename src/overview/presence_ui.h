// The overview's timeline card: presence bars per device, event markers on
// five lanes, not-measured bands, tooltips and the legend. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace watch {
class Watcher;
} // namespace watch

namespace presence_ui {

// The card's state, held by the application object between frames.
struct View {
    std::vector<std::string> highlight; // device keys of the clicked marker's events
    bool window = false;                // false: last 24 hours, true: last 7 days
    bool changed_only = false;          // "only devices that changed"
    bool show_all = false;              // every row instead of the first 40
};

// Draws the card's body; the caller draws the frame and title. The only write
// besides the view: the "Scan every 5 min" button sets auto_minutes and saves.
void card_ui(watch::Watcher& watcher, View& view);

// "12 min", "26 h 00 min", "2 days 0 h" (current language).
std::string duration(std::uint64_t seconds);

} // namespace presence_ui
