// The router poller (see router.h).
//
// run() | cycle: data_dir::claim() (recording runs: its refusal goes to the state, unsaved)
//       |        snmp_poll() -> lock, update(), unlock -> hourly::record() (rx and tx at once)
//       |        else discover() once, then soap() x2 -> lock, update(), unlock
//       | wait 5 s in 100 ms slices, reading `running`
//       | at the end: hourly::flush() when anything was recorded
//
// [SECTION] SNMP poll
// [SECTION] Taking a poll in
// [SECTION] The thread
// [SECTION] Identity and community
#include "traffic/router.h"

#include "base/i18n.h"
#include "base/keychain.h"
#include "base/text.h"
#include "inventory/hourly.h"
#include "scanner/scan.h"
#include "traffic/upnp.h"

#include <algorithm>
#include <thread>

namespace traffic::router {

namespace {

const char* const SYS_NAME = "1.3.6.1.2.1.1.5.0";
const char* const SYS_DESCR = "1.3.6.1.2.1.1.1.0";
const char* const SYS_UPTIME = "1.3.6.1.2.1.1.3.0";
const char* const IF_NAME = "1.3.6.1.2.1.31.1.1.1.1";
const char* const IF_DESCR = "1.3.6.1.2.1.2.2.1.2";
const char* const IF_OPER_STATUS = "1.3.6.1.2.1.2.2.1.8";
const char* const IF_HIGH_SPEED = "1.3.6.1.2.1.31.1.1.1.15";
const char* const IF_HC_IN = "1.3.6.1.2.1.31.1.1.1.6";
const char* const IF_HC_OUT = "1.3.6.1.2.1.31.1.1.1.10";
const char* const IF_IN = "1.3.6.1.2.1.2.2.1.10";
const char* const IF_OUT = "1.3.6.1.2.1.2.2.1.16";
const char* const IP_NET_TO_MEDIA_PHYS = "1.3.6.1.2.1.4.22.1.2";

using Rows = std::vector<snmp::Row>;

// A column keyed by ifIndex (the first suffix component); the first row of an
// index counts, rows with an empty suffix are dropped.
std::unordered_map<std::uint32_t, const snmp::Value*> column(const Rows& rows)
{
    std::unordered_map<std::uint32_t, const snmp::Value*> out;
    for (const auto& [suffix, value] : rows)
        if (!suffix.empty()) out.emplace(suffix[0], &value);
    return out;
}

std::uint64_t number(const snmp::Value* v)
{
    if (!v) return 0;
    if (auto* u = std::get_if<std::uint64_t>(&v->v)) return *u;
    if (auto* i = std::get_if<std::int64_t>(&v->v)) return *i > 0 ? static_cast<std::uint64_t>(*i) : 0;
    return 0;
}

bool is_one(const snmp::Value* v)
{
    if (!v) return false;
    if (auto* u = std::get_if<std::uint64_t>(&v->v)) return *u == 1;
    if (auto* i = std::get_if<std::int64_t>(&v->v)) return *i == 1;
    return false;
}

const snmp::Value* find(const std::unordered_map<std::uint32_t, const snmp::Value*>& col, std::uint32_t index)
{
    auto it = col.find(index);
    return it == col.end() ? nullptr : it->second;
}

} // namespace

// [SECTION] SNMP poll

std::variant<Poll, std::string> snmp_poll(snmp::Client& client)
{
    Poll p;
    auto sys = client.get({SYS_NAME, SYS_DESCR, SYS_UPTIME});
    if (auto* e = std::get_if<std::string>(&sys)) return *e;
    const auto& values = std::get<std::vector<snmp::Value>>(sys);
    // Every text of the agent is cleaned here, where it enters, as every name
    // from the network is (no control or bidi characters, a length cap): the
    // names are shown on the cards, the charts and in --router's lines.
    if (values.size() > 0) p.name = text::clean_name(values[0].text(), text::Breaks::space);
    if (values.size() > 1) p.descr = text::clean_name(values[1].text(), text::Breaks::keep_lines);
    if (values.size() > 2)
        if (auto* u = std::get_if<std::uint64_t>(&values[2].v)) p.uptime = *u;

    auto walk = [&](const char* oid, Rows& out) -> std::optional<std::string> {
        auto r = client.walk(oid);
        if (auto* e = std::get_if<std::string>(&r)) return *e;
        out = std::move(std::get<Rows>(r));
        return std::nullopt;
    };
    Rows names, oper, speed, in, out, arp;
    if (auto e = walk(IF_NAME, names)) return *e;
    if (names.empty())
        if (auto e = walk(IF_DESCR, names)) return *e;
    if (auto e = walk(IF_OPER_STATUS, oper)) return *e;
    if (auto e = walk(IF_HIGH_SPEED, speed)) return *e;
    if (auto e = walk(IF_HC_IN, in)) return *e;
    bool hc = !in.empty();
    if (hc) {
        if (auto e = walk(IF_HC_OUT, out)) return *e;
    } else {
        if (auto e = walk(IF_IN, in)) return *e;
        if (auto e = walk(IF_OUT, out)) return *e;
    }
    if (auto e = walk(IP_NET_TO_MEDIA_PHYS, arp)) return *e;

    auto oper_c = column(oper), speed_c = column(speed), in_c = column(in), out_c = column(out);
    for (const auto& [suffix, value] : names) {
        if (suffix.empty()) continue;
        Iface f;
        f.index = suffix[0];
        f.name = text::clean_name(value.text(), text::Breaks::space);
        f.up = is_one(find(oper_c, f.index));
        f.speed = number(find(speed_c, f.index));
        f.in_octets = number(find(in_c, f.index));
        f.out_octets = number(find(out_c, f.index));
        f.hc = hc;
        p.ifaces.push_back(std::move(f));
    }
    // ipNetToMediaPhysAddress.<ifIndex>.<a>.<b>.<c>.<d> = 6 bytes; an all-zero
    // MAC (an incomplete entry) is no neighbour.
    for (const auto& [suffix, value] : arp) {
        if (suffix.size() <= 4) continue;
        auto* bytes = std::get_if<snmp::Bytes>(&value.v);
        if (!bytes) continue;
        auto mac = mac_text(*bytes);
        if (!mac) continue;
        std::uint32_t ip = 0;
        for (std::size_t i = 1; i <= 4; ++i) ip = (ip << 8) | static_cast<std::uint8_t>(suffix[i]);
        p.arp.emplace_back(ip, std::move(*mac));
    }
    return p;
}

// [SECTION] Taking a poll in

std::optional<std::uint32_t> pick_main(const std::vector<Iface>& ifaces, std::uint32_t preferred)
{
    if (preferred != 0)
        for (const auto& f : ifaces)
            if (f.index == preferred) return f.index;
    std::optional<std::uint32_t> best;
    std::uint64_t best_sum = 0;
    for (const auto& f : ifaces) {
        if (!f.up) continue;
        std::string lower = text::lower(f.name);
        if (lower.rfind("lo", 0) == 0) continue;
        std::uint64_t sum = f.in_octets + f.out_octets; // wraps like the counters
        if (!best || sum >= best_sum) {
            best = f.index;
            best_sum = sum;
        }
    }
    return best;
}

namespace {

// The bytes between two counter readings. A smaller new value is a 32-bit
// wrap only for a 32-bit counter whose old value fits in 32 bits, and only
// when the interface could have carried that many bytes in the time (a
// router restart also makes a counter fall).
std::optional<std::uint64_t> counter_delta(std::uint64_t fresh, std::uint64_t old, const Iface& f,
                                           double secs)
{
    if (fresh >= old) return fresh - old;
    if (old > 0xFFFFFFFFull || f.hc) return std::nullopt;
    std::uint64_t d = fresh + (std::uint64_t{1} << 32) - old;
    // ifHighSpeed is Mbit/s: 125,000 bytes per second each; twice that for slack in the timing.
    if (f.speed > 0 && static_cast<double>(d) > static_cast<double>(f.speed) * 125000.0 * secs * 2.0)
        return std::nullopt;
    return d;
}

void push(std::deque<Point>& h, Point p)
{
    h.push_back(p);
    while (h.size() > HISTORY_POINTS) h.pop_front();
}

} // namespace

std::vector<HourlyRecord> update(State& s, std::vector<Iface> fresh, std::uint32_t preferred,
                                 std::uint64_t now, double dt, std::optional<std::uint64_t> uptime)
{
    std::vector<HourlyRecord> records;
    // sysUpTime going back: the router (or its agent) restarted, so counters
    // that fell are new, not wrapped.
    const bool restarted = uptime && s.uptime && *uptime < *s.uptime;

    // 1. Hold: nothing moved, and less than a minute gathered.
    if (!s.ifaces.empty() && !restarted && s.pending_secs + dt < 60.0) {
        bool same = std::all_of(fresh.begin(), fresh.end(), [&](const Iface& f) {
            return std::any_of(s.ifaces.begin(), s.ifaces.end(), [&](const Iface& o) {
                return o.index == f.index && o.in_octets == f.in_octets && o.out_octets == f.out_octets;
            });
        });
        if (same) {
            s.pending_secs += dt;
            s.main = pick_main(s.ifaces, preferred);
            s.updated = now;
            return records;
        }
    }

    // 2.-3. Rates over the whole time since the baseline.
    const double total = s.pending_secs + dt;
    s.pending_secs = 0.0;
    const bool measured = !s.ifaces.empty() && !restarted;
    if (measured && total > 0.0) {
        for (auto& f : fresh) {
            auto old = std::find_if(s.ifaces.begin(), s.ifaces.end(),
                                    [&](const Iface& o) { return o.index == f.index; });
            if (old == s.ifaces.end()) continue;
            auto rx = counter_delta(f.in_octets, old->in_octets, f, total);
            auto tx = counter_delta(f.out_octets, old->out_octets, f, total);
            if (!rx || !tx) continue;
            f.rate_in = static_cast<double>(*rx) / total;
            f.rate_out = static_cast<double>(*tx) / total;
        }
    }

    // 4. The new list is the baseline.
    s.ifaces = std::move(fresh);
    s.main = pick_main(s.ifaces, preferred);
    s.uptime = uptime;

    // 5. From the second measured poll on: hourly bytes and history points.
    if (measured) {
        const Iface* main = nullptr;
        if (s.main)
            for (const auto& f : s.ifaces)
                if (f.index == *s.main) {
                    main = &f;
                    break;
                }
        if (main && total > 0.0 && !s.net_key.empty()) {
            records.push_back({s.net_key, "rx", main->rate_in * total, total});
            records.push_back({s.net_key, "tx", main->rate_out * total, total});
        }
        if (main) push(s.main_history, {now, main->rate_in, main->rate_out});
        for (const auto& f : s.ifaces) push(s.histories[f.index], {now, f.rate_in, f.rate_out});
        std::erase_if(s.histories, [&](const auto& kv) {
            return std::none_of(s.ifaces.begin(), s.ifaces.end(),
                                [&](const Iface& f) { return f.index == kv.first; });
        });
    }
    s.updated = now;
    return records;
}

void begin_method(State& s, std::string_view method)
{
    // main_history stays: it charts the router's traffic through its main
    // interface whichever method read it, and the gateway's totals are as a
    // rule those of the interface SNMP finds busiest (the internet side); the
    // new baseline only means the next point comes one poll later. Only a main
    // interface the user picks starts that chart anew.
    if (s.method != method) {
        s.ifaces.clear();
        s.histories.clear();
        s.pending_secs = 0.0;
        s.uptime.reset();
    }
    s.method = std::string(method);
}

std::optional<std::string> mac_text(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != 6) return std::nullopt;
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < 6; ++i) {
        if (i) s += ':';
        s += HEX[bytes[i] >> 4];
        s += HEX[bytes[i] & 0xF];
    }
    return s;
}

