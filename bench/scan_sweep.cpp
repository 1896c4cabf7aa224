// Sweep speed. Live sweeps run inside a private network namespace on a LAN of
// 20 peers (10.88.0.10-29, names from dnsmasq on the first peer) and are set
// beside the floor their settings impose and beside nmap -sn and arp-scan on
// the same LAN in the same run. Faked probes measure the engine's own cost
// per row; parse_ports is measured on its own.
//
// floor = ceil(addresses / workers) x (ping wait + 450 ms MAC probe)
//         + (workers - 1) x delay
#include "support/netns.h"

#include "platform/process.h"
#include "scanner/scan.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int PEERS = 20;
constexpr int SUBNET = 88;
constexpr double MAC_PROBE_S = 0.450; // connection attempt 300 ms + pause 150 ms

struct Net {
    std::unique_ptr<testnet::Lan> lan;
    std::string conf_dir;
    std::string error;
};

Net* built = nullptr;

// Built on first use, inside the namespace main() entered.
Net& net()
{
    static Net* n = built = [] {
        auto* x = new Net;
        x->lan = std::make_unique<testnet::Lan>(PEERS, SUBNET);
        auto& lan = *x->lan;
        if (!lan.ok()) {
            x->error = lan.error();
            return x;
        }
        platform::run({"/usr/sbin/ip", "route", "add", "default", "via", lan.peer_ip(0)});
        x->conf_dir = "/tmp/scan-bench-" + std::to_string(getpid());
        std::filesystem::create_directories(x->conf_dir);
        {
            std::ofstream hosts(x->conf_dir + "/hosts");
            for (int i = 0; i < PEERS; ++i) hosts << lan.peer_ip(i) << " peer" << i << ".lan\n";
        }
        lan.spawn_in(0, {"/usr/sbin/dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                         "--bogus-priv", "--bind-interfaces", "--listen-address=" + lan.peer_ip(0),
                         "--addn-hosts=" + x->conf_dir + "/hosts", "--user=root", "--pid-file="});
        testnet::use_resolver(lan.peer_ip(0));
        for (int i = 0; i < 50; ++i) {
            if (scan::dig_name({"+short", "+time=1", "+tries=1", "-x", lan.peer_ip(0)}) == "peer0.lan") break;
            std::this_thread::sleep_for(100ms);
        }
        return x;
    }();
    return *n;
}

std::string subnet_ip(int last)
{
    return "10." + std::to_string(SUBNET) + ".0." + std::to_string(last);
}

// Wall times (s) of this run, for the closing table.
std::map<std::string, double> measured;
std::map<std::string, double> floors;

double sweep_floor(std::size_t addresses, const scan::Config& c)
{
    auto workers = static_cast<double>(std::clamp<std::uint64_t>(c.max_threads, 1, 256));
    double rounds = std::ceil(static_cast<double>(addresses) / workers);
    return rounds * (static_cast<double>(c.ping_timeout_ms) / 1000.0 + MAC_PROBE_S) +
           (workers - 1) * static_cast<double>(c.delay_ms) / 1000.0;
}

void run_sweep(benchmark::State& state, const std::string& label, scan::Config cfg)
{
    Net& n = net();
    if (!n.error.empty()) {
        state.SkipWithError(n.error.c_str());
        return;
    }
    for (auto _ : state) {
        scan::Scanner s;
        s.from = subnet_ip(1);
        s.to = subnet_ip(254);
        s.cfg = cfg;
        auto t0 = Clock::now();
        s.start_scan();
        while (s.running->load() || !s.settled()) std::this_thread::sleep_for(5ms);
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(wall);
        auto rows = s.results();
        std::size_t alive = 0;
        for (const auto& r : rows) alive += r.alive;
        double floor = sweep_floor(s.total, cfg);
        measured[label] = wall;
        floors[label] = floor;
        state.counters["rows"] = static_cast<double>(rows.size());
        state.counters["alive"] = static_cast<double>(alive);
        state.counters["floor_s"] = floor;
        state.counters["wall_over_floor"] = wall / floor;
    }
}

void BM_SweepDefaults(benchmark::State& state)
{
    run_sweep(state, "sweep defaults (100 workers, ping 2000 ms)", scan::Config{});
}
BENCHMARK(BM_SweepDefaults)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The worker series uses the shortest ping wait the settings allow, so that
// one worker takes minutes rather than ten.
void BM_SweepWorkers(benchmark::State& state)
{
    scan::Config c;
    c.max_threads = static_cast<std::uint64_t>(state.range(0));
    c.ping_timeout_ms = 100;
    run_sweep(state, "sweep " + std::to_string(c.max_threads) + " workers, ping 100 ms", c);
}
BENCHMARK(BM_SweepWorkers)
    ->Arg(1)
    ->Arg(16)
    ->Arg(100)
    ->Arg(256)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void run_tool(benchmark::State& state, const std::string& label, std::vector<std::string> argv,
              const std::string& marker)
{
    Net& n = net();
    if (!n.error.empty()) {
        state.SkipWithError(n.error.c_str());
        return;
    }
    for (auto _ : state) {
        platform::RunOptions o;
        o.deadline = 120s;
        auto t0 = Clock::now();
        auto r = platform::run(argv, o);
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(wall);
        if (!r.started) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        std::size_t found = 0;
        for (std::size_t p = r.output.find(marker); p != std::string::npos; p = r.output.find(marker, p + 1))
            ++found;
        measured[label] = wall;
        state.counters["alive"] = static_cast<double>(found);
    }
}

void BM_NmapPingSweep(benchmark::State& state)
{
    run_tool(state, "nmap -sn", {"/usr/bin/nmap", "-sn", subnet_ip(0) + "/24"}, "Host is up");
}
BENCHMARK(BM_NmapPingSweep)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ArpScan(benchmark::State& state)
{
    Net& n = net();
    std::string iface = n.lan ? n.lan->self_if() : "";
    run_tool(state, "arp-scan", {"/usr/sbin/arp-scan", "-q", "-I", iface, subnet_ip(0) + "/24"}, "\t");
}
BENCHMARK(BM_ArpScan)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The engine's scheduling against the same floor, without process start-up:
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
        std::printf("\n%-45s %9s %9s %11s %9s %9s\n", "run", "wall s", "floor s", "wall/floor", "/nmap",
                    "/arp-scan");
        const double nmap = measured.count("nmap -sn") ? measured["nmap -sn"] : 0;
        const double arp = measured.count("arp-scan") ? measured["arp-scan"] : 0;
        for (const auto& [label, wall] : measured) {
            double f = floors.count(label) ? floors[label] : 0;
            std::printf("%-45s %9.2f %9.2f %11.3f %9.2f %9.2f\n", label.c_str(), wall, f,
                        f > 0 ? wall / f : 0, nmap > 0 ? wall / nmap : 0, arp > 0 ? wall / arp : 0);
        }
    }
    if (built && built->lan) {
        built->lan.reset();
        std::filesystem::remove_all(built->conf_dir);
    }
    return 0;
}
