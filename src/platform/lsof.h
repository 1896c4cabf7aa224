// The list of open Internet sockets with their programs, from lsof.
#pragma once

#include <optional>
#include <string>

namespace platform {

inline constexpr const char* LSOF = "/usr/bin/lsof";

// Runs /usr/bin/lsof -nP -i -F cPn -b -w (numeric addresses and ports,
// Internet sockets, field output with command, protocol and name; no
// blocking kernel calls, no warnings) with a 5 s deadline and gives its
// standard output (UTF-8, invalid bytes replaced); nothing when it could not
// be started or was killed at the deadline. Blocks.
std::optional<std::string> lsof_internet();

} // namespace platform
