// --topology: the router poller and the topology thread run without a window
// until the first poll cycle has published, then the switches and the placed
// devices are printed.
//
// Both threads are detached and may outlive the report (a cycle runs to its
// end once begun). They own their records and the running flag through
// shared pointers and touch only process-wide objects that are never
// destroyed, so nothing they use goes away at exit.
//
// Locks: the topology's lock is held while the lines are built; inside it
// the router state's lock is taken briefly to copy the ARP table (topology
// first, then state; neither thread ever holds both).
#include "traffic/report.h"

#include "base/ip_text.h"
#include "base/text.h"
#include "traffic/router.h"
#include "traffic/topology.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

namespace traffic {

std::string topology_lines(const topology::Topology& topo,
                           const std::vector<std::pair<std::uint32_t, std::string>>& arp)
{
    std::map<std::string, std::uint32_t> ip_of;
    for (const auto& [ip, mac] : arp) ip_of[mac] = ip; // a later entry for the same MAC wins

    std::ostringstream out;
    out << "status: " << topo.status << "\n";
    for (std::size_t i = 0; i < topo.switches.size(); ++i) {
        const auto& s = topo.switches[i];
        std::string_view first = s.descr;
        first = first.substr(0, first.find('\n'));
        if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
        // A switch read in part is marked: the status names only the first few.
        out << "switch " << i << ": " << ip_text::dotted(s.ip) << " " << s.name << " (" << first
            << ") parent " << (s.parent ? "Some(" + std::to_string(*s.parent) + ")" : std::string("None"))
            << " uplink " << (s.uplink ? "Some(" + text::debug_quoted(*s.uplink) + ")" : std::string("None"))
            << " ports " << s.ports << " devices " << s.devices
            << (s.cut ? " read in part (" + topology::cut_reason(s.why) + ")" : std::string()) << "\n";
    }

    struct Line {
        const std::string* mac;
        std::size_t sw;
        const std::string* port;
    };
    std::vector<Line> lines;
    lines.reserve(topo.placed.size());
    for (const auto& [mac, place] : topo.placed) lines.push_back({&mac, place.first, &place.second});
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        if (a.sw != b.sw) return a.sw < b.sw;
        return *a.port < *b.port; // byte order of the text
    });
    for (const auto& l : lines) {
        auto it = ip_of.find(*l.mac);
        std::string ip = it != ip_of.end() ? ip_text::dotted(it->second) : "";
        if (ip.size() < 15) ip.append(15 - ip.size(), ' ');
        out << "  " << *l.mac << " " << ip << " \u2192 switch " << l.sw << " port " << *l.port << "\n";
    }
    return out.str();
}

void topology_report(const std::string& address, const std::vector<std::string>& switches)
{
    auto router_ip = ip_text::parse(address); // strict dotted decimal, not trimmed
    if (!router_ip) {
        std::cout << "router address is not IPv4\n" << std::flush;
        return;
    }
    auto state = std::make_shared<router::Shared>();
    auto topo = std::make_shared<topology::Shared>();
    auto running = std::make_shared<std::atomic<bool>>(true);
    std::string community = snmp_community(address);

    router::Options options;
    options.record_hourly = false; // a report writes no files
    std::thread(router::run, address, std::uint16_t{161}, community, std::uint32_t{0}, state, running,
                options)
        .detach();
    std::vector<std::uint32_t> extra;
    for (const auto& s : switches)
        if (auto ip = ip_text::parse(s)) extra.push_back(*ip);
    std::thread(topology::run, *router_ip, std::move(extra), std::uint16_t{161}, state, topo, running)
        .detach();

    for (int look = 0; look < 60; ++look) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::lock_guard lock(topo->mutex);
        if (topo->topology.updated != 0) break;
    }
    running->store(false);

    std::string text;
    {
        std::lock_guard lock(topo->mutex);
        std::vector<std::pair<std::uint32_t, std::string>> arp;
        {
            std::lock_guard state_lock(state->mutex);
            arp = state->state.arp;
        }
        text = topology_lines(topo->topology, arp);
    }
    std::cout << text << std::flush;
}

} // namespace traffic
