// Host-name look-ups on a namespace LAN of 30 peers (10.89.0.10-39), every
// one named by dnsmasq on the first peer, which is the only resolver of
// resolv.conf. Measured in the same run:
//   - one look-up: scan::hostname against `dig +short +time=1 +tries=1 -x`,
//     the program the probe used to start per address;
//   - a /24 sweep at the default settings, quiet and under four busy loops
//     per core, beside `nmap -sn -R` on the same range under the same load.
// The summary prints names found out of names expected and the ratios.
//
// [SECTION] LAN          peers, names
// [SECTION] one look-up  in-program against dig
// [SECTION] sweeps       scanner and nmap, quiet and loaded
#include "support/busy_loops.h"
#include "support/netns.h"

#include "base/ip_text.h"
#include "platform/process.h"
#include "scanner/scan.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// [SECTION] LAN

constexpr int PEERS = 30;
constexpr int SUBNET = 89;
constexpr unsigned BUSY_PER_CORE = 4;

struct Net {
    std::unique_ptr<testnet::Lan> lan;
    std::string conf_dir;
    std::string error;
};

std::string build(Net& x)
{
    x.lan = std::make_unique<testnet::Lan>(PEERS, SUBNET);
    auto& lan = *x.lan;
    if (!lan.ok()) return lan.error();
    // Our address on the LAN becomes the default route's source; only route
    // look-ups use the route, the first peer forwards nothing.
    platform::run({"/usr/sbin/ip", "route", "add", "default", "via", lan.peer_ip(0)});
    x.conf_dir = "/tmp/names-bench-" + std::to_string(getpid());
    std::filesystem::create_directories(x.conf_dir);
    {
        std::ofstream hosts(x.conf_dir + "/hosts");
        for (int i = 0; i < PEERS; ++i) hosts << lan.peer_ip(i) << " peer" << i << ".lan\n";
    }
    lan.spawn_in(0, {"/usr/sbin/dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--bogus-priv",
                     "--bind-interfaces", "--listen-address=" + lan.peer_ip(0),
                     "--addn-hosts=" + x.conf_dir + "/hosts", "--user=root", "--pid-file="});
    if (!testnet::use_resolver(lan.peer_ip(0))) return "resolver";
    for (int i = 0; i < 100; ++i) {
        if (scan::hostname(*ip_text::parse(lan.peer_ip(0))) == "peer0.lan") return {};
        std::this_thread::sleep_for(100ms);
    }
    return "dnsmasq does not answer";
}

// Built on first use, inside the namespace main() entered.
Net& net()
{
    static Net* n = [] {
        auto* x = new Net;
        x->error = build(*x);
        return x;
    }();
    return *n;
}

// CPU seconds of this process and its reaped children so far.
double cpu_seconds()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

struct Figures {
    double wall_s = 0;
    double cpu_ms = 0; // per look-up, or per swept address
    int names = 0;     // names found
    int expected = 0;  // names there are to find
};
std::map<std::string, Figures> figures;

// [SECTION] one look-up

void lookups(benchmark::State& state, const std::string& label, const std::function<std::string()>& one)
{
    Net& n = net();
    if (!n.error.empty()) {
        state.SkipWithError(n.error.c_str());
        return;
    }
    const std::string want = "peer5.lan";
    int right = 0, count = 0;
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    for (auto _ : state) {
        right += one() == want;
        ++count;
    }
    Figures f;
    f.wall_s = std::chrono::duration<double>(Clock::now() - t0).count() / count;
    f.cpu_ms = 1000.0 * (cpu_seconds() - cpu0) / count;
    f.names = right;
    f.expected = count;
    figures[label] = f;
    state.counters["cpu_ms_per_lookup"] = f.cpu_ms;
    state.counters["right"] = right;
}

void BM_LookupInProgram(benchmark::State& state)
{
    lookups(state, "look-up in the program",
            [] { return scan::hostname(*ip_text::parse(net().lan->peer_ip(5))); });
}
BENCHMARK(BM_LookupInProgram)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LookupDig(benchmark::State& state)
{
    lookups(state, "look-up by dig", [] {
        platform::RunOptions o;
        o.deadline = 2s;
        auto r =
            platform::run({"/usr/bin/dig", "+short", "+time=1", "+tries=1", "-x", net().lan->peer_ip(5)}, o);
        std::string line = r.output.substr(0, r.output.find('\n'));
        while (!line.empty() && line.back() == '.') line.pop_back();
        return line;
    });
}
BENCHMARK(BM_LookupDig)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// [SECTION] sweeps

