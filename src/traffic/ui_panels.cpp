// Placeholder areas of the traffic tab still being written: the connections
// table, the router content and the settings and access panels.
#include "base/i18n.h"
#include "overview/dashboard_ui.h"
#include "traffic/ui.h"

#include <imgui.h>

namespace traffic::ui {

void router_content(const Frame& f, TrafficView& view, Monitor&)
{
    if (f.stats.packets > 0) capture_content(f, view);
}

void settings_panel(TrafficView&, Monitor&)
{
}

void access_panel(TrafficView&, Monitor& monitor)
{
    ImGui::TextUnformatted(monitor.setup_msg->text().c_str());
}

} // namespace traffic::ui
