// The SNMP poll of one switch (runs on a worker of the topology thread's
// pool, with its own client and socket).
//
// Objects read, in this order (BRIDGE-MIB RFC 4188, Q-BRIDGE-MIB RFC 4363,
// IF-MIB RFC 2863, LLDP-MIB IEEE 802.1AB):
//   dot1dBasePortIfIndex     1.3.6.1.2.1.17.1.4.1.2      bridge port -> ifIndex; no rows: no bridge
//   sysName, sysDescr, dot1dBaseBridgeAddress (one GetRequest)
//   ifName                   1.3.6.1.2.1.31.1.1.1.1      ifIndex -> name
//   dot1qTpFdbPort           1.3.6.1.2.1.17.7.1.2.2.1.2  index: fdb id, 6 MAC components
//   dot1dTpFdbPort           1.3.6.1.2.1.17.4.3.1.2      index: 6 MAC components (when dot1q gave none)
//   lldpRemChassisIdSubtype  1.0.8802.1.1.2.1.4.1.1.4    index: time mark, local port, remote index
//   lldpRemChassisId         1.0.8802.1.1.2.1.4.1.1.5    same index; a MAC only when the subtype is 4
#include "traffic/topology.h"

#include "base/ip_text.h"
#include "base/text.h"
#include "scanner/lladdr.h"
#include "traffic/router.h"
#include "traffic/snmp.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace traffic::topology {

namespace {

constexpr const char* PORT_IFINDEX = "1.3.6.1.2.1.17.1.4.1.2";
constexpr const char* SYS_NAME = "1.3.6.1.2.1.1.5.0";
constexpr const char* SYS_DESCR = "1.3.6.1.2.1.1.1.0";
constexpr const char* BRIDGE_ADDRESS = "1.3.6.1.2.1.17.1.1.0";
constexpr const char* IF_NAME = "1.3.6.1.2.1.31.1.1.1.1";
constexpr const char* Q_FDB_PORT = "1.3.6.1.2.1.17.7.1.2.2.1.2";
constexpr const char* FDB_PORT = "1.3.6.1.2.1.17.4.3.1.2";
constexpr const char* LLDP_CHASSIS_SUBTYPE = "1.0.8802.1.1.2.1.4.1.1.4";
constexpr const char* LLDP_CHASSIS = "1.0.8802.1.1.2.1.4.1.1.5";
constexpr std::int64_t CHASSIS_MAC_ADDRESS = 4; // LldpChassisIdSubtype macAddress(4)

// An integer value: a signed one of at least 0, or an unsigned one; the low 32 bits.
std::optional<std::uint32_t> port_value(const snmp::Value& v)
{
    if (auto* i = std::get_if<std::int64_t>(&v.v)) {
        if (*i < 0) return std::nullopt;
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*i) & 0xFFFFFFFFu);
    }
    if (auto* u = std::get_if<std::uint64_t>(&v.v)) return static_cast<std::uint32_t>(*u & 0xFFFFFFFFu);
    return std::nullopt;
}

std::vector<snmp::Row> rows_or_none(snmp::Client& c, const char* base)
{
    auto r = c.walk(base);
    if (auto* rows = std::get_if<std::vector<snmp::Row>>(&r)) return std::move(*rows);
    return {};
}

// Forwarding-table rows whose index ends in six MAC components after `skip` leading ones.
std::vector<std::pair<std::string, std::uint32_t>> fdb_rows(const std::vector<snmp::Row>& rows,
                                                            std::size_t skip)
{
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& [idx, value] : rows) {
        if (idx.size() < skip) continue;
        auto mac = mac_from_index(std::span<const std::uint32_t>(idx).subspan(skip));
        auto port = port_value(value);
        if (mac && port) out.emplace_back(std::move(*mac), *port);
    }
    return out;
}

} // namespace

std::vector<bool> sweep(const std::vector<std::pair<std::uint32_t, std::string>>& targets, std::uint16_t port)
{
    std::vector<bool> answered(targets.size(), false);
    if (targets.empty()) return answered;
    auto opened = platform::UdpSocket::open(false);
    if (!std::holds_alternative<platform::UdpSocket>(opened)) return std::vector<bool>(targets.size(), true);
    auto& sock = std::get<platform::UdpSocket>(opened);

    // Request ids from a random start, one per target; an answer must carry
    // its target's id and come from its address.
    std::random_device rd;
    const std::uint32_t seed = rd() & 0x3FFFFFFFu;
    std::map<std::uint32_t, std::vector<std::size_t>> by_ip;
    std::vector<snmp::Bytes> messages;
    messages.reserve(targets.size());
    const snmp::Oid base = snmp::parse_oid(PORT_IFINDEX);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        by_ip[targets[i].first].push_back(i);
        auto id = static_cast<std::uint32_t>((seed + i + 1) & 0x7FFFFFFFu);
        messages.push_back(snmp::encode_request(targets[i].second, snmp::Kind::GetBulk, id, {base}));
    }
    std::size_t left = targets.size();
    for (int attempt = 0; attempt < 2 && left > 0; ++attempt) {
        for (std::size_t i = 0; i < targets.size(); ++i)
            if (!answered[i])
                (void)sock.send_to(platform::SockAddr{platform::IpAddr::v4(targets[i].first), port},
                                   messages[i]);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(snmp::ATTEMPT_MS);
        while (left > 0) {
            auto d = sock.receive(until, 65535);
            if (!d) break; // the attempt's time is up
            auto from = d->from.ip.ipv4();
            if (!from) continue;
            auto it = by_ip.find(*from);
            if (it == by_ip.end()) continue;
            auto r = snmp::decode_response(d->data);
            if (!r) continue;
            for (auto i : it->second) {
                auto id = static_cast<std::uint32_t>((seed + i + 1) & 0x7FFFFFFFu);
                if (!answered[i] && r->request_id == id) {
                    answered[i] = true;
                    --left;
                }
            }
        }
    }
    return answered;
}

