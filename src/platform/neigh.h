// The neighbour table as the system's own tool shows it (diagnostic text only).
#pragma once

#include <string>

namespace platform {

// Runs "/usr/sbin/ip -4 neigh show ADDRESS" (the address as an argument, never
// through a shell) and gives its output trimmed of white space; "" when the
// program cannot be started.
std::string neigh_show(const std::string& address);

} // namespace platform
