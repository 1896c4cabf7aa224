// Switch discovery: the topology thread, its cycle, and the text helpers.
// Port placement lives in topology_assign.cpp, the poll of one switch in
// topology_poll.cpp.
//
// [SECTION] Texts
// [SECTION] Candidates
// [SECTION] Cycle
// [SECTION] Thread
//
// Call flow of one cycle (topology thread):
//   cycle() | copy ARP (router lock) | candidates() | searching status (topology lock)
//           | sweep: who answers SNMP at all (one socket) | pool of workers: poll the answering (no lock;
//             one byte budget, a share each, the run's flag) | joined
//           | stopped: status put back, nothing published
//           | tried memory | assign() | publish (topology lock)
#include "traffic/topology.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/unix_time.h"
#include "scanner/lladdr.h"
#include "scanner/scan.h"
#include "traffic/router.h"
#include "traffic/snmp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace traffic::topology {

// [SECTION] Texts

namespace {

std::string hex_pairs(const std::uint32_t (&v)[6])
{
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", v[0], v[1], v[2], v[3], v[4], v[5]);
    return buf;
}

} // namespace

std::optional<std::string> mac_text(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != 6) return std::nullopt;
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    std::uint32_t v[6];
    for (std::size_t i = 0; i < 6; ++i) v[i] = bytes[i];
    return hex_pairs(v);
}

std::optional<std::string> mac_from_index(std::span<const std::uint32_t> components)
{
    if (components.size() != 6) return std::nullopt;
    std::uint32_t v[6];
    for (std::size_t i = 0; i < 6; ++i) {
        if (components[i] > 255) return std::nullopt;
        v[i] = components[i];
    }
    return hex_pairs(v);
}

std::string searching_text(std::size_t n)
{
    return i18n::english() ? "Looking for switches among " + std::to_string(n) + "\u2026"
                           : "Suche Switches unter " + std::to_string(n) + "\u2026";
}

std::string result_text(std::size_t switches, std::size_t placed)
{
    if (switches == 0)
        return i18n::tr("Kein Switch mit SNMP gefunden (SNMP am Switch an, dieser Computer als "
                        "vertrauenswürdiger Host?).",
                        "No switch with SNMP found (SNMP on, this computer a trusted host?).");
    auto n = std::to_string(switches), m = std::to_string(placed);
    return i18n::english() ? n + " switch(es) \u00B7 " + m + " devices placed"
                           : n + " Switch(es) \u00B7 " + m + " Ger\u00E4te zugeordnet";
}

namespace {

// The switches read in part that the status names.
constexpr std::size_t CUT_NAMED = 3;

} // namespace

std::string cut_reason(const Cut& why)
{
    using snmp::End;
    switch (why.end) {
    case End::Table:
    case End::Budget:
        break;
    case End::RowLimit:
        return i18n::tr("Zeilengrenze einer Tabelle erreicht", "row limit of a table reached");
    case End::ByteLimit:
        return i18n::tr("Bytegrenze einer Tabelle erreicht", "byte limit of a table reached");
    case End::Silent:
        return i18n::tr("Switch antwortete nicht mehr", "switch stopped answering");
    case End::AgentError: {
        auto n = std::to_string(why.status);
        return i18n::english() ? "switch answered SNMP error " + n : "Switch antwortete mit SNMP-Fehler " + n;
    }
    case End::Stalled:
        return i18n::tr("Switch kam in einer Tabelle nicht weiter", "switch stopped advancing in a table");
    case End::TimeLimit:
        return i18n::tr("Zeitgrenze f\u00FCr einen Switch erreicht", "time limit for one switch reached");
    }
    return i18n::tr("Speichergrenze f\u00FCr Switch-Daten erreicht", "memory limit for switch data reached");
}

namespace {

// The addresses of the switches read in part, each with its reason unless
// they all share one, which is then given: (list, shared reason or "").
std::pair<std::string, std::string> cut_list(const std::vector<std::pair<std::uint32_t, Cut>>& cut,
                                             std::size_t most)
{
    const bool one =
        std::all_of(cut.begin(), cut.end(), [&](const auto& c) { return c.second == cut[0].second; });
    std::string list;
    for (std::size_t i = 0; i < cut.size() && i < most; ++i) {
        list += (i ? ", " : "") + ip_text::dotted(cut[i].first);
        if (!one) list += " (" + cut_reason(cut[i].second) + ")";
    }
    if (cut.size() > most) list += ", \u2026";
    return {std::move(list), one && !cut.empty() ? cut_reason(cut[0].second) : std::string()};
}

} // namespace

std::string cut_text(const std::vector<std::pair<std::uint32_t, Cut>>& cut)
{
    if (cut.empty()) return {};
    auto [list, reason] = cut_list(cut, CUT_NAMED);
    const std::string why = reason.empty() ? "" : " (" + reason + ")";
    auto n = std::to_string(cut.size());
    return i18n::english() ? " \u00B7 " + n + " read in part" + why + ": " + list
                           : " \u00B7 " + n + " nur teilweise gelesen" + why + ": " + list;
}

