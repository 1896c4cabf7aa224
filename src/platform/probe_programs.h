// The programs the host probes run (Debian packages iputils-ping and
// bind9-dnsutils), and how their arguments are written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* PING_PROGRAM = "/usr/bin/ping";
inline constexpr const char* DIG_PROGRAM = "/usr/bin/dig";

// One echo request waiting `wait_ms` for the reply: iputils takes the wait in
// seconds, so it is written as seconds with three decimals ("2.000").
std::vector<std::string> ping_argv(std::uint64_t wait_ms, const std::string& address);

// dig with the given arguments.
std::vector<std::string> dig_argv(const std::vector<std::string>& args);

} // namespace platform
