// The traffic tab. For now it shows the monitor's error line only.
#include "traffic/ui.h"

#include "base/i18n.h"
#include "kit/window.h"

#include <imgui.h>

#include <chrono>

namespace traffic::ui {

void TrafficView::ui(Monitor& monitor, const watch::Inventory& /*inventory*/)
{
    if (const auto err = monitor.error->get()) {
        ImGui::TextUnformatted(i18n::tr("Fehler:", "Error:"));
        ImGui::SameLine();
        ImGui::TextUnformatted(err->c_str());
    }
    if (monitor.running->load()) window::request_frame_after(std::chrono::milliseconds(500));
}

} // namespace traffic::ui
