// The kernel's view of the link layer and routes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ArpRow {
    std::uint32_t ip = 0; // host order
    std::string mac;      // six upper-case hex pairs joined by ':'
};
// Complete neighbour entries (flags with 0x2) of /proc/net/arp, in kernel order.
std::vector<ArpRow> arp_rows();
// Parses the text of /proc/net/arp (for tests and the reader above).
std::vector<ArpRow> parse_proc_arp(std::string_view text);

struct IfAddr {
    std::string name;                // alias names such as eth0:1 are folded into eth0
    std::vector<std::uint32_t> ipv4; // host order, system order
    std::optional<std::string> mac;  // only a 6-byte, non-loopback, non-zero hardware address
};
// getifaddrs walked in order, one entry per interface name; empty when it fails.
std::vector<IfAddr> interfaces();

// Every IPv4 and IPv6 address of every interface (getifaddrs), in listing
// order; empty when the listing fails.
struct IfIp {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{}; // network order; IPv4 in the first four
};
std::vector<IfIp> interface_addresses();

// Six bytes as a MAC text: upper-case hex pairs joined by ':'.
std::string mac_text(const std::uint8_t* six);

// The MAC of the bytes of a struct sockaddr_ll: none unless the family is
// AF_PACKET, the address is 6 bytes long, the hardware type is not loopback
// and the bytes are not all zero.
std::optional<std::string> mac_from_sockaddr_ll(const std::uint8_t* bytes, std::size_t length);

// The default route of /proc/net/route: the gateway (host order) and its
// interface, lowest metric first. None without a default route.
struct DefaultRoute {
    std::uint32_t gateway = 0;
    std::string iface;
};
std::optional<DefaultRoute> default_route();
std::optional<DefaultRoute> parse_proc_route(std::string_view text);

// The interface of the default route, else the first interface that is up and
// not loopback, else "lo".
std::string default_interface();

// The user's preferred language: the first of LANGUAGE (first entry of the
// colon list), LC_ALL, LC_MESSAGES, LANG that is set and not empty.
std::string preferred_language();

} // namespace platform
