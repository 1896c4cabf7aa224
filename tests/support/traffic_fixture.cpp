#include "support/traffic_fixture.h"

#include "base/i18n.h"
#include "traffic/flow_record.h"

namespace traffic_fixture {

namespace {

using traffic::graph::Ip;

constexpr std::uint32_t ROUTER = 0xC0A80101; // 192.168.1.1

Ip device(std::size_t i)
{
    return Ip::v4(0xC0A80000u + (static_cast<std::uint32_t>(1 + i / 240) << 8) +
                  static_cast<std::uint32_t>(10 + i % 240));
}

Ip peer(std::size_t j)
{
    return Ip::v4(0xCB007100u + static_cast<std::uint32_t>(1 + j % 250)); // 203.0.113.x
}

const char* const NAMES[] = {"nas", "laptop", "printer", "phone", "tv", "camera", "thermostat", "tablet"};
const char* const PEERS[] = {"video.example.com", "cdn.example.net",    "mail.example.org",
                             "api.example.co.uk", "updates.example.de", "time.example.com"};
constexpr std::uint16_t PORTS[] = {443, 443, 443, 80, 53, 993, 123, 22};

} // namespace

traffic::graph::BuildCtx graph_ctx(const traffic::stats::Stats& stats)
{
    traffic::graph::BuildCtx c;
    const auto* lan = &*stats.lan;
    c.is_inside = [lan](const Ip& ip) { return lan->contains(ip); };
    c.is_router = [](const Ip& ip) { return ip == Ip::v4(ROUTER); };
    c.label = [](const Ip& ip) {
        const std::uint8_t last = ip.bytes[3];
        if (ip.bytes[2] == 1 && last >= 10 && last < 18) return std::string(NAMES[last - 10]);
        return ip.text();
    };
    c.is_own = [](const Ip& ip) { return ip == Ip::v4(0xC0A80102); };
    c.peer_name = [&stats](const Ip& local, const Ip& remote) -> std::optional<std::string> {
        if (auto n = stats.name_for(local, remote)) return std::string(*n);
        return std::nullopt;
    };
    if (auto b = traffic::graph::directed_broadcast(lan->net, lan->mask)) c.broadcasts.push_back(*b);
    return c;
}

std::vector<traffic::sankey::Row> sankey_rows(const traffic::stats::Stats& stats)
{
    const auto ctx = graph_ctx(stats);
    std::vector<traffic::sankey::Row> rows;
    rows.reserve(stats.flows.size());
    for (const auto& [key, flow] : stats.flows) {
        traffic::sankey::Row r;
        r.source = ctx.label(key.local);
        const auto svc = traffic::stats::service(key.proto, key.remote_port);
        r.service = svc.empty() ? "port " + std::to_string(key.remote_port) : std::string(svc);
        const auto name = stats.name_for(key.local, key.remote);
        r.destination = traffic::sankey::domain(name ? std::string(*name) : key.remote.text());
        r.bytes = flow.bytes[0] + flow.bytes[1];
        rows.push_back(std::move(r));
    }
    return rows;
}

Views make(std::size_t devices, std::size_t flows, std::uint64_t now)
{
    Views v{traffic::stats::Stats::for_lan(*traffic::stats::Lan::from_cidr("192.168.0.0/16")),
            {},
            {},
            {},
            {},
            {},
            {}};
    auto& s = v.stats;
    const double ts = static_cast<double>(now);
    for (std::size_t j = 0; j < 250; ++j)
        for (std::size_t d = 0; d < std::min<std::size_t>(devices, 40); ++d)
            if ((d + j) % 5 == 0) s.learn(device(d), peer(j), PEERS[j % 6]);
    for (std::size_t f = 0; f < flows; ++f) {
        traffic::flow::Record r;
        const std::size_t d = (f * 7) % devices;
        // Bytes fall with the device number, so the map has large and small discs.
        r.bytes = 2000000 / (1 + d) + 1000 * (f % 13);
        r.packets = 10;
        r.proto = traffic::parse::Proto(f % 4 == 3 ? traffic::parse::Proto::Udp : traffic::parse::Proto::Tcp);
        r.src = device(d);
        r.src_port = static_cast<std::uint16_t>(40000 + f % 20000);
        if (f % 17 == 5 && devices > 1) {
            r.dst = device((d + 1) % devices); // LAN traffic
            r.dst_port = 445;
        } else if (f % 11 == 3) {
            r.dst = Ip::v4(ROUTER);
            r.dst_port = 53;
        } else {
            // A couple of dozen busy peers, the rest spread thin.
            r.dst = peer((f * f) % 97 % 23 + (f % 3 == 0 ? f % 250 : 0));
            r.dst_port = PORTS[f % 8];
        }
        s.add_flow(r, ts - static_cast<double>(flows - f) * 0.01);
        if (r.dst_port == 445 || r.dst_port == 53) continue; // inside: one direction is enough
        // The peer's answer, so both directions carry bytes.
        traffic::flow::Record back = r;
        std::swap(back.src, back.dst);
        std::swap(back.src_port, back.dst_port);
        back.bytes = r.bytes * 3;
        s.add_flow(back, ts - static_cast<double>(flows - f) * 0.01);
    }

    // Two switches: the core below the router, a desk switch below the core.
    traffic::topology::SwitchInfo core;
    core.name = "core-switch";
    core.descr = "Managed switch 24 ports\r\nfirmware 2.1";
    core.uplink = "ge-0/0/1";
    core.ports = 24;
    core.ip = 0xC0A80102 + 3;
    traffic::topology::SwitchInfo desk = core;
    desk.name = "desk-switch";
    desk.parent = 0;
    desk.uplink = "port 8";
    desk.ports = 8;
    desk.ip = 0xC0A80106;
    v.switches = {core, desk};

    v.graph = traffic::graph::build(s.flows, graph_ctx(s));
    for (std::size_t i = 0; i < v.graph.devices.size(); ++i) {
        const auto& ip = v.graph.devices[i].ip;
        if (!ip || ip->bytes[3] % 3 == 2) {
            v.device_ports.push_back(std::nullopt);
            continue;
        }
        const std::uint64_t sw = ip->bytes[3] % 3;
        v.device_ports.push_back(
            std::pair<std::uint64_t, std::string>{sw, "port " + std::to_string(ip->bytes[3])});
        ++v.switches[sw].devices;
    }
    v.rows = sankey_rows(s);
    v.sankey = traffic::sankey::build(v.rows, 8, i18n::tr("andere", "other"));
    for (std::uint64_t t = now - 120; t <= now; ++t)
        v.history.push_back({t, 20000 + 15000 * ((t / 7) % 5), 4000 + 3000 * ((t / 11) % 4)});
    return v;
}

} // namespace traffic_fixture
