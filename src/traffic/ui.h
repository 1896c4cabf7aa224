// The traffic tab's view state, held by the application object.
#pragma once

#include "traffic/monitor.h"

#include <optional>
#include <string>

namespace watch {
class Inventory;
}

namespace traffic::ui {

class TrafficView {
public:
    std::optional<std::string> sankey_pick;
    std::string community_entry;
    std::optional<std::string> highlight;
    std::optional<std::string> status;
    bool only_named = false;
    bool gateway_looked_up = false;

    // Draws the whole traffic tab for one frame. GUI thread.
    void ui(Monitor& monitor, const watch::Inventory& inventory);
};

} // namespace traffic::ui
