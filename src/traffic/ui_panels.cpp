// The settings and access setup panels of the traffic tab.
#include "base/i18n.h"
#include "overview/dashboard_ui.h"
#include "traffic/ui.h"

#include <imgui.h>

namespace traffic::ui {

void settings_panel(TrafficView&, Monitor&)
{
}

void access_panel(TrafficView&, Monitor& monitor)
{
    ImGui::TextUnformatted(monitor.setup_msg->text().c_str());
}

} // namespace traffic::ui
