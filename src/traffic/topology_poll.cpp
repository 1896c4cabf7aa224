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
#include <bit>
#include <chrono>
#include <deque>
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
// Rounds of asking again those still silent while the socket drops answers;
// a round that hears nobody new ends them.
constexpr int SWEEP_ROUNDS = 6;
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

// Why a poll reads its switch in part: the first early end it meets.
struct Cuts {
    bool cut = false;
    Cut why;
    bool budget = false; // the budget refused a draw, first or not
    void note(Cut c)
    {
        if (c.end == snmp::End::Budget) budget = true;
        if (cut) return;
        cut = true;
        why = c;
    }
    void note_walk(const snmp::Walk& w)
    {
        if (!w.whole()) note({w.end, w.error_status});
    }
};

// A walk's rows, held (and drawn from the budget) until the end of the scope;
// a walk that ends early keeps what it read and marks the poll as cut.
struct Walked {
    Walked(snmp::Client& c, const char* base, Cuts& cuts) : hold(c.budget())
    {
        auto w = c.walk_all(base);
        cuts.note_walk(w);
        end = w.end;
        rows = std::move(w.rows);
        hold.adopt(rows);
    }
    Hold hold; // declared first: the rows are freed before their bytes are given back
    std::vector<snmp::Row> rows;
    snmp::End end = snmp::End::Table; // how the walk ended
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

std::vector<Heard> sweep(const std::vector<std::pair<std::uint32_t, std::string>>& targets,
                         std::uint16_t port, const std::atomic<bool>* running, std::size_t buffer)
{
    using Clock = std::chrono::steady_clock;
    std::vector<Heard> heard(targets.size(), Heard::Silent);
    if (targets.empty()) return heard;
    auto opened = platform::UdpSocket::open(false);
    if (!std::holds_alternative<platform::UdpSocket>(opened))
        return std::vector<Heard>(targets.size(), Heard::Other);
    auto& sock = std::get<platform::UdpSocket>(opened);
    // Many switches answering at once with full datagrams: room for a burst.
    const std::size_t granted = sock.ask_receive_buffer(buffer);

    // Request ids from a random start, one per target; an answer must carry
    // its target's id and come from its address.
    std::random_device rd;
    const std::uint32_t seed = rd() & 0x3FFFFFFFu;
    auto id_of = [&](std::size_t i) { return static_cast<std::uint32_t>((seed + i + 1) & 0x7FFFFFFFu); };
    std::map<std::uint32_t, std::vector<std::size_t>> by_ip;
    std::vector<snmp::Bytes> messages;
    messages.reserve(targets.size());
    const snmp::Oid base = snmp::parse_oid(PORT_IFINDEX);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        by_ip[targets[i].first].push_back(i);
        messages.push_back(snmp::encode_request(targets[i].second, snmp::Kind::GetBulk, id_of(i), {base}));
    }

    std::vector<Clock::time_point> sent_at(targets.size());
    std::size_t largest = 0;    // the largest answer read
    Clock::duration slowest{0}; // the longest an answer took after its ask
    std::vector<std::uint8_t> buf(65536);
    bool stopped = false;
    auto send = [&](std::size_t i) {
        (void)sock.send_to(platform::SockAddr{platform::IpAddr::v4(targets[i].first), port}, messages[i]);
        sent_at[i] = Clock::now();
    };
    // One datagram read: it counts when it comes from a target's address with
    // its request id. Only the head of an answer and its first bridge port
    // are looked at, so a queue of large answers is read quickly.
    auto take = [&](const platform::SockAddr& from, std::size_t size) {
        auto ip4 = from.ip.ipv4();
        if (!ip4) return;
        auto it = by_ip.find(*ip4);
        if (it == by_ip.end()) return;
        auto g = snmp::glance_response(std::span<const std::uint8_t>(buf.data(), size), base);
        if (!g) return;
        for (auto i : it->second) {
            if (heard[i] != Heard::Silent || g->request_id != id_of(i)) continue;
            heard[i] = g->error_status == 0 && g->below ? Heard::Bridge : Heard::Other;
            largest = std::max(largest, size);
            slowest = std::max(slowest, Clock::now() - sent_at[i]);
        }
    };
    // Reads answers until `until` or until `done`, in slices of at most
    // 100 ms so a cleared running flag is seen soon.
    auto read_until = [&](Clock::time_point until, const std::function<bool()>& done) {
        while (!done() && Clock::now() < until) {
            if (running && !running->load()) {
                stopped = true;
                return;
            }
            auto slice = std::min(until, Clock::now() + std::chrono::milliseconds(100));
            if (auto got = sock.receive_into(buf, slice)) take(got->first, got->second);
        }
    };
    // Every answer already waiting, without waiting for more: an answer that
    // reached the socket in time is heard however many wait with it.
    auto drain = [&] {
        for (std::size_t n = 0; n < 100000; ++n) {
            auto r = sock.try_receive(buf);
            if (std::holds_alternative<std::monostate>(r)) return;
            if (auto* d = std::get_if<platform::UdpSocket::Received>(&r)) take(d->from, d->size);
        }
    };
    auto all_heard = [&](const std::vector<std::size_t>& batch) {
        return [&heard, &batch] {
            return std::none_of(batch.begin(), batch.end(),
                                [&](auto i) { return heard[i] == Heard::Silent; });
        };
    };