std::string cut_list_text(std::span<const SwitchInfo> switches)
{
    std::vector<std::pair<std::uint32_t, Cut>> cut;
    for (const auto& s : switches)
        if (s.cut) cut.emplace_back(s.ip, s.why);
    if (cut.size() <= CUT_NAMED) return {};
    return i18n::tr("Nur teilweise gelesen: ", "Read in part: ") + cut_list(cut, cut.size()).first;
}

std::size_t floor_share(std::size_t budget, std::size_t polls)
{
    return budget / std::max(polls, FLOOR_SHARES);
}

// [SECTION] Candidates

std::vector<std::uint32_t> candidates(std::uint32_t router_ip, const std::vector<std::uint32_t>& extra,
                                      const ArpList& arp, const Memory& memory,
                                      std::chrono::steady_clock::time_point now, std::chrono::seconds retry)
{
    std::map<std::uint32_t, std::string> arp_map;
    for (const auto& [ip, mac] : arp) arp_map[ip] = mac;
    std::optional<std::string> router_mac;
    if (auto it = arp_map.find(router_ip); it != arp_map.end()) router_mac = it->second;

    std::vector<std::uint32_t> out = extra;
    for (const auto& [ip, mac] : arp) {
        if (ip == router_ip) continue;
        if (std::find(memory.own.begin(), memory.own.end(), ip) != memory.own.end()) continue;
        if (auto it = memory.tried.find(ip); it != memory.tried.end()) {
            auto since = std::chrono::duration_cast<std::chrono::seconds>(now - it->second);
            if (since < retry) continue;
        }
        if (router_mac && mac == *router_mac) continue;
        if ((ip >> 16) == 0xA9FE) continue; // 169.254.0.0/16, link-local
        out.push_back(ip);
    }
    out.insert(out.end(), memory.previous.begin(), memory.previous.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// [SECTION] Cycle

std::string default_community(std::uint32_t ip); // topology_poll.cpp

void cycle(std::uint32_t router_ip, const std::vector<std::uint32_t>& extra, std::uint16_t port,
           const ArpList& router_arp, Shared& shared, Memory& memory, const Options& options,
           const std::atomic<bool>* running)
{
    // A router's ARP table need not list the router itself (net-snmp's never
    // does). Without the router's MAC no port is an uplink and the router is
    // placed as a device, so it is then taken from this computer's neighbours.
    ArpList arp = router_arp;
    if (options.router_mac &&
        std::none_of(arp.begin(), arp.end(), [&](const auto& row) { return row.first == router_ip; }))
        if (auto mac = options.router_mac(router_ip)) arp.emplace_back(router_ip, std::move(*mac));

    std::map<std::uint32_t, std::string> arp_map;
    for (const auto& [ip, mac] : arp) arp_map[ip] = mac;
    std::vector<std::string> router_macs;
    if (auto it = arp_map.find(router_ip); it != arp_map.end()) router_macs.push_back(it->second);

    auto list = candidates(router_ip, extra, arp, memory, std::chrono::steady_clock::now(), options.retry);
    std::string replaced;
    {
        std::lock_guard lock(shared.mutex);
        replaced = std::exchange(shared.topology.status, searching_text(list.size()));
    }

    // Each candidate gets its community and known MAC before any worker runs,
    // so the workers share nothing but the read-only job list and their own
    // result slots.
    struct Job {
        std::uint32_t ip;
        std::string community;
        std::optional<std::string> known_mac;
        std::optional<SwitchData> result;
    };
    std::vector<Job> jobs;
    jobs.reserve(list.size());
    for (auto ip : list) {
        Job j{ip, options.community ? options.community(ip) : default_community(ip), std::nullopt,
              std::nullopt};
        if (auto it = arp_map.find(ip); it != arp_map.end()) j.known_mac = it->second;
        jobs.push_back(std::move(j));
    }

    // Real polls first sweep the candidates once: only those that answer get
    // a worker and a client of their own.
    std::vector<Heard> heard(jobs.size(), Heard::Other);
    if (!options.poll) {
        std::vector<std::pair<std::uint32_t, std::string>> targets;
        targets.reserve(jobs.size());
        for (const auto& j : jobs) targets.emplace_back(j.ip, j.community);
        heard = sweep(targets, port, running);
    }
    std::vector<std::size_t> todo;
    for (std::size_t k = 0; k < jobs.size(); ++k)
        if (heard[k] != Heard::Silent) todo.push_back(k);

    // Every real poll draws what it holds from one budget, so the pool
    // together never holds more than it, however many switches answer large.
    // Each draws through its own share, whose floor is set aside before any
    // poll starts: a switch late in the list still finds it, whatever the
    // switches before it have drawn.
    snmp::Budget budget(options.budget);
    const std::size_t floor = floor_share(options.budget, todo.size());
    std::deque<snmp::Budget> shares;
    for (std::size_t n = 0; n < todo.size(); ++n) shares.emplace_back(budget, floor);
    std::atomic<std::size_t> next{0};
    auto work = [&]() noexcept {
        for (;;) {
            std::size_t n = next.fetch_add(1);
            if (n >= todo.size()) return;
            auto& job = jobs[todo[n]];
            try {
                auto r = options.poll ? options.poll(job.ip, port, job.community, job.known_mac)
                                      : poll_switch(job.ip, port, job.community, job.known_mac,
                                                    {running, &shares[n], heard[todo[n]] == Heard::Bridge,
                                                     std::chrono::steady_clock::now() + options.poll_time});
                if (auto* data = std::get_if<std::optional<SwitchData>>(&r)) job.result = std::move(*data);
            } catch (...) {
                // A poll that throws counts as a switch that did not answer.
                job.result.reset();
            }
            // What it keeps stays drawn; the rest of its floor is free for the others.
            shares[n].close();
        }
    };
    // A bounded pool: at most `workers` polls at once, this thread being one
    // of them, so a cycle runs even when no further thread can be started.
    std::size_t want = std::min(std::max<std::size_t>(options.workers, 1), todo.size());
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < want; ++i) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break; // the system refuses more threads: the ones we have share the work
        }
    }
    memory.peak_workers = std::max(memory.peak_workers, pool.size() + (todo.empty() ? 0 : 1));
    work();
    for (auto& t : pool) t.join();

    // Stopped during the polls: what they gave is cut short by the stop, so
    // the previous result stays as it was, its status put back.
    if (running && !running->load()) {
        std::lock_guard lock(shared.mutex);
        shared.topology.status = std::move(replaced);
        return;
    }

    auto done = std::chrono::steady_clock::now();
    for (auto ip : list) memory.tried[ip] = done;

    std::vector<SwitchData> switches;
    std::vector<std::pair<std::uint32_t, Cut>> cut;
    memory.previous.clear();
    for (auto& job : jobs) {
        if (!job.result) continue;
        job.result->ip = job.ip;
        memory.previous.push_back(job.ip);
        if (job.result->cut) cut.emplace_back(job.ip, job.result->why);
        switches.push_back(std::move(*job.result));
    }

    Topology topo = assign(switches, router_macs);
    topo.status = result_text(topo.switches.size(), topo.placed.size()) + cut_text(cut);
    topo.updated = unix_time::now();
    std::lock_guard lock(shared.mutex);
    shared.topology = std::move(topo);
}

