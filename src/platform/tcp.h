// A TCP connection attempt that reports why it failed, for the probe report.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// One TCP connect to ip:port (host order) bounded by `timeout`; a connection
// that is made is closed at once. None on success, else the error text:
// "connection timed out" when the time ran out, otherwise the system's
// description and its number, as "Connection refused (os error 111)".
std::optional<std::string> connect_timeout(std::uint32_t ip, std::uint16_t port,
                                           std::chrono::milliseconds timeout);

} // namespace platform
