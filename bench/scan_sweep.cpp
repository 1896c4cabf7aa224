// Sweep speed. Live sweeps run inside a private network namespace on a LAN of
// 20 peers (10.88.0.10-29, names from dnsmasq on the first peer) and are set
// beside the floor their settings impose and beside nmap -sn and arp-scan on
// the same LAN in the same run. Of the peers, three ignore ping (ARP only),
// three answer 20 ms late (our own responder: no netem qdisc here), and six
// listen on TCP 8080; the first peer is the default gateway and drops
// everything else of 10.88.0.0/16 without a word, so the addresses beyond the
// /24 are silent. Faked probes measure the engine's own cost per row;
// parse_ports is measured on its own.
//
// floor: every address costs the ping wait plus the 450 ms MAC probe, as a
// silent one does; worker i starts at i x delay and takes the next address
// whenever it is free, so the floor is the end of that schedule (the start
// spread overlaps the rounds, it is not added on top of them).
//
// [SECTION] LAN          peers, names, listeners, the truth to check rows against
// [SECTION] floor        the critical path of a sweep's settings
// [SECTION] live sweeps  defaults, tuned, workers, under load, a /18
// [SECTION] references   nmap -sn, arp-scan
// [SECTION] engine       sleeping and instant fake probes, parse_ports
#include "e2e/scan_peer_server.h"
#include "support/busy_loops.h"
#include "support/echo_responder.h"
#include "support/netns.h"

#include "base/ip_text.h"
#include "platform/process.h"
#include "scanner/scan.h"
#include "scanner/vendor.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// [SECTION] LAN

constexpr int PEERS = 20;
constexpr int SUBNET = 88;
constexpr double MAC_PROBE_S = 0.450;         // connection attempt 300 ms + pause 150 ms
constexpr int SILENT[] = {17, 18, 19};        // ignore ping, answer ARP
constexpr int LATE[] = {14, 15, 16};          // answer ping 20 ms late
constexpr int LISTEN[] = {0, 1, 2, 3, 4, 17}; // TCP 8080 open

struct Net {
    std::unique_ptr<testnet::Lan> lan;
    std::vector<std::unique_ptr<testnet::EchoResponder>> late;
    std::unique_ptr<scantest::PeerServer> listeners[std::size(LISTEN)];
    std::string conf_dir;
    std::string error;
};

Net* built = nullptr;

std::string subnet_ip(int last)
{
    return "10." + std::to_string(SUBNET) + ".0." + std::to_string(last);
}

bool contains(std::span<const int> set, int i)
{
    return std::find(set.begin(), set.end(), i) != set.end();
}

std::string build(Net& x)
{
    x.lan = std::make_unique<testnet::Lan>(PEERS, SUBNET);
    auto& lan = *x.lan;
    if (!lan.ok()) return lan.error();
    platform::run({"/usr/sbin/ip", "route", "add", "default", "via", lan.peer_ip(0)});
    // The gateway forwards nothing: a blackhole route drops the rest of the
    // /16 without an ICMP error (forwarding on, so no "host unreachable").
    lan.exec_in(0, {"/usr/sbin/sysctl", "-qw", "net.ipv4.ip_forward=1"});
    lan.exec_in(0, {"/usr/sbin/ip", "route", "add", "blackhole", "10." + std::to_string(SUBNET) + ".0.0/16"});
    // ICMP datagram sockets for every group, as Debian sets it.
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
    for (int i : SILENT) lan.set_silent(i);
    for (int i : LATE) {
        lan.set_silent(i);
        lan.add_address(i, subnet_ip(200 + i));
        x.late.push_back(std::make_unique<testnet::EchoResponder>(lan.peer_ns(i), subnet_ip(200 + i)));
        if (!x.late.back()->ready()) return "echo responder";
    }
    for (std::size_t k = 0; k < std::size(LISTEN); ++k) {
        x.listeners[k] =
            std::make_unique<scantest::PeerServer>(lan.peer_ns(LISTEN[k]), std::vector<std::uint16_t>{8080});
        if (!x.listeners[k]->ready()) return "listener";
    }
    if (!lan.ok()) return lan.error();
    x.conf_dir = "/tmp/scan-bench-" + std::to_string(getpid());
    std::filesystem::create_directories(x.conf_dir);
    {
        std::ofstream hosts(x.conf_dir + "/hosts");
        for (int i = 0; i < PEERS; ++i) hosts << lan.peer_ip(i) << " peer" << i << ".lan\n";
    }
    lan.spawn_in(0, {"/usr/sbin/dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--bogus-priv",
                     "--bind-interfaces", "--listen-address=" + lan.peer_ip(0),
                     "--addn-hosts=" + x.conf_dir + "/hosts", "--user=root", "--pid-file="});
    testnet::use_resolver(lan.peer_ip(0));
    // The vendor registry is built once per process on first use: a start-up
    // cost that no sweep's CPU per address should carry.
    (void)vendor::lookup("00:00:00:00:00:00");
    for (int i = 0; i < 100; ++i) {
        if (scan::hostname(*ip_text::parse(lan.peer_ip(0))) == "peer0.lan") return {};
        std::this_thread::sleep_for(100ms);
    }
    return "dnsmasq does not answer";
}

