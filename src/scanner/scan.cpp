// The scanner's probes (names, MAC, own address), port list and sweep
// engine. The ping probe lives in scan_ping.cpp.
//
// [SECTION] text helpers      trimming, address text, name cleaning
// [SECTION] probes            hostname, mac, local_ip
// [SECTION] port list         parse_ports, ports_file, save_ports
// [SECTION] engine            run record, workers, Scanner
#include "scanner/scan.h"
#include "base/text.h"

#include "base/data_dir.h"
#include "base/ip_text.h"
#include "base/utf8.h"
#include "platform/neigh.h"
#include "platform/sock.h"
#include "scanner/lladdr.h"
#include "scanner/scan_names.h"
#include "scanner/vendor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <system_error>
#include <thread>

namespace scan {

using namespace std::chrono_literals;

// [SECTION] text helpers

namespace {

constexpr std::string_view HIDDEN_MAC = "02:00:00:00:00:00";
constexpr Ipv4 FALLBACK_IP = 0xC0A80101; // 192.168.1.1
// Any routable public address serves: connecting a UDP socket sends nothing.
constexpr Ipv4 ROUTE_PROBE_IP = 0x01010101;
constexpr std::size_t MAX_SWEEP = 65536;
constexpr std::uint64_t MAX_WORKERS = 256;

using text::is_space;
using text::trim;

// Port numbers as the port list syntax reads them; the text is already trimmed.
constexpr auto read_u16 = text::port_number;

} // namespace

std::string clean_name(std::string_view name)
{
    return text::clean_name(name);
}

// [SECTION] probes

std::optional<Ipv4> routed_ip()
{
    return platform::route_source(ROUTE_PROBE_IP, 80);
}

Ipv4 local_ip()
{
    return routed_ip().value_or(FALLBACK_IP);
}

std::string hostname(Ipv4 ip)
{
    const Ipv4 own = local_ip();
    if (ip == own) {
        std::string label(trim(platform::host_label()));
        if (!label.empty()) {
            std::string name = clean_name(label + ".local");
            if (!name.empty()) return name;
        }
    }
    // Reverse DNS, then (same /24 only) multicast DNS and NetBIOS, asked at
    // once; the first name in that order wins (scan_names.cpp).
    return query_names(ip, name_sources(ip, own)).value_or(NOT_FOUND);
}

namespace {

std::optional<std::string> visible_mac(std::optional<std::string> m)
{
    if (!m || *m == HIDDEN_MAC) return std::nullopt;
    return m;
}

// The neighbour entry of the address, as the kernel answered for it alone,
// or, where that look-up is not available, as found in the whole table.
std::optional<std::string> arp_mac(Ipv4 ip, platform::NeighAnswer a)
{
    if (a.answered) return visible_mac(std::move(a.mac));
    for (const auto& [addr, m] : lladdr::arp_table())
        if (addr == ip) return visible_mac(m);
    return std::nullopt;
}

// No entry yet: one connection attempt makes the kernel resolve the
// address; its outcome does not matter. Then the entry of the same interface
// again: the route was asked 450 ms ago.
std::optional<std::string> knocked_mac(Ipv4 ip, int ifindex)
{
    platform::tcp_try_connect(ip, 9, 300ms);
    std::this_thread::sleep_for(150ms);
    return arp_mac(ip, platform::neigh_lookup(ip, ifindex));
}

} // namespace

std::optional<std::string> mac(Ipv4 ip)
{
    // The own address is always a local route. So the route that the
    // neighbour look-up asks for anyway says whether local_ip (a socket and
    // four calls) needs asking at all; a silent address of the LAN does not.
    auto first = platform::neigh_lookup(ip);
    if ((first.own || !first.answered) && ip == local_ip()) return visible_mac(lladdr::own_mac(ip));
    const int ifindex = first.ifindex;
    if (auto m = arp_mac(ip, std::move(first))) return m;
    return knocked_mac(ip, ifindex);
}

std::optional<std::string> neighbour_mac(Ipv4 ip)
{
    auto first = platform::neigh_lookup(ip);
    if (first.own) return std::nullopt;
    // Without an answer from the kernel the route is unknown: the table alone.
    if (!first.answered || first.mac) return arp_mac(ip, std::move(first));
    if (!first.on_link) return std::nullopt;
    return knocked_mac(ip, first.ifindex);
}

// [SECTION] port list

std::vector<std::uint16_t> parse_ports(std::string_view text)
{
    std::vector<std::uint16_t> out;
    std::size_t pos = 0;
    while (pos <= text.size() && out.size() < MAX_PORTS) {
        std::size_t end = text.find_first_of(", ", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(pos, end - pos);
        pos = end + 1;
        if (piece.empty()) continue;
        auto dash = piece.find('-');
        if (dash != std::string_view::npos) {
            auto a = read_u16(trim(piece.substr(0, dash)));
            auto b = read_u16(trim(piece.substr(dash + 1)));
            if (!a || !b) continue;
            for (std::uint32_t p = *a; p <= *b && out.size() < MAX_PORTS; ++p)
                out.push_back(static_cast<std::uint16_t>(p));
        } else if (auto p = read_u16(trim(piece))) {
            out.push_back(*p);
        }
    }
    return out;
}

std::optional<std::filesystem::path> ports_file()
{
    return data_dir::file("scan_ports");
}

std::optional<std::string> save_ports(std::string_view text)
{
    auto path = ports_file();
    if (!path) return std::string("scan_ports: entity not found");
    if (auto err = data_dir::write(*path, text::no_breaks(text))) return "scan_ports: " + *err;
    return std::nullopt;
}

// [SECTION] engine

std::vector<Row> Results::operator()() const
{
    std::lock_guard lock(list->mutex);
    return list->rows;
}

std::size_t Results::size() const
{
    std::lock_guard lock(list->mutex);
    return list->rows.size();
}

std::uint64_t port_timeout(const std::optional<PingResult>& p, const Config& cfg)
{
    if (!p || !cfg.adapt_timeout) return cfg.port_timeout_ms;
    std::uint64_t t = p->max_ms > std::numeric_limits<std::uint64_t>::max() / 3
                          ? std::numeric_limits<std::uint64_t>::max()
                          : p->max_ms * 3;
    t = std::max(t, cfg.min_port_timeout_ms);
    return std::min(t, cfg.port_timeout_ms);
}

std::vector<Ipv4> work_list(Ipv4 a, Ipv4 b, bool skip_broadcast)
{
    Ipv4 lo = std::min(a, b), hi = std::max(a, b);
    std::uint64_t count = std::min<std::uint64_t>(std::uint64_t{hi} - lo + 1, MAX_SWEEP);
    std::vector<Ipv4> out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        auto ip = static_cast<Ipv4>(lo + i);
        std::uint32_t last = ip & 0xFF;
        if (skip_broadcast && (last == 0 || last == 255)) continue;
        out.push_back(ip);
    }
    return out;
}

// One sweep's state, shared by the Scanner (latest sweep only) and the
// sweep's own workers. `queue` is guarded by `queue_mutex`; the rows by
// their list's mutex; the rest is atomic or fixed at the start. `wake`
// (with `wake_mutex`) is signalled by stop() for workers in their start delay.
struct Run {
    std::mutex queue_mutex;
    std::vector<Ipv4> queue;
    std::mutex wake_mutex;
    std::condition_variable wake;
    std::shared_ptr<RowList> rows = std::make_shared<RowList>();
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<std::uint64_t>> done = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::atomic<std::uint64_t> workers_left{0};
    std::vector<std::uint16_t> ports;
    Config cfg;
    Probes probes;
};

namespace {

Row probe_address(Ipv4 ip, const Run& run)
{
    const Config& cfg = run.cfg;
    const Probes& pr = run.probes;
    auto p = pr.ping(ip, cfg.ping_count, cfg.ping_timeout_ms);
    auto m = pr.mac(ip);
    Row row;
    row.ip = ip;
    row.alive = p.has_value() || m.has_value();
    row.ping = p ? std::to_string(p->mean_ms) + " ms" : m ? "ARP" : NOT_FOUND;
    row.ttl = p && !p->ttl.empty() ? p->ttl : NOT_FOUND;
    row.hostname = row.ports = row.mac = row.vendor = NOT_SCANNED;
    if (!row.alive && !cfg.scan_silent) return row;

    std::string name = pr.hostname(ip);
    row.hostname = name == NOT_FOUND ? name : clean_name(name);
    if (row.hostname.empty()) row.hostname = NOT_FOUND;

    const std::uint64_t timeout = port_timeout(p, cfg);
    std::string open;
    for (std::uint16_t port : run.ports) {
        if (!pr.port_open(ip, port, timeout)) continue;
        if (!open.empty()) open += ',';
        open += std::to_string(port);
    }
    row.ports = open.empty() ? NOT_FOUND : open;
    row.mac = m ? *m : NOT_FOUND;
    std::optional<std::string> v;
    if (m) v = pr.vendor(*m);
    row.vendor = v ? *v : NOT_FOUND;
    return row;
}

// Called once for every worker, started or refused: the last one ends the sweep.
void worker_ended(Run& run)
{
    if (run.workers_left.fetch_sub(1) == 1) run.running->store(false);
}

// Waits out the worker's start delay. stop() wakes it at once; a running flag
// cleared directly is seen within a slice of 500 ms. One wake-up per slice
// rather than per 100 ms: with the default spread the 100 workers of a /24
// would otherwise wake about a thousand times before their first address.
// The slices are counted back from the worker's own end (the odd part
// first), so workers started together do not all wake at the same moment
// and queue for the lock.
void start_delay(Run& run, std::chrono::milliseconds delay)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + delay;
    std::unique_lock lock(run.wake_mutex);
    while (run.running->load()) {
        const auto now = Clock::now();
        if (now >= end) return;
        const auto whole_slices = (end - now - Clock::duration(1)) / 500ms;
        run.wake.wait_until(lock, end - whole_slices * 500ms);
    }
}

void worker(const std::shared_ptr<Run>& run, std::chrono::milliseconds delay)
{
    try {
        start_delay(*run, delay);
        while (run->running->load()) {
            Ipv4 ip;
            {
                std::lock_guard lock(run->queue_mutex);
                if (run->queue.empty()) break;
                ip = run->queue.back();
                run->queue.pop_back();
            }
            Row row = probe_address(ip, *run);
            {
                std::lock_guard lock(run->rows->mutex);
                run->rows->rows.push_back(std::move(row));
            }
            run->done->fetch_add(1);
        }
    } catch (...) {
        // A probe that throws (out of memory) ends this worker only.
    }
    worker_ended(*run);
}

} // namespace

