// The network tools tab's three panels.
#pragma once

#include "tools/tools.h"

#include <string>

namespace tools {

// The tool list; changes `tool` on a click.
void tool_list(std::uint32_t& tool);
// The selected tool's inputs and start/stop buttons.
void tool_controls(Tools& tools);
// The shared output text.
void output_pane(const Output& output);

} // namespace tools
