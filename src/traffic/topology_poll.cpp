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
#include "platform/memory.h"
#include "scanner/lladdr.h"
#include "traffic/router.h"
#include "traffic/snmp.h"

#include <algorithm>
#include <chrono>
#include <functional>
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

// What a poll's tables cost, in bytes, as it draws them from the cycle's
// budget (measured with glibc's allocator on x86-64; a text's characters are
// added where they leave the string's own buffer of 15):
// - a port or interface name: its map node;
// - a forwarding-table entry: the entry with its MAC text, and the copies
//   placement makes of it (its port's MAC list, the best places, the published
//   place, which also copies the port's name, added by the caller);
// - an LLDP row; an LLDP subtype, held while the poll builds its rows.
constexpr std::size_t NAME_BYTES = 96;
constexpr std::size_t FDB_BYTES = 512;
constexpr std::size_t LLDP_BYTES = 80;
constexpr std::size_t SUBTYPE_BYTES = 96;
// What a poll gives back at once before the allocator's free pages are
// handed back to the system.
constexpr std::size_t TRIM_BYTES = std::size_t{256} << 10;

std::size_t text_bytes(const std::string& s)
{
    return s.size() > 15 ? s.size() + 1 : 0;
}

// Bytes drawn from the budget for what a poll holds only while it builds its
// data; given back at the end of the scope. Without a budget it only counts.
class Hold {
public:
    explicit Hold(snmp::Budget* budget) : budget_(budget) {}
    ~Hold() { release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    bool take(std::size_t n)
    {
        if (budget_ && !budget_->take(n)) return false;
        held_ += n;
        return true;
    }
    // Rows a walk has drawn already.
    void adopt(const std::vector<snmp::Row>& rows)
    {
        for (const auto& row : rows) held_ += snmp::Budget::cost(row);
    }
    // Gives back everything now (what it was drawn for is gone).
    void release()
    {
        if (budget_) budget_->give(held_);
        // A large table's pages go back to the system at once: freed inside
        // this thread's heap they would stay resident while the other polls
        // draw the same bytes anew elsewhere.
        if (budget_ && held_ >= TRIM_BYTES) platform::give_back_free_memory();
        held_ = 0;
    }

private:
    snmp::Budget* budget_;
    std::size_t held_ = 0;
};

// A walk's rows, held (and drawn from the budget) until the end of the scope;
// an error counts as no rows.
struct Walked {
    Walked(snmp::Client& c, const char* base) : hold(c.budget())
    {
        auto r = c.walk(base);
        if (auto* got = std::get_if<std::vector<snmp::Row>>(&r)) rows = std::move(*got);
        hold.adopt(rows);
    }
    Hold hold; // declared first: the rows are freed before their bytes are given back
    std::vector<snmp::Row> rows;
};

// Forwarding-table rows whose index ends in six MAC components after `skip`
// leading ones, each drawn through `keep` at its cost before it is added;
// the first one refused ends the table.
std::vector<std::pair<std::string, std::uint32_t>>
fdb_rows(const std::vector<snmp::Row>& rows, std::size_t skip,
         const std::function<bool(const std::pair<std::string, std::uint32_t>&)>& keep)
{
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& [idx, value] : rows) {
        if (idx.size() < skip) continue;
        auto mac = mac_from_index(std::span<const std::uint32_t>(idx).subspan(skip));
        auto port = port_value(value);
        if (!mac || !port) continue;
        std::pair<std::string, std::uint32_t> entry(std::move(*mac), *port);
        if (!keep(entry)) break;
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace

std::vector<bool> sweep(const std::vector<std::pair<std::uint32_t, std::string>>& targets, std::uint16_t port,
                        const std::atomic<bool>* running)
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
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(snmp::ATTEMPT_MS);
        while (left > 0 && std::chrono::steady_clock::now() < until) {
            if (running && !running->load()) return std::vector<bool>(targets.size(), false);
            // Slices of at most 100 ms, so a cleared running flag is seen soon.
            auto slice = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
            auto d = sock.receive(slice, 65535);
            if (!d) continue;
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
                       const std::optional<std::string>& known_mac, const PollLimits& limits)
{
    auto made = snmp::Client::make(platform::SockAddr{platform::IpAddr::v4(ip), port}, community);
    if (auto* err = std::get_if<std::string>(&made)) return *err;
    auto& client = std::get<snmp::Client>(made);
    client.set_running(limits.running);
    client.set_budget(limits.budget);
    // What the data keeps stays drawn until the cycle ends (the budget ends
    // with it); the first draw refused marks the switch as cut short.
    bool cut = false;
    auto keep = [&](std::size_t n) {
        if (!limits.budget || limits.budget->take(n)) return true;
        cut = true;
        return false;
    };

    auto bridge = client.walk(PORT_IFINDEX);
    if (auto* err = std::get_if<std::string>(&bridge)) return *err;
    Hold port_hold(limits.budget);
    auto port_rows = std::move(std::get<std::vector<snmp::Row>>(bridge));
    port_hold.adopt(port_rows);
    // No rows: answers SNMP, but no bridge; unless the budget was spent first.
    if (port_rows.empty() && !client.short_of_budget()) return std::optional<SwitchData>{};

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

    {
        Hold names_hold(limits.budget);
        std::map<std::uint32_t, std::string> if_names;
        {
            Walked names(client, IF_NAME);
            for (const auto& [idx, value] : names.rows) {
                if (idx.empty()) continue;
                std::string name = text::clean_name(value.text(), text::Breaks::space);
                if (!names_hold.take(NAME_BYTES + text_bytes(name))) {
                    cut = true;
                    break;
                }
                if_names[idx[0]] = std::move(name);
            }
        }
        for (const auto& [idx, value] : port_rows) {
            if (idx.empty()) continue;
            auto if_index = port_value(value);
            if (!if_index) continue;
            auto it = if_names.find(*if_index);
            std::string name = it != if_names.end() ? it->second : "Port " + std::to_string(idx[0]);
            if (!keep(NAME_BYTES + text_bytes(name))) break;
            d.port_names[idx[0]] = std::move(name);
        }
    }
    port_rows = {};
    port_hold.release();

    // A placed device copies its port's name.
    auto fdb_bytes = [&](const std::pair<std::string, std::uint32_t>& e) {
        auto it = d.port_names.find(e.second);
        return FDB_BYTES + (it != d.port_names.end() ? text_bytes(it->second) : 0);
    };
    auto keep_fdb = [&](const std::pair<std::string, std::uint32_t>& e) { return keep(fdb_bytes(e)); };
    d.fdb = fdb_rows(Walked(client, Q_FDB_PORT).rows, 1, keep_fdb);
    if (d.fdb.empty() && !cut && !client.short_of_budget())
        d.fdb = fdb_rows(Walked(client, FDB_PORT).rows, 0, keep_fdb);
    std::size_t drawn = 0;
    for (const auto& e : d.fdb) drawn += fdb_bytes(e);
    std::erase_if(d.fdb, [](const auto& e) { return e.second == 0; });
    std::sort(d.fdb.begin(), d.fdb.end());
    d.fdb.erase(std::unique(d.fdb.begin(), d.fdb.end()), d.fdb.end());
    for (const auto& e : d.fdb) drawn -= fdb_bytes(e);
    if (limits.budget) limits.budget->give(drawn); // the entries dropped

    // A chassis id is a MAC only when its subtype says so: other subtypes
    // (network address, interface name, local) may hold six bytes too.
    Hold subtype_hold(limits.budget);
    std::map<snmp::Oid, std::int64_t> subtype;
    {
        Walked subtypes(client, LLDP_CHASSIS_SUBTYPE);
        for (const auto& [idx, value] : subtypes.rows) {
            auto* i = std::get_if<std::int64_t>(&value.v);
            if (!i) continue;
            if (!subtype_hold.take(SUBTYPE_BYTES + idx.size() * sizeof(std::uint32_t))) {
                cut = true;
                break;
            }
            subtype[idx] = *i;
        }
    }
    Walked chassis_rows(client, LLDP_CHASSIS);
    for (const auto& [idx, value] : chassis_rows.rows) {
        if (idx.size() < 2) continue;
        std::string chassis;
        auto st = subtype.find(idx);
        if (st != subtype.end() && st->second == CHASSIS_MAC_ADDRESS) {
            if (auto* b = std::get_if<snmp::Bytes>(&value.v))
                if (auto mac = mac_text(*b)) chassis = *mac;
        }
        if (!keep(LLDP_BYTES + text_bytes(chassis))) break;
        d.lldp.emplace_back(std::move(chassis), idx[1]);
    }
    d.cut = cut || client.short_of_budget() || client.cut_by_limits();
    return std::optional<SwitchData>{std::move(d)};
}

} // namespace traffic::topology
