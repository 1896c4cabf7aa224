// The ping probe's own ICMP echo (RFC 792) and its fallbacks. scan::ping
// (scan.h) takes the first path that the system allows: an ICMP datagram
// socket, else a raw ICMP socket, else the ping program. Each thread keeps
// one datagram socket of its own for its calls (a raw socket is opened per
// call), so concurrent sweep workers share nothing; with a datagram socket
// the kernel hands every socket only the replies to its own identifier.
#pragma once

#include "scanner/scan.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace scan {

enum class PingPath { Datagram, Raw, Program };

// The path a new socket of scan::ping takes at this moment (the program when
// no socket opens); a thread that already holds its datagram socket keeps it.
PingPath ping_path();

// scan::ping through one path only, with a socket of its own for the call,
// for tests and benchmarks; none as well when that path's socket cannot be
// opened.
std::optional<PingResult> ping_via(PingPath path, Ipv4 ip, std::uint32_t count, std::uint64_t wait_ms);

// One reply reading of a try: the reply time and, when read, the TTL text.
struct PingSample {
    bool ran = true; // false: the probe could not run at all; the ping gives none
    std::optional<double> time_ms;
    std::optional<std::string> ttl;
};
// The folding rules of scan::ping over the samples of the tries made, in order.
std::optional<PingResult> fold_samples(const std::function<PingSample()>& next_try, std::uint32_t count);

// An echo request with identifier, sequence number and payload, checksum
// filled in (a datagram socket overwrites the identifier and checksum).
std::vector<std::uint8_t> echo_request(std::uint16_t id, std::uint16_t seq,
                                       std::span<const std::uint8_t> payload);

// The Internet checksum (RFC 1071) of the bytes.
std::uint16_t inet_checksum(std::span<const std::uint8_t> bytes);

struct EchoReply {
    std::uint16_t id = 0;
    std::uint16_t seq = 0;
    std::optional<Ipv4> source; // from the IP header (raw sockets)
    std::optional<int> ttl;     // from the IP header (raw sockets)
};
// Reads an echo reply: an ICMP message alone (datagram socket), or an IPv4
// packet holding one (raw socket; then the IP header and the ICMP checksum
// are checked too, as the kernel has not looked at them). None for anything
// else: another ICMP type or code, a cut or malformed packet.
std::optional<EchoReply> parse_echo_reply(std::span<const std::uint8_t> bytes, bool ip_header);

} // namespace scan