int names_in_rows(const std::vector<scan::Row>& rows, const Net& n)
{
    std::map<scan::Ipv4, std::string> by_ip;
    for (const auto& r : rows) by_ip[r.ip] = r.hostname;
    int found = 0;
    for (int i = 0; i < PEERS; ++i)
        found += by_ip[*ip_text::parse(n.lan->peer_ip(i))] == "peer" + std::to_string(i) + ".lan";
    return found;
}

void sweep(benchmark::State& state, const std::string& label, unsigned busy_per_core)
{
    Net& n = net();
    if (!n.error.empty()) {
        state.SkipWithError(n.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<testnet::BusyLoops> load;
        if (busy_per_core) load = std::make_unique<testnet::BusyLoops>(busy_per_core);
        scan::Scanner s;
        s.from = "10." + std::to_string(SUBNET) + ".0.1";
        s.to = "10." + std::to_string(SUBNET) + ".0.254";
        const double cpu0 = cpu_seconds();
        const auto t0 = Clock::now();
        s.start_scan();
        while (s.running->load() || !s.settled()) std::this_thread::sleep_for(20ms);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = cpu_seconds() - cpu0;
        load.reset();
        state.SetIterationTime(wall);
        Figures f;
        f.wall_s = wall;
        f.cpu_ms = 1000.0 * cpu / static_cast<double>(std::max<std::size_t>(s.total, 1));
        f.names = names_in_rows(s.results(), n);
        f.expected = PEERS;
        figures[label] = f;
        state.counters["names"] = f.names;
        state.counters["names_expected"] = PEERS;
    }
}

void nmap(benchmark::State& state, const std::string& label, unsigned busy_per_core)
{
    Net& n = net();
    if (!n.error.empty()) {
        state.SkipWithError(n.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<testnet::BusyLoops> load;
        if (busy_per_core) load = std::make_unique<testnet::BusyLoops>(busy_per_core);
        platform::RunOptions o;
        o.deadline = 300s;
        const double cpu0 = cpu_seconds();
        const auto t0 = Clock::now();
        auto r = platform::run({"/usr/bin/nmap", "-sn", "-R", "10." + std::to_string(SUBNET) + ".0.0/24"}, o);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = cpu_seconds() - cpu0;
        load.reset();
        state.SetIterationTime(wall);
        if (!r.started) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        Figures f;
        f.wall_s = wall;
        f.cpu_ms = 1000.0 * cpu / 256.0;
        f.expected = PEERS;
        for (int i = 0; i < PEERS; ++i)
            f.names += r.output.find("peer" + std::to_string(i) + ".lan (") != std::string::npos;
        figures[label] = f;
        state.counters["names"] = f.names;
        state.counters["names_expected"] = PEERS;
    }
}

void BM_SweepDefaults(benchmark::State& state)
{
    sweep(state, "sweep /24 defaults", 0);
}
BENCHMARK(BM_SweepDefaults)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_NmapResolve(benchmark::State& state)
{
    nmap(state, "nmap -sn -R /24", 0);
}
BENCHMARK(BM_NmapResolve)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_SweepDefaultsUnderLoad(benchmark::State& state)
{
    sweep(state, "sweep /24 defaults, 4 busy loops per core", BUSY_PER_CORE);
}
BENCHMARK(BM_SweepDefaultsUnderLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_NmapResolveUnderLoad(benchmark::State& state)
{
    nmap(state, "nmap -sn -R /24, 4 busy loops per core", BUSY_PER_CORE);
}
BENCHMARK(BM_NmapResolveUnderLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void summary()
{
    if (figures.empty()) return;
    std::printf("\n%-44s %9s %10s %12s\n", "run", "wall s", "CPU ms", "names");
    for (const auto& [label, f] : figures)
        std::printf("%-44s %9.4f %10.3f %7d / %d\n", label.c_str(), f.wall_s, f.cpu_ms, f.names, f.expected);
    auto ratio = [](const char* what, const std::string& a, const std::string& b, bool cpu) {
        if (!figures.count(a) || !figures.count(b)) return;
        const Figures &x = figures[a], &y = figures[b];
        const double r = cpu ? x.cpu_ms / y.cpu_ms : x.wall_s / y.wall_s;
        std::printf("%-60s %8.3f\n", what, r);
    };
    ratio("CPU per look-up, in the program / dig", "look-up in the program", "look-up by dig", true);
    ratio("wall per look-up, in the program / dig", "look-up in the program", "look-up by dig", false);
    ratio("wall, sweep defaults / nmap -sn -R (quiet)", "sweep /24 defaults", "nmap -sn -R /24", false);
    ratio("wall, sweep defaults / nmap -sn -R (loaded)", "sweep /24 defaults, 4 busy loops per core",
          "nmap -sn -R /24, 4 busy loops per core", false);
}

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
    summary();
    return 0;
}
