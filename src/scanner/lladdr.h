// The link layer as the kernel sees it: interfaces with their IPv4 and MAC
// addresses, the ARP cache, the MAC of one of our own addresses.
//
// Every call builds its table afresh and keeps no state, so any thread may call
// them at any time (the scanner's MAC probe calls arp_table from every sweep
// worker at once). A failed system call gives an empty table, not an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lladdr {

// IPv4 addresses are in host order throughout ("10.0.0.1" is 0x0A000001).
struct Interface {
    std::string name;                // alias names such as eth0:1 are folded into eth0
    std::vector<std::uint32_t> ipv4; // in system order, possibly empty
    std::optional<std::string> mac;  // "0A:1B:2C:3D:4E:5F"
};

// The interfaces in the order their names first appear in the system's list.
std::vector<Interface> interfaces();

// The MAC of a link-level socket address given as raw bytes (on Linux a
// struct sockaddr_ll): none unless it is a 6-byte, non-loopback, non-zero address.
std::optional<std::string> dl_mac(const std::uint8_t* bytes, std::size_t length);

// The MAC of the first interface that holds `ip`; none when no interface does or it has none.
std::optional<std::string> own_mac(std::uint32_t ip);
std::optional<std::string> own_mac(const std::vector<Interface>& table, std::uint32_t ip);

// The complete entries of the kernel's ARP cache, in the kernel's order.
std::vector<std::pair<std::uint32_t, std::string>> arp_table();

// True when at least one interface has a MAC and every MAC reads
// "02:00:00:00:00:00" (a hidden MAC). Linux never hides MACs, so on a real
// machine this is false; the rule stays for the tables it is given.
bool blocked();
bool blocked(const std::vector<Interface>& table);

} // namespace lladdr
