// The kernel's neighbour table: one entry asked over rtnetlink for the MAC
// probe, and the system tool's text for the diagnostic report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Runs "/usr/sbin/ip -4 neigh show ADDRESS" (the address as an argument, never
// through a shell) and gives its output trimmed of white space; "" when the
// program cannot be started.
std::string neigh_show(const std::string& address);

// The neighbour entry of one IPv4 address (host order), without a process and
// without reading the whole table: the route to the address names its
// interface (RTM_GETROUTE), then that interface's entry is asked for
// (RTM_GETNEIGH with NDA_DST). `ifindex`, when above 0, names the interface
// to ask (from an earlier answer's `ifindex`) and skips the route question.
// `answered` is false when rtnetlink could not answer (no socket, a kernel
// without single-entry look-ups, no reply within a second); the caller then
// reads the whole table instead. `mac` is set for an entry in a valid state
// (as /proc/net/arp flags 0x2) with a 6-byte address, as six upper-case hex
// pairs joined by ':'. `own` is set when the route says the address is one of
// this computer's own (a local route), `on_link` when the route reaches it
// directly (a unicast route without a gateway), `ifindex` to the interface asked.
// Each thread keeps one rtnetlink socket for its look-ups.
struct NeighAnswer {
    bool answered = false;
    std::optional<std::string> mac;
    bool own = false;
    bool on_link = false;
    int ifindex = 0;
};
NeighAnswer neigh_lookup(std::uint32_t ip, int ifindex = 0);

} // namespace platform
