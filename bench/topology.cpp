// Switch polling speed, inside a private network namespace on loopback:
//  - the poll of one 48-port switch (snmpsim: 48 bridge ports with names,
//    500 forwarding-table rows, 4 LLDP neighbours) beside snmpbulkwalk
//    -Cr25 of the same tables in the same run; goal: under 1 s;
//  - one topology cycle with 250 candidates of which 248 are silent
//    addresses (nothing listens; every poll waits for the client's time-out
//    and one resend): the default (one sweep, then the pool of 32 polls only
//    those that answered), the pool without the sweep, and as the peer one
//    thread per candidate; wall time and peak thread count of the process;
//  - the sweep alone when 64 switches answer it at once with 60 KB each into
//    the default receive buffer (212,992 bytes, what a program without the
//    right to raise it gets), beside 0 or 100 silent addresses: the answers
//    lost to the full buffer are asked again; wall time and switches heard.
#include "support/netns.h"
#include "support/snmp_agent.h"
#include "support/snmpsim.h"

#include "base/ip_text.h"
#include "platform/process.h"
#include "traffic/topology.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using testnet::SnmpRow;

const char* SWITCH48 = "127.0.0.48";
const char* SWITCH2 = "127.0.0.49";

std::vector<SnmpRow> switch48()
{
    std::vector<SnmpRow> rows = {
        {"1.3.6.1.2.1.1.1.0", "4", "48-port switch"},
        {"1.3.6.1.2.1.1.5.0", "4", "core-48"},
        {"1.3.6.1.2.1.17.1.1.0", "4x", "02000000aa48"},
    };
    for (int p = 1; p <= 48; ++p) {
        rows.push_back({"1.3.6.1.2.1.17.1.4.1.2." + std::to_string(p), "2", std::to_string(1000 + p)});
        rows.push_back(
            {"1.3.6.1.2.1.31.1.1.1.1." + std::to_string(1000 + p), "4", "gi1/0/" + std::to_string(p)});
    }
    for (int m = 0; m < 500; ++m) {
        std::string mac = "2.0.0.1." + std::to_string(m / 256) + "." + std::to_string(m % 256);
        rows.push_back({"1.3.6.1.2.1.17.7.1.2.2.1.2.1." + mac, "2", std::to_string(1 + m % 48)});
    }
    for (int n = 1; n <= 4; ++n) {
        std::string idx = "0." + std::to_string(44 + n) + ".1";
        rows.push_back({"1.0.8802.1.1.2.1.4.1.1.4." + idx, "2", "4"});
        rows.push_back({"1.0.8802.1.1.2.1.4.1.1.5." + idx, "4x", "0200000000b" + std::to_string(n)});
    }
    return rows;
}

struct Peers {
    std::unique_ptr<testnet::SnmpSim> big, small;
    bool ok = false;
};

Peers& peers()
{
    static Peers* p = [] {
        auto* x = new Peers;
        x->big = std::make_unique<testnet::SnmpSim>(SWITCH48, 161, switch48());
        x->small = std::make_unique<testnet::SnmpSim>(
            SWITCH2, 161,
            std::vector<SnmpRow>{{"1.3.6.1.2.1.17.1.4.1.2.1", "2", "1"},
                                 {"1.3.6.1.2.1.17.4.3.1.2.2.0.0.0.0.80", "2", "1"}});
        x->ok = x->big->wait_ready() && x->small->wait_ready();
        return x;
    }();
    return *p;
}

std::map<std::string, double> measured;

int threads_now()
{
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return 0;
}

