// NetBIOS node-status query (RFC 1002, 4.2.17 and 4.2.18) over UDP 137: asks
// a host for its NetBIOS names, the way a file-sharing status tool learns a
// machine's server name.
//
// Request: 12-byte header (transaction id, flags 0, one question), the
// wildcard name "*" in first-level encoding (0x20, 32 letters, 0x00), type
// NBSTAT 0x0021, class IN 0x0001.
// Answer: header (response bit 0x8000 set, ANCOUNT >= 1), the owner name
// (labels or a compression pointer), type 0x0021, class, TTL (4 bytes),
// RDLENGTH (2 bytes), then in RDATA: NUM_NAMES (1 byte) and per name
// 15 bytes of name padded with blanks, 1 suffix byte and 2 flag bytes
// (0x8000 = group name); statistics follow and are not read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace netbios {

inline constexpr std::uint16_t PORT = 137;

struct Name {
    std::string name;        // up to 15 bytes, trailing blanks removed
    std::uint8_t suffix = 0; // service type: 0x00 workstation, 0x20 file server
    bool group = false;
};

std::vector<std::uint8_t> node_status_request(std::uint16_t id);

// Reads a node-status answer to the request with transaction `id`; none when
// it is malformed, not an answer, or for another request.
std::optional<std::vector<Name>> parse_node_status(std::span<const std::uint8_t> answer, std::uint16_t id);

// The server name of a name list: the first unique name with suffix 0x00 or
// 0x20, trimmed; none when there is none or it is empty.
std::optional<std::string> server_name(const std::vector<Name>& names);

// Builds an answer carrying the given names (for responders in tests).
std::vector<std::uint8_t> node_status_answer(std::uint16_t id, const std::vector<Name>& names);

// Sends the query to ip:137 and waits for the answer up to `deadline`;
// gives the server name, or none.
std::optional<std::string>
query_server_name(std::uint32_t ip, std::chrono::milliseconds deadline = std::chrono::milliseconds(1000));

} // namespace netbios
