// The programs the host probes run (Debian package iputils-ping), and how their arguments are written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* PING_PROGRAM = "/usr/bin/ping";

// One echo request waiting `wait_ms` for the reply: iputils takes the wait in
// seconds, so it is written as seconds with three decimals ("2.000").
std::vector<std::string> ping_argv(std::uint64_t wait_ms, const std::string& address);

} // namespace platform
