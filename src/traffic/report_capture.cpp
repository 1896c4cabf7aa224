// The --capture report: captures from one interface for a fixed time into a
// fresh Stats, exactly as the monitor's capture thread feeds its own, and
// prints a plain-text summary.
#include "base/text.h"
#include "platform/net.h"
#include "traffic/bpf.h"
#include "traffic/report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <span>

namespace traffic {

std::unordered_set<Ip, IpHash> local_addrs()
{
    std::unordered_set<Ip, IpHash> out;
    for (const auto& a : platform::interface_addresses()) out.insert(Ip{a.v6, a.bytes});
    return out;
}

std::string capture_summary(const std::string& iface, bool promiscuous, std::uint32_t link_type,
                            std::uint64_t frames, const stats::Stats& s)
{
    std::string out = "interface " + iface + (promiscuous ? " (promiscuous)" : "") + ", link type " +
                      std::to_string(link_type) + ", frames " + std::to_string(frames) +
                      ", decoded packets " + std::to_string(s.packets) + "\n";
    if (s.dropped > 0) {
        // A share of all frames that reached the capture, delivered or not.
        const double total = static_cast<double>(frames) + static_cast<double>(s.dropped);
        char share[32];
        std::snprintf(share, sizeof share, "%.2f", 100.0 * static_cast<double>(s.dropped) / total);
        out += "frames dropped by the kernel (capture buffer full): " + std::to_string(s.dropped) + " (" +
               share + " %), counted in no other figure\n";
    }
    if (s.lan) {
        std::unordered_set<Ip, IpHash> devices;
        for (const auto& [key, flow] : s.flows) devices.insert(key.local);
        out += "devices seen: " + std::to_string(devices.size()) + "\n";
    }
    out += "received " + stats::bytes(s.bytes_in) + " sent " + stats::bytes(s.bytes_out) + ", connections " +
           std::to_string(s.flows.size()) + "\n";

    std::vector<std::pair<std::string_view, std::uint64_t>> lookups(s.lookups.begin(), s.lookups.end());
    std::stable_sort(lookups.begin(), lookups.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    out += "dns lookups (" + std::to_string(lookups.size()) + "): [";
    for (std::size_t i = 0; i < lookups.size() && i < 8; ++i) {
        if (i) out += ", ";
        out +=
            text::debug_quoted(std::string(lookups[i].first) + "\u00d7" + std::to_string(lookups[i].second));
    }
    out += "]\n";
    out += "names learned: " + std::to_string(s.names.size()) + "\n";

    std::vector<std::pair<const stats::FlowKey*, const stats::Flow*>> flows;
    flows.reserve(s.flows.size());
    for (const auto& [key, flow] : s.flows) flows.emplace_back(&key, &flow);
    const auto sum = [](const stats::Flow* f) {
        // Saturating: two counters near the top must not wrap into a small sum.
        return f->bytes[0] > UINT64_MAX - f->bytes[1] ? UINT64_MAX : f->bytes[0] + f->bytes[1];
    };
    const std::size_t shown = std::min<std::size_t>(flows.size(), 6);
    std::partial_sort(flows.begin(), flows.begin() + static_cast<std::ptrdiff_t>(shown), flows.end(),
                      [&](const auto& a, const auto& b) { return sum(a.second) > sum(b.second); });
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& [key, flow] = flows[i];
        const auto name = s.name_for(key->local, key->remote);
        out += "  " + key->proto.text() + " " + key->remote.text() + ":" + std::to_string(key->remote_port) +
               " (" + (name ? std::string(*name) : std::string("-")) + ") in " +
               stats::bytes(flow->bytes[0]) + " out " + stats::bytes(flow->bytes[1]) + "\n";
    }
    return out;
}

void capture_report_with(const std::string& iface, std::uint64_t seconds,
                         const std::optional<std::string>& local_net)
{
    const auto lan = local_net ? stats::Lan::from_cidr(*local_net) : std::nullopt;
    const bool promiscuous = lan.has_value();
    auto opened = bpf::Bpf::open_with(iface, promiscuous);
    if (auto* e = std::get_if<std::string>(&opened)) {
        std::cout << "error: " << *e << std::endl;
        return;
    }
    auto& filter = std::get<bpf::Bpf>(opened);
    stats::Stats s = lan ? stats::Stats::for_lan(*lan) : stats::Stats(local_addrs());

    // Seconds too many for the clock capture until the process is interrupted.
    using clock = std::chrono::steady_clock;
    constexpr std::uint64_t FOREVER = 100ull * 365 * 24 * 3600;
    const auto end =
        seconds >= FOREVER ? clock::time_point::max() : clock::now() + std::chrono::seconds(seconds);
    std::uint64_t frames = 0;
    while (clock::now() < end) {
        auto failed =
            filter.read([&](std::span<const std::uint8_t> frame, std::uint32_t wire_len, double ts) {
                ++frames;
                s.add(filter.dlt, frame, wire_len, ts);
            });
        if (failed) {
            std::cout << "read error: " << *failed << "\n";
            break;
        }
    }
    // The kernel's count since the open covers the whole capture.
    s.dropped = filter.dropped();
    std::cout << capture_summary(iface, promiscuous, filter.dlt, frames, s) << std::flush;
}

} // namespace traffic