std::string default_community(std::uint32_t ip)
{
    // A switch is named by the ARP cache alone: a cycle asks many candidates,
    // and none of them is knocked at for its MAC.
    return traffic::stored_community(traffic::router_identity_with(ip_text::dotted(ip), lladdr::arp_table()));
}

PollResult poll_switch(std::uint32_t ip, std::uint16_t port, const std::string& community,
                       const std::optional<std::string>& known_mac)
{
    auto made = snmp::Client::make(platform::SockAddr{platform::IpAddr::v4(ip), port}, community);
    if (auto* err = std::get_if<std::string>(&made)) return *err;
    auto& client = std::get<snmp::Client>(made);

    auto bridge = client.walk(PORT_IFINDEX);
    if (auto* err = std::get_if<std::string>(&bridge)) return *err;
    auto& port_rows = std::get<std::vector<snmp::Row>>(bridge);
    if (port_rows.empty()) return std::optional<SwitchData>{}; // answers SNMP, but no bridge

    SwitchData d;
    d.ip = ip;
    std::vector<snmp::Value> sys;
    if (auto r = client.get({SYS_NAME, SYS_DESCR, BRIDGE_ADDRESS});
        std::holds_alternative<std::vector<snmp::Value>>(r))
        sys = std::move(std::get<std::vector<snmp::Value>>(r));
    // The switch's texts are cleaned here, where they enter, by the one rule
    // for names from the network; the description keeps its lines.
    if (sys.size() > 0) d.name = text::clean_name(sys[0].text(), text::Breaks::space);
    if (sys.size() > 1) d.descr = text::clean_name(sys[1].text(), text::Breaks::keep_lines);
    if (sys.size() > 2) {
        if (auto* b = std::get_if<snmp::Bytes>(&sys[2].v))
            if (auto mac = mac_text(*b)) d.macs.push_back(*mac);
    }
    if (known_mac && std::find(d.macs.begin(), d.macs.end(), *known_mac) == d.macs.end())
        d.macs.push_back(*known_mac);

    std::map<std::uint32_t, std::string> if_names;
    for (const auto& [idx, value] : rows_or_none(client, IF_NAME))
        if (!idx.empty()) if_names[idx[0]] = text::clean_name(value.text(), text::Breaks::space);

    for (const auto& [idx, value] : port_rows) {
        if (idx.empty()) continue;
        auto if_index = port_value(value);
        if (!if_index) continue;
        auto it = if_names.find(*if_index);
        d.port_names[idx[0]] = it != if_names.end() ? it->second : "Port " + std::to_string(idx[0]);
    }

    d.fdb = fdb_rows(rows_or_none(client, Q_FDB_PORT), 1);
    if (d.fdb.empty()) d.fdb = fdb_rows(rows_or_none(client, FDB_PORT), 0);
    std::erase_if(d.fdb, [](const auto& e) { return e.second == 0; });
    std::sort(d.fdb.begin(), d.fdb.end());
    d.fdb.erase(std::unique(d.fdb.begin(), d.fdb.end()), d.fdb.end());

    // A chassis id is a MAC only when its subtype says so: other subtypes
    // (network address, interface name, local) may hold six bytes too.
    std::map<snmp::Oid, std::int64_t> subtype;
    for (const auto& [idx, value] : rows_or_none(client, LLDP_CHASSIS_SUBTYPE))
        if (auto* i = std::get_if<std::int64_t>(&value.v)) subtype[idx] = *i;
    for (const auto& [idx, value] : rows_or_none(client, LLDP_CHASSIS)) {
        if (idx.size() < 2) continue;
        std::string chassis;
        auto st = subtype.find(idx);
        if (st != subtype.end() && st->second == CHASSIS_MAC_ADDRESS) {
            if (auto* b = std::get_if<snmp::Bytes>(&value.v))
                if (auto mac = mac_text(*b)) chassis = *mac;
        }
        d.lldp.emplace_back(std::move(chassis), idx[1]);
    }
    return std::optional<SwitchData>{std::move(d)};
}

} // namespace traffic::topology
