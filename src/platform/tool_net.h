// The sockets of the network tools: a name resolved to its first address
// (IPv4 or IPv6), a chunk of TCP port probes in flight together, and the test
// connection that sends a text and reads the reply. Every descriptor is
// close-on-exec, sends use MSG_NOSIGNAL, and every wait is a poll() of at
// most 200 ms that looks at the caller's stop test.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::tools {

// Whether the text is an address literal of that family (inet_pton).
bool is_ipv4_literal(const std::string& text);
bool is_ipv6_literal(const std::string& text);
// Whether an interface of that name exists (if_nametoindex).
bool interface_exists(const std::string& name);

// A resolved socket address (a sockaddr_in or sockaddr_in6, kept as bytes so
// no OS header reaches the caller).
struct Endpoint {
    std::vector<std::uint8_t> bytes;
    std::string text; // the address as text ("10.0.0.1", "::1")
};

// The first address the system's resolver gives for `host` (port 0); none
// when it gives none or fails.
std::optional<Endpoint> resolve_first(const std::string& host);

// Connects to every port of `ports` at once (non-blocking connects, so at most
// ports.size() are in flight) and waits at most `timeout` for all of them.
// Element i is true when port i accepted the connection (closed at once).
std::vector<bool> probe_ports(const Endpoint& ep, std::span<const std::uint16_t> ports,
                              std::chrono::milliseconds timeout);

struct Exchange {
    bool connected = false;
    std::string error;    // the system's error text when not connected or the send failed
    std::string reply;    // bytes as they arrived
    bool stopped = false; // `stop` said so before the end
};

// The test connection: resolves "host:port" (a name, an IPv4 address, or an
// IPv6 address in square brackets; a decimal port 0–65535), connects within
// `connect_limit`, writes `send` when it is not empty, then reads until the
// end of the stream, `silence` without data, or more than `max_reply` bytes
// (reads of at most 65,536 bytes). `stop` is asked between waits.
Exchange exchange(const std::string& host, const std::string& port, const std::string& send,
                  std::chrono::milliseconds connect_limit, std::chrono::milliseconds silence,
                  std::size_t max_reply, const std::function<bool()>& stop);

} // namespace platform::tools