// [SECTION] The thread

namespace {

std::uint64_t unix_now()
{
    auto t = std::chrono::system_clock::now().time_since_epoch();
    auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

void set_status(Shared& shared, std::string text)
{
    std::lock_guard lock(shared.mutex);
    shared.state.status = std::move(text);
}

// The received and sent bytes of one poll go to the store in one step, so a
// timed save never holds one without the other.
void write_hourly(const std::vector<HourlyRecord>& records)
{
    std::vector<hourly::Measure> measures;
    measures.reserve(records.size());
    for (const auto& r : records) measures.push_back({r.net, r.metric, r.value, r.secs});
    if (!measures.empty()) hourly::record(measures);
}

// Writes what a run recorded when the run ends, however it ends.
struct FlushAtEnd {
    bool due = false;
    ~FlushAtEnd()
    {
        if (!due) return;
        try {
            hourly::flush();
        } catch (...) {
            // The store keeps the records; its next save or the one at exit writes them.
        }
    }
};

// Takes a finished poll in under the lock.
template <class Fill, class Status>
std::vector<HourlyRecord> take_in(Shared& shared, const char* method, Fill&& fill, Status&& status,
                                  std::vector<Iface> ifaces, std::optional<std::uint64_t> uptime, double dt,
                                  std::uint64_t now)
{
    std::lock_guard lock(shared.mutex);
    State& s = shared.state;
    begin_method(s, method);
    fill(s);
    auto records = update(s, std::move(ifaces), s.preferred_main, now, dt, uptime);
    s.status = status(s);
    return records;
}

} // namespace

void run(const std::string& addr, std::uint16_t port, const std::string& community,
         std::uint32_t preferred_main, std::shared_ptr<Shared> shared,
         std::shared_ptr<std::atomic<bool>> running, const Options& options)
{
    FlushAtEnd flush_at_end;
    auto keep = [&](const std::vector<HourlyRecord>& records) {
        if (!options.record_hourly || records.empty()) return;
        write_hourly(records);
        flush_at_end.due = true;
    };
    try {
        {
            std::string key = "Router " + router_identity(addr);
            std::lock_guard lock(shared->mutex);
            shared->state.preferred_main = preferred_main;
            shared->state.net_key = std::move(key);
        }
        auto ip = platform::IpAddr::parse(text::trim(addr));
        if (!ip) {
            set_status(*shared, i18n::tr("Router-Adresse ist keine IP-Adresse.",
                                         "Router address is not an IP address."));
            return;
        }
        std::optional<snmp::Client> client;
        if (!community.empty()) {
            auto c = snmp::Client::make(platform::SockAddr{*ip, port}, community);
            if (auto* made = std::get_if<snmp::Client>(&c)) {
                client.emplace(std::move(*made));
                client->set_running(running.get());
            }
        }
        std::optional<upnp::Igd> gateway;
        bool discovery_tried = false;
        std::uint32_t failures = 0, cycle = 0;
        // The time of the last poll that was taken in: rates are measured from it.
        auto last = std::chrono::steady_clock::now();
        auto seconds_since_last = [&] {
            auto t = std::chrono::steady_clock::now();
            double dt = std::chrono::duration<double>(t - last).count();
            last = t;
            return dt;
        };
        const auto retry = static_cast<std::uint32_t>(std::max(1, options.snmp_retry_cycles));

        while (running->load()) {
            ++cycle;
            if (options.record_hourly) {
                // Asked every cycle: the copy that holds the folder may end.
                auto refusal = data_dir::claim();
                std::lock_guard lock(shared->mutex);
                shared->state.unsaved = std::move(refusal);
            }
            const bool snmp_due = failures == 0 || !gateway || cycle % retry == 0;
            bool done = false;
            if (client && snmp_due) {
                auto r = snmp_poll(*client);
                if (auto* p = std::get_if<Poll>(&r)) {
                    auto records = take_in(
                        *shared, "SNMP",
                        [&](State& s) {
                            s.name = p->name;
                            s.descr = p->descr;
                            s.arp = p->arp;
                        },
                        [](const State& s) {
                            return "SNMP · " + std::to_string(s.ifaces.size()) + " " +
                                   i18n::tr("Anschlüsse", "interfaces");
                        },
                        std::move(p->ifaces), p->uptime, seconds_since_last(), unix_now());
                    keep(records);
                    failures = 0;
                    done = true;
                } else {
                    // A wait cut short by the stop is no failure of the router.
                    if (!running->load()) return;
                    set_status(*shared, "SNMP: " + std::get<std::string>(r));
                    ++failures;
                }
            }
            if (!done && !gateway && !discovery_tried) {
                discovery_tried = true;
                auto g = upnp::discover(*ip);
                if (auto* igd = std::get_if<upnp::Igd>(&g)) {
                    gateway = std::move(*igd);
                } else {
                    const std::string& e = std::get<upnp::Error>(g).text;
                    std::lock_guard lock(shared->mutex);
                    std::string& st = shared->state.status;
                    st = st.empty() ? e : st + " · UPnP: " + e;
                }
            }
            if (!done && gateway) {
                auto rx = upnp::soap(*gateway, "GetTotalBytesReceived", "NewTotalBytesReceived");
                upnp::Result<std::uint64_t> tx = upnp::Error{};
                if (std::holds_alternative<std::uint64_t>(rx))
                    tx = upnp::soap(*gateway, "GetTotalBytesSent", "NewTotalBytesSent");
                if (std::holds_alternative<std::uint64_t>(rx) && std::holds_alternative<std::uint64_t>(tx)) {
                    Iface f;
                    f.name = "Internet (UPnP)";
                    f.in_octets = std::get<std::uint64_t>(rx);
                    f.out_octets = std::get<std::uint64_t>(tx);
                    f.index = 1;
                    f.up = true;
                    auto records = take_in(
                        *shared, "UPnP", [&](State& s) { s.name = gateway->name; },
                        [&](const State&) { return "UPnP · " + gateway->name; }, {f}, std::nullopt,
                        seconds_since_last(), unix_now());
                    keep(records);
                } else {
                    const auto& e = std::holds_alternative<upnp::Error>(rx) ? std::get<upnp::Error>(rx)
                                                                            : std::get<upnp::Error>(tx);
                    set_status(*shared, "UPnP: " + e.text);
                }
            }
            // 5 s in 100 ms slices; `running` is read before each slice.
            const auto slices = std::max<long long>(1, options.interval.count() / 100);
            for (long long i = 0; i < slices; ++i) {
                if (!running->load()) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    } catch (const std::exception& e) {
        set_status(*shared, e.what());
    } catch (...) {
        set_status(*shared, i18n::tr("Unbekannter Fehler", "Unknown error"));
    }
}

} // namespace traffic::router

namespace traffic {

// [SECTION] Identity and community

namespace {

// "{address}@{MAC}" when mac_of gives a real MAC for the trimmed IPv4
// address, else the trimmed text.
template <class MacOf> std::string identity_of(std::string_view addr, MacOf&& mac_of)
{
    std::string a(text::trim(addr));
    if (auto ip = platform::IpAddr::parse(a); ip && !ip->v6)
        if (std::optional<std::string> mac = mac_of(*ip->ipv4()); mac && *mac != "02:00:00:00:00:00")
            return a + "@" + *mac;
    return a;
}

} // namespace

std::string router_identity_with(std::string_view addr,
                                 const std::vector<std::pair<std::uint32_t, std::string>>& arp_table)
{
    return identity_of(addr, [&](std::uint32_t v4) -> std::optional<std::string> {
        for (const auto& [entry_ip, mac] : arp_table)
            if (entry_ip == v4 && mac != "02:00:00:00:00:00") return mac;
        return std::nullopt;
    });
}

std::string router_identity(std::string_view addr)
{
    // Resolved now rather than read from the cache, which forgets a quiet
    // router: the same router keeps one name for its community and statistics.
    return identity_of(addr, [](std::uint32_t v4) { return scan::neighbour_mac(v4); });
}

std::string stored_community(std::string_view identity)
{
    std::string stored = keychain::load(SNMP_SERVICE, std::string(identity));
    return stored.empty() ? "public" : stored;
}

std::string snmp_community(std::string_view addr)
{
    return stored_community(router_identity(addr));
}

} // namespace traffic
