// Port placement: from the forwarding tables, LLDP neighbours and own MACs of
// the switches of one cycle to uplinks, parent switches and one port per
// device MAC.
//
// A port that sees a router MAC or another switch's MAC is a trunk and never
// carries a device; a device sits on the non-trunk port with the fewest MACs
// among those that see it; a switch hangs below the other switch whose port
// sees it (and no router MAC) with the fewest MACs. Every table is an ordered
// map, so equal counts are settled the same way on every run: the lower
// switch index, then the lower port number wins.
#include "traffic/topology.h"

#include <algorithm>
#include <set>

#include "base/ip_text.h"

namespace traffic::topology {

namespace {

std::string port_name(const SwitchData& s, std::uint32_t port)
{
    if (auto it = s.port_names.find(port); it != s.port_names.end()) return it->second;
    return "Port " + std::to_string(port);
}

struct Best {
    std::size_t sw;
    std::uint32_t port;
    std::size_t count;
};

} // namespace

Topology assign(const std::vector<SwitchData>& switches, const std::vector<std::string>& router_macs)
{
    const std::size_t n = switches.size();
    std::set<std::string> router(router_macs.begin(), router_macs.end());
    std::map<std::string, std::size_t> owner;
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& m : switches[i].macs) owner[m] = i; // a later switch wins
    std::vector<std::map<std::uint32_t, std::vector<std::string>>> ports(n);
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& [mac, port] : switches[i].fdb) ports[i][port].push_back(mac);

    auto other_switch = [&](const std::string& mac, std::size_t i) {
        auto it = owner.find(mac);
        return it != owner.end() && it->second != i;
    };

    // Trunk and uplink ports.
    std::vector<std::set<std::uint32_t>> trunk(n);
    std::vector<std::optional<std::uint32_t>> uplink(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (const auto& [port, macs] : ports[i]) {
            bool sees_router = false, sees_switch = false;
            for (const auto& m : macs) {
                if (router.count(m)) sees_router = true;
                if (other_switch(m, i)) sees_switch = true;
            }
            if (sees_router || sees_switch) trunk[i].insert(port);
            if (sees_router) uplink[i] = port;
        }
        for (const auto& [chassis, port] : switches[i].lldp) {
            if (chassis.empty()) continue;
            bool is_router = router.count(chassis) > 0;
            if (is_router || other_switch(chassis, i)) trunk[i].insert(port);
            if (is_router) uplink[i] = port; // LLDP is the more direct witness
        }
    }

    // Device places.
    std::map<std::string, Best> best;
    for (std::size_t i = 0; i < n; ++i) {
        for (const auto& [port, macs] : ports[i]) {
            if (trunk[i].count(port)) continue;
            for (const auto& m : macs) {
                if (router.count(m) || owner.count(m)) continue;
                auto it = best.find(m);
                if (it == best.end())
                    best.emplace(m, Best{i, port, macs.size()});
                else if (macs.size() < it->second.count)
                    it->second = Best{i, port, macs.size()};
            }
        }
    }

    Topology out;
    for (const auto& [mac, b] : best)
        out.placed.emplace(mac, std::make_pair(b.sw, port_name(switches[b.sw], b.port)));

    out.switches.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& s = switches[i];
        SwitchInfo info;
        if (!s.macs.empty()) {
            std::optional<std::size_t> best_count;
            for (std::size_t j = 0; j < n; ++j) {
                if (j == i) continue;
                for (const auto& [port, macs] : ports[j]) {
                    bool sees_i = false, sees_router = false;
                    for (const auto& m : macs) {
                        if (router.count(m)) sees_router = true;
                        if (std::find(s.macs.begin(), s.macs.end(), m) != s.macs.end()) sees_i = true;
                    }
                    if (!sees_i || sees_router) continue;
                    if (!best_count || macs.size() < *best_count) {
                        best_count = macs.size();
                        info.parent = j;
                    }
                }
            }
        }
        info.name = s.name.empty() ? ip_text::dotted(s.ip) : s.name;
        info.descr = s.descr;
        if (uplink[i]) info.uplink = port_name(s, *uplink[i]);
        info.ports = s.port_names.size();
        info.devices = static_cast<std::size_t>(std::count_if(
            out.placed.begin(), out.placed.end(), [i](const auto& e) { return e.second.first == i; }));
        info.ip = s.ip;
        info.cut = s.cut;
        info.why = s.why;
        out.switches.push_back(std::move(info));
    }

    // Break cycles of parents: walk up from each switch; a parent already on
    // the walk (or out of range) is removed where it closes the loop.
    for (std::size_t k = 0; k < n; ++k) {
        std::set<std::size_t> seen{k};
        std::size_t c = k;
        while (out.switches[c].parent) {
            std::size_t p = *out.switches[c].parent;
            if (p >= n || seen.count(p)) {
                out.switches[c].parent.reset();
                break;
            }
            seen.insert(p);
            c = p;
        }
    }
    return out;
}

} // namespace traffic::topology
