// Small socket helpers of the host probes: a TCP connection attempt with a
// time-out, one UDP request/answer exchange with a deadline, the source
// address the routing table picks, and the machine's own host name.
// Addresses are host-order IPv4 numbers. Every descriptor is close-on-exec.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// One non-blocking TCP connect to ip:port, waiting at most `timeout`; the
// connection, when made, is closed at once. True when it was made.
// (platform/tcp.h gives the reason of a failure as well.)
bool tcp_try_connect(std::uint32_t ip, std::uint16_t port, std::chrono::milliseconds timeout);

// Sends one UDP datagram to ip:port from an ephemeral port and gives the first
// datagram that comes back from ip:port before the deadline; none on any
// failure or time-out. Waits in slices of at most 100 ms.
std::optional<std::vector<std::uint8_t>> udp_exchange(std::uint32_t ip, std::uint16_t port,
                                                      std::span<const std::uint8_t> request,
                                                      std::chrono::milliseconds deadline,
                                                      std::size_t max_answer = 1500);

// The local IPv4 address the system would use to reach `to`: a UDP socket
// bound to 0.0.0.0:0 is connected to to:port (which sends nothing) and its
// local address read. None when there is no route or the call fails.
std::optional<std::uint32_t> route_source(std::uint32_t to, std::uint16_t port);

// The machine's host name (gethostname), first label only; empty on failure.
std::string host_label();

} // namespace platform
