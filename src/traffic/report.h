// The traffic diagnostic reports of the command line, and the default gateway.
#pragma once

#include "traffic/stats.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace traffic {

namespace router {
struct State;
}
namespace topology {
struct Topology;
}

// The default route's gateway as dotted text; none without a default route.
std::optional<std::string> default_gateway();

// Every IPv4 and IPv6 address of this computer's interfaces; empty when they
// cannot be listed.
std::unordered_set<Ip, IpHash> local_addrs();

// --router: the router's identity, then `polls` blocks of 5 s each.
void router_report(const std::string& address, std::uint16_t port, std::uint32_t polls);
// The same with another poll interval (tests).
void router_report_with(const std::string& address, std::uint16_t port, std::uint32_t polls,
                        std::chrono::milliseconds every);

// One poll block of the router report (three lines, or two without a main
// interface); the caller holds the state's lock.
std::string router_block(std::uint32_t n, const router::State& state);

// A float as an unsigned 64-bit integer: the fraction cut off, not-a-number
// and negative values 0, values beyond the range the largest value.
std::uint64_t saturating_u64(double v);

// --topology: the router and the further switches, one round: waits (up to
// 60 s) for the first poll cycle, then prints the status, the switches and
// the placed devices.
void topology_report(const std::string& address, const std::vector<std::string>& switches);
// The lines of the topology report for a topology and the router's ARP table.
std::string topology_lines(const topology::Topology& topo,
                           const std::vector<std::pair<std::uint32_t, std::string>>& arp);

// --capture: captures on `iface` for `seconds` and prints a summary to
// standard output; promiscuous, with direction by the local network, when
// `local_net` reads as "address[/prefix]", else direction by this computer's
// own addresses.
void capture_report_with(const std::string& iface, std::uint64_t seconds,
                         const std::optional<std::string>& local_net);

// The summary lines of --capture for what was captured; right after the first,
// a line of the frames the kernel dropped (`s.dropped`), only when it dropped any.
std::string capture_summary(const std::string& iface, bool promiscuous, std::uint32_t link_type,
                            std::uint64_t frames, const stats::Stats& s);

} // namespace traffic