// [SECTION] Thread

namespace {

// Waits `total` in 100 ms steps, looking at the flag before each step and
// after the last. False when the flag was found cleared.
bool wait_running(const std::atomic<bool>& running, std::chrono::milliseconds total)
{
    auto steps = total.count() / 100;
    for (long long i = 0; i < steps; ++i) {
        if (!running.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return running.load();
}

} // namespace

void run_with(std::uint32_t router_ip, std::vector<std::uint32_t> extra, std::uint16_t port, ArpSource arp,
              std::shared_ptr<Shared> topology, std::shared_ptr<std::atomic<bool>> running,
              const Options& options)
{
    // Everything the thread touches is owned here or shared by pointer, so
    // the thread may outlive the report that started it.
    try {
        Memory memory;
        if (options.own) {
            memory.own = *options.own;
        } else {
            for (const auto& itf : lladdr::interfaces())
                memory.own.insert(memory.own.end(), itf.ipv4.begin(), itf.ipv4.end());
        }
        if (!wait_running(*running, options.first_wait)) return;
        for (;;) {
            ArpList list = arp ? arp() : ArpList{};
            cycle(router_ip, extra, port, list, *topology, memory, options, running.get());
            if (!wait_running(*running, options.sleep)) return;
        }
    } catch (const std::exception& e) {
        std::lock_guard lock(topology->mutex);
        topology->topology.status = e.what();
    } catch (...) {
        std::lock_guard lock(topology->mutex);
        topology->topology.status = i18n::tr("Topologie: unbekannter Fehler", "Topology: unknown error");
    }
}

void run(std::uint32_t router_ip, std::vector<std::uint32_t> extra, std::uint16_t port,
         std::shared_ptr<router::Shared> router, std::shared_ptr<Shared> topology,
         std::shared_ptr<std::atomic<bool>> running)
{
    // The ARP source keeps its own reference to the router state, so the
    // state lives as long as this thread does.
    ArpSource arp = [router]() {
        std::lock_guard lock(router->mutex);
        return router->state.arp;
    };
    run_with(router_ip, std::move(extra), port, std::move(arp), std::move(topology), std::move(running),
             live_options());
}

Options live_options()
{
    Options o;
    o.router_mac = [](std::uint32_t ip) { return scan::neighbour_mac(ip); };
    return o;
}

} // namespace traffic::topology
