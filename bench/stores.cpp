// The statistics stores at their bounds: load and save of 84 days hourly and
// 90 days daily, and the queries the overview cards run every frame.
// Peers in the same run: the bare file read/write of the same bytes, and a
// plain walk over every entry.
#include "inventory/daily.h"
#include "inventory/hourly.h"
#include "platform/paths.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

namespace {

constexpr std::uint64_t kNow = 1743292800; // a Sunday, 2025-03-30 00:00 UTC
constexpr int kHours = 84 * 24;

// Three scanned /24 networks with device counts and a router with both
// directions: five series of 2016 hours.
const hourly::Store& hourly_full()
{
    static const hourly::Store store = [] {
        hourly::Store s;
        std::uint64_t start = kNow - kNow % 3600 - std::uint64_t(kHours - 1) * 3600;
        for (int h = 0; h < kHours; ++h) {
            std::uint64_t t = start + std::uint64_t(h) * 3600;
            for (int net = 0; net < 3; ++net)
                for (int scan = 0; scan < 12; ++scan)
                    s.add("192.168." + std::to_string(net) + ".0/24", "devices", 20 + (h + scan) % 7, 0, t);
            for (int poll = 0; poll < 720; poll += 60) {
                s.add("Router Box 7590", "rx", 1234567.891 * (1 + h % 5), 5.0012, t);
                s.add("Router Box 7590", "tx", 234567.125 * (1 + h % 3), 5.0012, t);
            }
        }
        return s;
    }();
    return store;
}

// Three networks, 40 devices each, every day of 90.
const daily::Store& daily_full()
{
    static const daily::Store store = [] {
        daily::Store s;
        for (int d = 0; d < 90; ++d) {
            daily::Day day = daily::day_of(kNow - std::uint64_t(d) * 86400);
            for (int net = 0; net < 3; ++net) {
                std::vector<daily::Delta> deltas;
                for (std::uint32_t dev = 0; dev < 40; ++dev)
                    deltas.push_back({daily::Ip::v4(0xC0A80000u | std::uint32_t(net) << 8 | (dev + 2)),
                                      1000003ull * (dev + 1) * std::uint64_t(d + 1), 70001ull * (dev + 3)});
                std::string name = net == 2 ? "Router Box 7590" : "192.168." + std::to_string(net) + ".0/24";
                s.add(name, deltas, day);
            }
        }
        return s;
    }();
    return store;
}

std::filesystem::path bench_dir()
{
    static const auto dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("ombrix-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

template <class Store> void save(benchmark::State& state, const Store& store, const char* name)
{
    auto path = bench_dir() / name;
    for (auto _ : state) {
        auto err = platform::write_file_atomic(path, store.to_tsv());
        benchmark::DoNotOptimize(err);
    }
    state.counters["entries"] = double(store.entries.size());
}

template <class Store> void save_peer(benchmark::State& state, const Store& store, const char* name)
{
    auto path = bench_dir() / name;
    std::string text = store.to_tsv();
    for (auto _ : state) benchmark::DoNotOptimize(platform::write_file_atomic(path, text));
    state.counters["bytes"] = double(text.size());
}

template <class Store> void load(benchmark::State& state, const Store& store, const char* name)
{
    auto path = bench_dir() / name;
    platform::write_file_atomic(path, store.to_tsv());
    for (auto _ : state) {
        Store back = Store::from_tsv(platform::read_file(path).value_or(""));
        if (back.entries.size() != store.entries.size()) state.SkipWithError("lost entries");
        benchmark::DoNotOptimize(back);
    }
}

template <class Store> void load_peer(benchmark::State& state, const Store& store, const char* name)
{
    auto path = bench_dir() / name;
    platform::write_file_atomic(path, store.to_tsv());
    for (auto _ : state) benchmark::DoNotOptimize(platform::read_file(path));
}

void BM_HourlySave(benchmark::State& s)
{
    save(s, hourly_full(), "hourly.tsv");
}
void BM_HourlySavePeerWriteOnly(benchmark::State& s)
{
    save_peer(s, hourly_full(), "hourly-peer.tsv");
}
void BM_HourlyLoad(benchmark::State& s)
{
    load(s, hourly_full(), "hourly-load.tsv");
}
void BM_HourlyLoadPeerReadOnly(benchmark::State& s)
{
    load_peer(s, hourly_full(), "hourly-load.tsv");
}
void BM_DailySave(benchmark::State& s)
{
    save(s, daily_full(), "daily.tsv");
}
void BM_DailySavePeerWriteOnly(benchmark::State& s)
{
    save_peer(s, daily_full(), "daily-peer.tsv");
}
void BM_DailyLoad(benchmark::State& s)
{
    load(s, daily_full(), "daily-load.tsv");
}
void BM_DailyLoadPeerReadOnly(benchmark::State& s)
{
    load_peer(s, daily_full(), "daily-load.tsv");
}

// The week-pattern card per frame: the nets of its metric, the chosen series,
// the grid through local time.
void BM_HourlyFrame(benchmark::State& state)
{
    const hourly::Store& s = hourly_full();
    for (auto _ : state) {
        auto nets = s.nets("rx");
        auto series = s.series(nets.front(), {"rx", "tx"});
        auto g = hourly::grid(series, hourly::local_slot);
        benchmark::DoNotOptimize(g);
    }
}

void BM_HourlyFramePeerWalk(benchmark::State& state)
{
    const hourly::Store& s = hourly_full();
    for (auto _ : state) {
        double sum = 0;
        for (const auto& [k, a] : s.entries) sum += a.sum;
        benchmark::DoNotOptimize(sum);
    }
}

// The data-per-device-per-day card per frame: nets, the 30-day chart, one
// hovered pair.
void BM_DailyFrame(benchmark::State& state)
{
    const daily::Store& s = daily_full();
    std::vector<daily::Day> days;
    for (int d = 29; d >= 0; --d) days.push_back(daily::day_of(kNow - std::uint64_t(d) * 86400));
    for (auto _ : state) {
        auto nets = s.nets();
        auto chart = s.chart(nets.front(), days, 0);
        auto pair = s.lookup(nets.front(), days.back(), chart.keys.front());
        benchmark::DoNotOptimize(chart);
        benchmark::DoNotOptimize(pair);
    }
}

void BM_DailyFramePeerWalk(benchmark::State& state)
{
    const daily::Store& s = daily_full();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const auto& [k, p] : s.entries) sum += p.first;
        benchmark::DoNotOptimize(sum);
    }
}

} // namespace

BENCHMARK(BM_HourlySave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HourlySavePeerWriteOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HourlyLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HourlyLoadPeerReadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DailySave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DailySavePeerWriteOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DailyLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DailyLoadPeerReadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HourlyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HourlyFramePeerWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DailyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DailyFramePeerWalk)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(bench_dir());
}
