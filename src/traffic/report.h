// The traffic diagnostic reports of the command line, and the default gateway.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace traffic {

// The default route's gateway as dotted text; none without a default route.
std::optional<std::string> default_gateway();

// --router: the router's identity, then `polls` blocks of 5 s each.
void router_report(const std::string& address, std::uint16_t port, std::uint32_t polls);

// --topology: the router and the further switches, one round.
void topology_report(const std::string& address, const std::vector<std::string>& switches);

// --capture: captures on `iface` for `seconds` and prints a summary;
// promiscuous when `local_net` is a valid "address/prefix".
void capture_report_with(const std::string& iface, std::uint64_t seconds,
                         const std::optional<std::string>& local_net);

} // namespace traffic