void BM_Poll48PortSwitch(benchmark::State& state)
{
    if (!peers().ok) return state.SkipWithError("snmpsim did not start");
    auto ip = *ip_text::parse(SWITCH48);
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto r = traffic::topology::poll_switch(ip, 161, "public", std::nullopt);
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        auto* d = std::get_if<std::optional<traffic::topology::SwitchData>>(&r);
        if (!d || !*d || (*d)->fdb.size() != 500 || (*d)->lldp.size() != 4)
            return state.SkipWithError("unexpected poll result");
        measured["poll_switch 48 ports"] = s;
    }
}
BENCHMARK(BM_Poll48PortSwitch)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same tables as snmpbulkwalk reads them, one process per table.
void BM_SnmpBulkWalkPeer(benchmark::State& state)
{
    if (!peers().ok) return state.SkipWithError("snmpsim did not start");
    const char* tables[] = {"1.3.6.1.2.1.17.1.4.1.2", "1.3.6.1.2.1.31.1.1.1.1", "1.3.6.1.2.1.17.7.1.2.2.1.2",
                            "1.0.8802.1.1.2.1.4.1.1.4", "1.0.8802.1.1.2.1.4.1.1.5"};
    platform::RunOptions o;
    o.deadline = std::chrono::seconds(30);
    for (auto _ : state) {
        auto t0 = Clock::now();
        platform::run({"/usr/bin/snmpget", "-v2c", "-cpublic", "-On", SWITCH48, "1.3.6.1.2.1.1.5.0",
                       "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.17.1.1.0"},
                      o);
        for (auto* t : tables)
            platform::run({"/usr/bin/snmpbulkwalk", "-v2c", "-cpublic", "-On", "-Cr25", SWITCH48, t}, o);
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        measured["snmpbulkwalk -Cr25, same tables"] = s;
    }
}
BENCHMARK(BM_SnmpBulkWalkPeer)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// One cycle: 248 silent ARP neighbours and the two switches.
void BM_Cycle250(benchmark::State& state)
{
    if (!peers().ok) return state.SkipWithError("snmpsim did not start");
    // 0: the default (sweep, pool of 32); 1: pool of 32 without the sweep;
    // 2: one thread per candidate without the sweep (the peer).
    const auto mode = state.range(0);
    const std::size_t workers = mode == 2 ? 250 : 32;
    traffic::topology::ArpList arp;
    arp.emplace_back(*ip_text::parse("127.0.2.1"), "02:00:00:00:00:01"); // the router
    arp.emplace_back(*ip_text::parse(SWITCH48), "02:00:00:00:AA:48");
    arp.emplace_back(*ip_text::parse(SWITCH2), "02:00:00:00:AA:49");
    for (int i = 0; i < 248; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:01:00:%02X", i);
        arp.emplace_back(*ip_text::parse("127.0.3." + std::to_string(i + 1)), mac);
    }
    traffic::topology::Options o;
    o.workers = workers;
    if (mode != 0) // an explicit poll skips the sweep
        o.poll = [](std::uint32_t ip, std::uint16_t port, const std::string& community,
                    const std::optional<std::string>& mac) {
            return traffic::topology::poll_switch(ip, port, community, mac);
        };
    // The default takes each community from the Secret Service, as the monitor does.
    if (mode != 0) o.community = [](std::uint32_t) { return std::string("public"); };
    for (auto _ : state) {
        traffic::topology::Shared shared;
        traffic::topology::Memory memory;
        std::atomic<bool> sampling{true};
        std::atomic<int> peak{0};
        std::thread sampler([&] {
            while (sampling) {
                peak = std::max(peak.load(), threads_now());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        int before = threads_now(); // the sampler included
        auto t0 = Clock::now();
        traffic::topology::cycle(*ip_text::parse("127.0.2.1"), {}, 161, arp, shared, memory, o);
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        sampling = false;
        sampler.join();
        state.SetIterationTime(s);
        state.counters["peak_threads"] = peak.load() - before + 1; // the cycle's own thread counts
        state.counters["switches"] = static_cast<double>(shared.topology.switches.size());
        const char* label[] = {"cycle 250, sweep + pool of 32", "cycle 250, pool of 32, no sweep",
                               "cycle 250, thread per candidate"};
        measured[label[mode]] = s;
    }
}
BENCHMARK(BM_Cycle250)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The sweep of 64 switches answering at once with 60 KB each, and
// state.range(0) silent addresses beside them, into the default buffer.
void BM_SweepLostAnswers(benchmark::State& state)
{
    namespace snmp = traffic::snmp;
    const snmp::Oid base = snmp::parse_oid("1.3.6.1.2.1.17.1.4.1.2");
    auto burst = [base](std::uint8_t, const snmp::Oid& at) {
        testnet::ScriptedAgent::Binds out;
        for (std::uint32_t n = 1; n <= 25; ++n) {
            snmp::Oid o = base;
            o.push_back(n);
            if (o > at) out.emplace_back(o, snmp::tlv(0x04, snmp::Bytes(2400, 'b')));
        }
        return out;
    };
    std::vector<std::unique_ptr<testnet::ScriptedAgent>> agents;
    std::vector<std::pair<std::uint32_t, std::string>> targets;
    for (int k = 0; k < 64; ++k) {
        const std::string addr = "127.0.4." + std::to_string(k + 1);
        agents.push_back(std::make_unique<testnet::ScriptedAgent>(addr.c_str(), burst));
        if (!agents.back()->ok()) return state.SkipWithError("agent did not start");
        targets.emplace_back(*ip_text::parse(addr), "public");
    }
    for (int k = 0; k < state.range(0); ++k)
        targets.emplace_back(*ip_text::parse("127.0.5." + std::to_string(k + 1)), "public");
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto heard = traffic::topology::sweep(targets, 161, nullptr, 212992);
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        state.counters["switches_heard"] =
            static_cast<double>(std::count(heard.begin(), heard.end(), traffic::topology::Heard::Bridge));
        measured["sweep 64 bursts + " + std::to_string(state.range(0)) + " silent"] = s;
    }
}
BENCHMARK(BM_SweepLostAnswers)->Arg(0)->Arg(100)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // Everything below sends only into the namespace made here.
    if (!testnet::enter_private_netns()) {
        std::fprintf(stderr, "cannot enter a private network namespace\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!measured.empty()) {
        // Polls are set beside snmpbulkwalk, cycles beside one thread per candidate.
        auto get = [](const char* k) { return measured.count(k) ? measured[k] : 0.0; };
        const double walk = get("snmpbulkwalk -Cr25, same tables");
        const double threads = get("cycle 250, thread per candidate");
        std::printf("\n%-42s %9s %9s\n", "run", "wall s", "ratio");
        for (const auto& [label, wall] : measured) {
            double peer = label.rfind("cycle", 0) == 0 ? threads : walk;
            std::printf("%-42s %9.3f %9.2f\n", label.c_str(), wall, peer > 0 ? wall / peer : 0);
        }
    }
    peers().big.reset();
    peers().small.reset();
    return 0;
}