// Built on first use, inside the namespace main() entered.
Net& net()
{
    static Net* n = built = [] {
        auto* x = new Net;
        x->error = build(*x);
        return x;
    }();
    return *n;
}

// What a sweep of the /24 must find: every peer and this computer alive, each
// with its name, and the open port where one listens.
struct Found {
    int hosts = 0, names = 0, ports = 0;
    int hosts_expected = PEERS + 1, names_expected = PEERS + 1,
        ports_expected = static_cast<int>(std::size(LISTEN));
    int pinged_as_arp = 0; // answering peers shown as "ARP"
};

Found check(const std::vector<scan::Row>& rows, const Net& n)
{
    Found f;
    std::map<scan::Ipv4, const scan::Row*> by_ip;
    for (const auto& r : rows) by_ip[r.ip] = &r;
    for (int i = -1; i < PEERS; ++i) {
        const std::string address = i < 0 ? n.lan->self_ip() : n.lan->peer_ip(i);
        auto it = by_ip.find(*ip_text::parse(address));
        if (it == by_ip.end() || !it->second->alive) continue;
        const scan::Row& r = *it->second;
        ++f.hosts;
        if (i < 0 ? r.hostname.ends_with(".local") : r.hostname == "peer" + std::to_string(i) + ".lan")
            ++f.names;
        if (i >= 0 && contains(LISTEN, i) && r.ports == "8080") ++f.ports;
        if (i >= 0 && !contains(SILENT, i) && r.ping == "ARP") ++f.pinged_as_arp;
    }
    return f;
}

// Wall times (s) of this run, for the closing table.
std::map<std::string, double> measured;
std::map<std::string, double> floors;
std::map<std::string, double> cpu_ms;      // CPU per swept address
std::map<std::string, double> user_cpu_ms; // of which in user space
std::map<std::string, Found> found;

// [SECTION] floor

// The end of the schedule in which every address costs `per_address` s:
// worker i is free first at i x delay, and the next address always goes to
// the worker that is free first.
double sweep_floor(std::size_t addresses, const scan::Config& c)
{
    const auto workers = std::clamp<std::uint64_t>(c.max_threads, 1, 256);
    const double per_address = static_cast<double>(c.ping_timeout_ms) / 1000.0 + MAC_PROBE_S;
    const double delay = static_cast<double>(c.delay_ms) / 1000.0;
    std::priority_queue<double, std::vector<double>, std::greater<>> free_at;
    for (std::uint64_t i = 0; i < workers; ++i) free_at.push(static_cast<double>(i) * delay);
    double end = 0;
    for (std::size_t k = 0; k < addresses; ++k) {
        double t = free_at.top() + per_address;
        free_at.pop();
        free_at.push(t);
        end = std::max(end, t);
    }
    // Workers that find the queue empty still end after their start delay.
    while (!free_at.empty()) {
        end = std::max(end, free_at.top());
        free_at.pop();
    }
    return end;
}

// [SECTION] live sweeps

// CPU seconds of this process and its reaped children so far (user space
// only, or user and system).
double cpu_seconds(bool user_only = false)
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        total += static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6;
        if (!user_only)
            total += static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

using testnet::BusyLoops;

// The sweep's workers tell the waiting benchmark when each of them ends, so
// that it wakes once per worker (and at most every 500 ms) instead of looking
// every few milliseconds: its own waiting is not the sweep's CPU, and the end
// of the sweep is taken when the last worker has ended.
struct WorkerEnds {
    std::mutex m;
    std::condition_variable cv;
};

