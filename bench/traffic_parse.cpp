// Frame parsing plus Stats::add over a mixed capture (TCP with ClientHellos,
// DNS queries and answers, IPv6, VLAN tags, ICMP), with the flow table full
// and a new flow key on 7 of every 8 frames, so nearly every frame makes room
// by evicting the oldest flow. One thread: the rate is frames per second per
// core. Beside it, tshark reading the same capture file (`tshark -r FILE -q`)
// in the same run.
#include "platform/process.h"
#include "support/frames.h"
#include "traffic/stats.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

constexpr std::size_t FRAMES = 200000;

const std::vector<frames::Timed>& capture()
{
    static const auto mix = frames::mixed(FRAMES, 7);
    return mix;
}

// The same mix where every frame belongs to one of a few known flows.
const std::vector<frames::Timed>& known_flows()
{
    static const auto mix = frames::mixed(FRAMES, 0);
    return mix;
}

// The same capture as a pcap file, written once for tshark.
const std::string& capture_file()
{
    static const std::string path = [] {
        frames::Pcap pcap;
        for (const auto& m : capture()) pcap.add(m.ts, m.frame);
        auto p =
            (std::filesystem::temp_directory_path() / ("ombrix-bench-" + std::to_string(getpid()) + ".pcap"))
                .string();
        pcap.save(p);
        return p;
    }();
    return path;
}

traffic::stats::Stats fresh(bool network)
{
    using traffic::Ip;
    if (network) return traffic::stats::Stats::for_lan(*traffic::stats::Lan::from_cidr("192.168.1.0/24"));
    return traffic::stats::Stats(
        {Ip::v4(frames::v4(frames::MIX_SELF)), Ip::from_v6(frames::v6(frames::MIX_SELF6))});
}

// range(0): 0 own-address mode, 1 network mode; range(1): 1 a new flow key
// on 7 of 8 frames (the table full), 0 only known flows.
void BM_ParseAndAdd(benchmark::State& state)
{
    const auto& mix = state.range(1) == 1 ? capture() : known_flows();
    auto s = fresh(state.range(0) == 1);
    double offset = 0;
    // Fill the table first, so the measured frames run with it full.
    for (const auto& m : mix) s.add(1, m.frame, m.frame.size(), m.ts);
    for (auto _ : state) {
        offset += 100.0; // later passes come later, as a capture would
        for (const auto& m : mix) s.add(1, m.frame, m.frame.size(), m.ts + offset);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix.size()));
    state.counters["flows"] = static_cast<double>(s.flows.size());
    state.counters["Mpps"] = benchmark::Counter(static_cast<double>(state.iterations() * mix.size()) / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseAndAdd)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Unit(benchmark::kMillisecond);

// The parser alone, for the share of parsing in the above.
void BM_ParseOnly(benchmark::State& state)
{
    const auto& mix = capture();
    for (auto _ : state) {
        for (const auto& m : mix) {
            auto p = traffic::parse::packet(1, m.frame);
            benchmark::DoNotOptimize(p);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix.size()));
    state.counters["Mpps"] = benchmark::Counter(static_cast<double>(state.iterations() * mix.size()) / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

// tshark reading the same frames from the file: its whole run, start-up
// included (tshark dissects every frame also with -q).
void BM_TsharkRead(benchmark::State& state)
{
    const auto& path = capture_file();
    platform::RunOptions opts;
    opts.deadline = std::chrono::minutes(5);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = platform::run({"/usr/bin/tshark", "-r", path, "-q"}, opts);
        const auto t1 = std::chrono::steady_clock::now();
        if (!r.started || r.timed_out || r.exit_code != 0) {
            state.SkipWithError("tshark did not run");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * capture().size()));
    state.counters["Mpps"] = benchmark::Counter(
        static_cast<double>(state.iterations() * capture().size()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TsharkRead)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove(
        std::filesystem::temp_directory_path() / ("ombrix-bench-" + std::to_string(getpid()) + ".pcap"), ec);
    return 0;
}