    // Everyone at once, with one resend to those still silent after an
    // attempt's wait; late answers to the first ask count too.
    std::vector<std::size_t> all(targets.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    for (int attempt = 0; attempt < 2 && !stopped; ++attempt) {
        for (auto i : all)
            if (heard[i] == Heard::Silent) send(i);
        read_until(Clock::now() + std::chrono::milliseconds(snmp::ATTEMPT_MS), all_heard(all));
        drain();
        if (all_heard(all)()) break;
    }

    // Answers lost on the way (the socket dropped datagrams): those still
    // silent are asked again once each, streamed so that no more answers are
    // under way at once than the buffer holds (by the size of the answers
    // that came). An ask's place frees once its answer is read or once it
    // has had twice the slowest answer's time; the whole stream takes at most
    // one attempt's wait, and one attempt's wait after its last ask ends the
    // round. Silent neighbours thus cost about one wait however many there
    // are. While the socket still drops and a round heard someone new,
    // another round, with half the window and at least twice the pace. The
    // drop count has other causes too (a bad checksum, memory pressure): a
    // drop of any cause may have been an answer.
    const std::size_t cost = std::max<std::size_t>(2048, std::bit_ceil((largest ? largest : 65000) + 512));
    std::size_t window = std::max<std::size_t>(1, granted / cost);
    auto pace = std::max<Clock::duration>(2 * slowest, std::chrono::milliseconds(10));
    const auto attempt = std::chrono::milliseconds(snmp::ATTEMPT_MS);
    std::uint32_t seen = 0;
    bool progress = true;
    for (int round = 0; round < SWEEP_ROUNDS && !stopped && progress; ++round) {
        // Without a count of drops, those still silent are asked again once.
        const auto drops = sock.drops();
        if (drops ? *drops == seen : round > 0) break;
        if (drops) seen = *drops;
        std::vector<std::size_t> silent;
        for (auto i : all)
            if (heard[i] == Heard::Silent) silent.push_back(i);
        if (silent.empty()) break;
        // The first round keeps to one attempt's wait; a later one, needed
        // only while answers still come too late for their place, takes the
        // pace those answers showed, at most an attempt's wait an ask.
        if (round > 0) {
            window = std::max<std::size_t>(1, window / 2);
            pace = std::min<Clock::duration>(std::max(pace * 2, 2 * slowest), attempt);
        }
        const auto step = round > 0 ? pace
                                    : std::min<Clock::duration>(pace, attempt * static_cast<long>(window) /
                                                                          static_cast<long>(silent.size()));
        std::deque<std::size_t> flying;
        auto lands = [&] {
            return std::any_of(flying.begin(), flying.end(),
                               [&](auto i) { return heard[i] != Heard::Silent; });
        };
        for (std::size_t next = 0; next < silent.size() && !stopped;) {
            const auto now = Clock::now();
            std::erase_if(flying,
                          [&](auto i) { return heard[i] != Heard::Silent || sent_at[i] + step <= now; });
            while (flying.size() < window && next < silent.size()) {
                send(silent[next]);
                flying.push_back(silent[next++]);
            }
            if (next < silent.size()) read_until(sent_at[flying.front()] + step, lands);
        }
        read_until(sent_at[silent.back()] + attempt, all_heard(silent));
        drain();
        progress =
            std::any_of(silent.begin(), silent.end(), [&](auto i) { return heard[i] != Heard::Silent; });
    }
    if (stopped) return std::vector<Heard>(targets.size(), Heard::Silent);
    return heard;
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
    client.set_deadline(limits.deadline);
    // What the data keeps stays drawn until the cycle ends (the budget ends
    // with it); the first draw refused marks the switch as cut short.
    Cuts cuts;
    auto keep = [&](std::size_t n) {
        if (!limits.budget || limits.budget->take(n)) return true;
        cuts.note({snmp::End::Budget, 0});
        return false;
    };

    SwitchData d;
    d.ip = ip;
    // A switch that has left a request unanswered (or whose time is up) is
    // asked nothing more: the poll ends there with what it read.
    auto gone = [&] {
        if (auto end = client.unanswered()) {
            cuts.note({*end, 0});
            return true;
        }
        return false;
    };
    auto finish = [&] {
        d.cut = cuts.cut;
        d.why = cuts.why;
        return PollResult{std::optional<SwitchData>{std::move(d)}};
    };

    auto bridge = client.walk_all(PORT_IFINDEX);
    Hold port_hold(limits.budget);
    auto port_rows = std::move(bridge.rows);
    port_hold.adopt(port_rows);
    if (port_rows.empty()) {
        using snmp::End;
        const bool failed =
            bridge.end == End::Silent || bridge.end == End::TimeLimit || bridge.end == End::AgentError;
        // A device the sweep heard answer with bridge ports is a switch, listed
        // and marked however its poll then ends.
        if (limits.bridge && (failed || bridge.end == End::Stalled)) {
            cuts.note_walk(bridge);
            if (known_mac) d.macs.push_back(*known_mac);
            return finish();
        }
        if (failed) return bridge.error;
        // No rows: answers SNMP, but no bridge; unless a limit ended the walk first.
        if (bridge.end == End::Table || bridge.end == End::Stalled) return std::optional<SwitchData>{};
    }
    cuts.note_walk(bridge);

    std::vector<snmp::Value> sys;
    if (!gone()) {
        if (auto r = client.get({SYS_NAME, SYS_DESCR, BRIDGE_ADDRESS});
            std::holds_alternative<std::vector<snmp::Value>>(r))
            sys = std::move(std::get<std::vector<snmp::Value>>(r));
    }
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
        if (!gone()) {
            Walked names(client, IF_NAME, cuts);
            for (const auto& [idx, value] : names.rows) {
                if (idx.empty()) continue;
                std::string name = text::clean_name(value.text(), text::Breaks::space);
                if (!names_hold.take(NAME_BYTES + text_bytes(name))) {
                    cuts.note({snmp::End::Budget, 0});
                    break;
                }
                if_names[idx[0]] = std::move(name);
            }
        }
        // The ports read are named even when the switch went quiet after them.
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
    if (gone()) return finish();

    // A placed device copies its port's name.
    auto fdb_bytes = [&](const std::pair<std::string, std::uint32_t>& e) {
        auto it = d.port_names.find(e.second);
        return FDB_BYTES + (it != d.port_names.end() ? text_bytes(it->second) : 0);
    };
    auto keep_fdb = [&](const std::pair<std::string, std::uint32_t>& e) { return keep(fdb_bytes(e)); };
    // dot1dTpFdbPort only when dot1qTpFdbPort gave no entries at all: an
    // agent without the newer table may answer it with an error or stop in
    // it, and that counts as no rows. Such an end marks the switch only when
    // it kept entries; a limit reached marks it either way.
    bool ask_dot1d = false;
    {
        Cuts q_cuts;
        Walked q(client, Q_FDB_PORT, q_cuts);
        d.fdb = fdb_rows(q.rows, 1, keep_fdb);
        const bool refused = q.end == snmp::End::AgentError || q.end == snmp::End::Stalled;
        if (q_cuts.cut && !(refused && d.fdb.empty())) cuts.note(q_cuts.why);
        ask_dot1d = d.fdb.empty() && !gone() && !cuts.budget;
    }
    if (ask_dot1d) d.fdb = fdb_rows(Walked(client, FDB_PORT, cuts).rows, 0, keep_fdb);
    std::size_t drawn = 0;
    for (const auto& e : d.fdb) drawn += fdb_bytes(e);
    std::erase_if(d.fdb, [](const auto& e) { return e.second == 0; });
    std::sort(d.fdb.begin(), d.fdb.end());
    d.fdb.erase(std::unique(d.fdb.begin(), d.fdb.end()), d.fdb.end());
    for (const auto& e : d.fdb) drawn -= fdb_bytes(e);
    if (limits.budget) limits.budget->give(drawn); // the entries dropped
    if (gone()) return finish();

    // A chassis id is a MAC only when its subtype says so: other subtypes
    // (network address, interface name, local) may hold six bytes too.
    Hold subtype_hold(limits.budget);
    std::map<snmp::Oid, std::int64_t> subtype;
    {
        Walked subtypes(client, LLDP_CHASSIS_SUBTYPE, cuts);
        for (const auto& [idx, value] : subtypes.rows) {
            auto* i = std::get_if<std::int64_t>(&value.v);
            if (!i) continue;
            if (!subtype_hold.take(SUBTYPE_BYTES + idx.size() * sizeof(std::uint32_t))) {
                cuts.note({snmp::End::Budget, 0});
                break;
            }
            subtype[idx] = *i;
        }
    }
    if (gone()) return finish();
    Walked chassis_rows(client, LLDP_CHASSIS, cuts);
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
    return finish();
}

} // namespace traffic::topology
