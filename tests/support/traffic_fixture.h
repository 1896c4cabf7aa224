// Traffic statistics of a made-up LAN and what the traffic views build from
// them: the connection graph, the Sankey data, a switch topology and a rate
// history. Used by the window test of the connection map and Sankey cards and
// by the benchmarks. Deterministic for a given size.
//
// The LAN is 192.168.1.0/24 in network mode; .1 is the router, .2 this
// computer; devices from .10 upwards (then 10.0.x.y beyond 240 devices),
// peers 203.0.113.x (some with learned names), a few flows between devices.
#pragma once

#include "traffic/graph.h"
#include "traffic/sankey.h"
#include "traffic/stats.h"
#include "traffic/topology.h"
#include "traffic/ui_kpi.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace traffic_fixture {

struct Views {
    traffic::stats::Stats stats;
    std::vector<traffic::topology::SwitchInfo> switches;
    // Per graph device: (switch index, port) when placed.
    std::vector<std::optional<std::pair<std::uint64_t, std::string>>> device_ports;
    traffic::graph::Graph graph;
    std::vector<traffic::sankey::Row> rows;
    traffic::sankey::Sankey sankey;
    std::vector<traffic::ui::Sample> history;
};

// The statistics of `devices` devices and `flows` flows (at most the flow
// table's bound), with the router's and topology's views; the graph keeps
// 24 devices and 8 peers, the Sankey 8 nodes per column, as the traffic tab.
Views make(std::size_t devices, std::size_t flows, std::uint64_t now);

// The builders' inputs of `make`, for timing them alone.
traffic::graph::BuildCtx graph_ctx(const traffic::stats::Stats& stats);
std::vector<traffic::sankey::Row> sankey_rows(const traffic::stats::Stats& stats);

} // namespace traffic_fixture