// Shared with every worker, so that it outlives the last one's signal.
std::shared_ptr<WorkerEnds> watch_worker_ends(scan::Scanner& s)
{
    auto ends = std::make_shared<WorkerEnds>();
    s.probes.spawn = [ends, start = s.probes.spawn](std::function<void()> job) {
        return start([ends, job = std::move(job)] {
            job();
            std::lock_guard lock(ends->m);
            ends->cv.notify_all();
        });
    };
    return ends;
}

void wait_for_sweep(const scan::Scanner& s, WorkerEnds& ends)
{
    std::unique_lock lock(ends.m);
    while (s.running->load() || !s.settled()) ends.cv.wait_for(lock, 500ms);
}

struct Sweep {
    std::string from = subnet_ip(1), to = subnet_ip(254);
    unsigned busy_per_core = 0;
    bool names_faked = false; // every name "[n/a]" at no cost: the CPU of the other probes alone
};

void run_sweep(benchmark::State& state, const std::string& label, scan::Config cfg, Sweep how = {})
{
    Net& n = net();
    if (!n.error.empty()) {
        state.SkipWithError(n.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<BusyLoops> load;
        if (how.busy_per_core) load = std::make_unique<BusyLoops>(how.busy_per_core);
        scan::Scanner s;
        s.from = how.from;
        s.to = how.to;
        s.cfg = cfg;
        if (how.names_faked) s.probes.hostname = [](scan::Ipv4) { return std::string(scan::NOT_FOUND); };
        auto ends = watch_worker_ends(s);
        const double cpu0 = cpu_seconds(), user0 = cpu_seconds(true);
        auto t0 = Clock::now();
        s.start_scan();
        wait_for_sweep(s, *ends);
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = cpu_seconds() - cpu0, user = cpu_seconds(true) - user0;
        load.reset();
        state.SetIterationTime(wall);
        auto rows = s.results();
        std::size_t alive = 0;
        for (const auto& r : rows) alive += r.alive;
        Found f = check(rows, n);
        double floor = sweep_floor(s.total, cfg);
        measured[label] = wall;
        floors[label] = floor;
        cpu_ms[label] = 1000.0 * cpu / static_cast<double>(std::max<std::size_t>(s.total, 1));
        user_cpu_ms[label] = 1000.0 * user / static_cast<double>(std::max<std::size_t>(s.total, 1));
        found[label] = f;
        state.counters["rows"] = static_cast<double>(rows.size());
        state.counters["alive"] = static_cast<double>(alive);
        state.counters["hosts"] = f.hosts;
        state.counters["names"] = f.names;
        state.counters["ports"] = f.ports;
        state.counters["ping_as_arp"] = f.pinged_as_arp;
        state.counters["floor_s"] = floor;
        state.counters["wall_over_floor"] = wall / floor;
        state.counters["cpu_ms_per_addr"] = cpu_ms[label];
    }
}

void BM_SweepDefaults(benchmark::State& state)
{
    run_sweep(state, "defaults (100 workers, 2000 ms, 20 ms spread)", scan::Config{});
}
BENCHMARK(BM_SweepDefaults)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_SweepDefaultsWithoutNames(benchmark::State& state)
{
    Sweep how;
    how.names_faked = true;
    run_sweep(state, "defaults, name look-ups left out", scan::Config{}, how);
}
BENCHMARK(BM_SweepDefaultsWithoutNames)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

scan::Config tuned(std::uint64_t wait_ms)
{
    scan::Config c;
    c.max_threads = 256;
    c.ping_timeout_ms = wait_ms;
    c.delay_ms = 0;
    return c;
}

void BM_SweepTuned(benchmark::State& state)
{
    run_sweep(state, "tuned (256 workers, 300 ms, no spread)", tuned(300));
}
BENCHMARK(BM_SweepTuned)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Four busy loops per core, every one of them runnable all the time.
void BM_SweepDefaultsUnderLoad(benchmark::State& state)
{
    Sweep how;
    how.busy_per_core = 4;
    run_sweep(state, "defaults, 4 busy loops per core", scan::Config{}, how);
}
BENCHMARK(BM_SweepDefaultsUnderLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_SweepTunedUnderLoad(benchmark::State& state)
{
    Sweep how;
    how.busy_per_core = 4;
    run_sweep(state, "tuned, 4 busy loops per core", tuned(300), how);
}
BENCHMARK(BM_SweepTunedUnderLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A mostly silent range at tuned settings with a 100 ms wait: a /18 (64
// rounds) and the whole /16 (256 rounds, over two minutes, little CPU).
void BM_SweepSilentBlock(benchmark::State& state)
{
    Sweep how;
    how.from = subnet_ip(0);
    how.to = "10." + std::to_string(SUBNET) + "." + std::to_string(state.range(0) - 1) + ".255";
    run_sweep(state, "tuned 100 ms, " + std::to_string(state.range(0)) + " x /24", tuned(100), how);
}
BENCHMARK(BM_SweepSilentBlock)->Arg(64)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The worker series uses the shortest ping wait the settings allow, so that
// one worker takes minutes rather than ten.
void BM_SweepWorkers(benchmark::State& state)
{
    scan::Config c;
    c.max_threads = static_cast<std::uint64_t>(state.range(0));
    c.ping_timeout_ms = 100;
    run_sweep(state, std::to_string(c.max_threads) + " workers, 100 ms", c);
}
BENCHMARK(BM_SweepWorkers)
    ->Arg(1)
    ->Arg(16)
    ->Arg(100)
    ->Arg(256)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// [SECTION] references

std::size_t count(const std::string& text, const std::string& marker)
{
    std::size_t n = 0;
    for (std::size_t p = text.find(marker); p != std::string::npos; p = text.find(marker, p + 1)) ++n;
    return n;
}

void run_tool(benchmark::State& state, const std::string& label, std::vector<std::string> argv,
              const std::string& marker, const std::string& name_marker = "", unsigned busy_per_core = 0)
{
    Net& n = net();
    if (!n.error.empty()) {
        state.SkipWithError(n.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<BusyLoops> load;
        if (busy_per_core) load = std::make_unique<BusyLoops>(busy_per_core);
        platform::RunOptions o;
        o.deadline = 120s;
        const double cpu0 = cpu_seconds(), user0 = cpu_seconds(true);
        auto t0 = Clock::now();
        auto r = platform::run(argv, o);
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(wall);
        if (!r.started) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        measured[label] = wall;
        cpu_ms[label] = 1000.0 * (cpu_seconds() - cpu0) / 256.0;
        user_cpu_ms[label] = 1000.0 * (cpu_seconds(true) - user0) / 256.0;
        Found f;
        f.hosts = static_cast<int>(count(r.output, marker));
        f.names = name_marker.empty() ? -1 : static_cast<int>(count(r.output, name_marker));
        f.ports = -1;
        found[label] = f;
        state.counters["alive"] = f.hosts;
        if (!name_marker.empty()) state.counters["names"] = f.names;
    }
}

void BM_NmapPingSweep(benchmark::State& state)
{
    run_tool(state, "nmap -sn", {"/usr/bin/nmap", "-sn", subnet_ip(0) + "/24"}, "Host is up", ".lan (");
}
BENCHMARK(BM_NmapPingSweep)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_NmapPingSweepUnderLoad(benchmark::State& state)
{
    run_tool(state, "nmap -sn, 4 busy loops per core", {"/usr/bin/nmap", "-sn", subnet_ip(0) + "/24"},
             "Host is up", ".lan (", 4);
}
BENCHMARK(BM_NmapPingSweepUnderLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ArpScan(benchmark::State& state)
{
    Net& n = net();
    std::string iface = n.lan ? n.lan->self_if() : "";
    run_tool(state, "arp-scan", {"/usr/sbin/arp-scan", "-q", "-I", iface, subnet_ip(0) + "/24"}, "\t");
}
BENCHMARK(BM_ArpScan)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// [SECTION] engine

// The engine's scheduling against the same floor, without any probe work:
// every probe of a silent address is faked as a sleep of its time-out
// (ping wait, then the 450 ms MAC probe), over a /24.
void BM_SweepSleepingProbes(benchmark::State& state)
{
    for (auto _ : state) {
        scan::Scanner s;
        s.from = "10.1.2.1";
        s.to = "10.1.2.254";
        s.cfg.max_threads = static_cast<std::uint64_t>(state.range(0));
        s.cfg.ping_timeout_ms = 100;
        s.probes.ping = [](scan::Ipv4, std::uint32_t, std::uint64_t wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            return std::optional<scan::PingResult>();
        };
        s.probes.mac = [](scan::Ipv4) {
            std::this_thread::sleep_for(450ms);
            return std::optional<std::string>();
        };
        auto t0 = Clock::now();
        s.start_scan();
        while (s.running->load() || !s.settled()) std::this_thread::sleep_for(1ms);
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(wall);
        double floor = sweep_floor(s.total, s.cfg);
        std::string label = "sleeping probes " + std::to_string(s.cfg.max_threads) + " workers, ping 100 ms";
        measured[label] = wall;
        floors[label] = floor;
        state.counters["floor_s"] = floor;
        state.counters["wall_over_floor"] = wall / floor;
    }
}
BENCHMARK(BM_SweepSleepingProbes)
    ->Arg(16)
    ->Arg(100)
    ->Arg(256)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The engine alone: a /16 of instant fake probes, every address alive with
// a name, three ports tried and one open.
void BM_SweepFakeProbes(benchmark::State& state)
{
    std::size_t rows = 0;
    for (auto _ : state) {
        scan::Scanner s;
        s.from = "10.0.0.0";
        s.to = "10.0.255.255";
        s.cfg.max_threads = static_cast<std::uint64_t>(state.range(0));
        s.cfg.delay_ms = 0;
        s.probes.ping = [](scan::Ipv4, std::uint32_t, std::uint64_t) {
            return std::optional<scan::PingResult>(scan::PingResult{1, 2, "64"});
        };
        s.probes.mac = [](scan::Ipv4) { return std::optional<std::string>("0A:1B:2C:3D:4E:5F"); };
        s.probes.hostname = [](scan::Ipv4 ip) { return "host-" + std::to_string(ip & 0xFFFF) + ".lan"; };
        s.probes.port_open = [](scan::Ipv4, std::uint16_t port, std::uint64_t) { return port == 443; };
        s.start_scan();
        while (s.running->load() || !s.settled()) std::this_thread::sleep_for(1ms);
        rows += s.results.size();
    }
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SweepFakeProbes)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParsePorts(benchmark::State& state)
{
    static const std::string texts[] = {
        "80,443,8080",
        "21,22,23,25,53,80,110,139,143,443,445,548,631,3306,3389,5900,8080",
        "0-65535",
    };
    const std::string& text = texts[state.range(0)];
    std::size_t ports = 0;
    for (auto _ : state) {
        auto v = scan::parse_ports(text);
        ports += v.size();
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["ports_per_s"] =
        benchmark::Counter(static_cast<double>(ports), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParsePorts)->DenseRange(0, 2);

} // namespace

int main(int argc, char** argv)
{
    // Everything below sends only into namespaces made here.
    if (!testnet::enter_private_netns()) {
        std::fprintf(stderr, "cannot enter a private network namespace\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!measured.empty()) {
        const double nmap = measured.count("nmap -sn") ? measured["nmap -sn"] : 0;
        const double arp = measured.count("arp-scan") ? measured["arp-scan"] : 0;
        std::printf("\n%-48s %8s %8s %7s %7s %7s %8s %8s %s\n", "run", "wall s", "floor s", "/floor", "/nmap",
                    "/arp", "CPU ms/a", "user", "hosts names ports found");
        for (const auto& [label, wall] : measured) {
            double f = floors.count(label) ? floors[label] : 0;
            std::printf("%-48s %8.2f %8.2f %7.3f %7.2f %7.2f %8.3f %8.3f", label.c_str(), wall, f,
                        f > 0 ? wall / f : 0, nmap > 0 ? wall / nmap : 0, arp > 0 ? wall / arp : 0,
                        cpu_ms.count(label) ? cpu_ms[label] : 0,
                        user_cpu_ms.count(label) ? user_cpu_ms[label] : 0);
            if (found.count(label)) {
                const Found& x = found[label];
                std::printf(" %d/%d %d/%d %d/%d", x.hosts, x.hosts_expected, x.names, x.names_expected,
                            x.ports, x.ports_expected);
                if (x.pinged_as_arp) std::printf(" (%d answering peers as ARP)", x.pinged_as_arp);
            }
            std::printf("\n");
        }
    }
    if (built && built->lan) {
        built->lan.reset();
        std::filesystem::remove_all(built->conf_dir);
    }
    return 0;
}