Probes real_probes()
{
    Probes p;
    p.ping = [](Ipv4 ip, std::uint32_t count, std::uint64_t wait) { return ping(ip, count, wait); };
    p.mac = [](Ipv4 ip) { return mac(ip); };
    p.hostname = [](Ipv4 ip) { return hostname(ip); };
    p.port_open = [](Ipv4 ip, std::uint16_t port, std::uint64_t timeout) {
        auto ms = std::min<std::uint64_t>(timeout, 24ull * 3600 * 1000);
        return platform::tcp_try_connect(ip, port, std::chrono::milliseconds(ms));
    };
    p.vendor = [](const std::string& m) { return vendor::lookup(m); };
    p.spawn = [](std::function<void()> job) {
        try {
            std::thread(std::move(job)).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    };
    return p;
}

Scanner::Scanner()
{
    Ipv4 net = local_ip() & 0xFFFFFF00u;
    from = ip_text::dotted(net | 1);
    to = ip_text::dotted(net | 254);
    if (auto path = ports_file()) {
        if (auto text = data_dir::read(*path).text) {
            std::string_view t = trim(*text);
            if (!parse_ports(t).empty()) cfg.ports = std::string(t);
        }
    }
}

void Scanner::start_scan()
{
    auto a = ip_text::parse(trim(from));
    auto b = ip_text::parse(trim(to));
    if (!a || !b) return;

    auto run = std::make_shared<Run>();
    run->queue = work_list(*a, *b, cfg.skip_broadcast);
    total = run->queue.size();
    ++generation;

    // The Scanner's shared fields now point at the new sweep's own records;
    // workers of an earlier sweep keep theirs.
    results.list = run->rows;
    done = run->done;
    running = run->running;
    started = std::chrono::steady_clock::now();

    run->ports = parse_ports(cfg.ports);
    run->cfg = cfg;
    run->probes = probes;
    const std::uint64_t workers = std::clamp<std::uint64_t>(cfg.max_threads, 1, MAX_WORKERS);
    run->workers_left.store(workers);
    run_ = run;

    const std::uint64_t delay = std::min<std::uint64_t>(cfg.delay_ms, 24ull * 3600 * 1000);
    for (std::uint64_t i = 0; i < workers; ++i) {
        auto wait = std::chrono::milliseconds(i * delay);
        bool ok = false;
        try {
            ok = run->probes.spawn([run, wait] { worker(run, wait); });
        } catch (...) {
            ok = false;
        }
        // A worker the system refused counts as ended, so the sweep still ends.
        if (!ok) worker_ended(*run);
    }
}

void Scanner::stop()
{
    running->store(false);
    if (run_) {
        // Under the lock, so that a worker between its flag check and its
        // wait cannot miss the signal.
        std::lock_guard lock(run_->wake_mutex);
        run_->wake.notify_all();
    }
}

bool Scanner::settled() const
{
    return !run_ || run_->workers_left.load() == 0;
}

} // namespace scan
