// The tools tab's panels. The tools themselves join later; the panels are
// drawn empty until then.
#include "tools/tools_ui.h"

#include <imgui.h>

namespace tools {

void tool_list(std::uint32_t& /*tool*/)
{
}

void tool_controls(Tools& /*tools*/)
{
}

void output_pane(const Output& output)
{
    const std::string text = output.copy();
    if (!text.empty()) ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
}

} // namespace tools
