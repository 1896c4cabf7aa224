// The scanner tab: CPU time of one headless frame with 254 and 65,536 rows
// (sorted by address and by host name, the costliest key), beside the floor of
// copying the rows out of the shared list, which every frame does; and the idle
// CPU of the real window under Xvfb with nothing running.
#include "kit/headless_ui.h"
#include "scanner/scan.h"
#include "support/xvfb.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

std::vector<scan::Row> rows(std::size_t n)
{
    std::vector<scan::Row> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        scan::Row r;
        r.ip = 0x0A000000u + static_cast<std::uint32_t>(n - i); // workers finish from the top down
        r.alive = i % 4 == 0;
        if (r.alive) {
            r.ping = std::to_string(1 + i % 37) + " ms";
            r.ttl = "64";
            r.hostname = "Host-" + std::to_string(i * 7919 % n) + ".example.lan";
            r.ports = i % 8 == 0 ? "22,80,443" : "[n/a]";
            r.mac = "0A:1B:2C:3D:4E:5F";
            r.vendor = "Example Networks, Inc.";
        } else {
            r.ping = r.ttl = "[n/a]";
            r.hostname = r.ports = r.mac = r.vendor = "[n/s]";
        }
        out.push_back(std::move(r));
    }
    return out;
}

scan::Scanner& scanner_with(std::size_t n, std::size_t sort_col)
{
    static scan::Scanner s;
    s.table_view.reset();
    s.mac_blocked = false; // the banner's interface query stays out of the frame
    s.sort_col = sort_col;
    std::lock_guard lock(s.results.list->mutex);
    s.results.list->rows = rows(n);
    return s;
}

// A frame with nothing new: the rows were copied and sorted before.
void BM_ScannerTabFrame(benchmark::State& state)
{
    headless::Context ui(1000, 650, 1.12f);
    scan::Scanner& s =
        scanner_with(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) ui.frame([&] { s.ui(); });
    state.SetLabel(state.range(1) == 1 ? "sorted by address" : "sorted by host name");
}
BENCHMARK(BM_ScannerTabFrame)
    ->Args({254, 1})
    ->Args({65536, 1})
    ->Args({254, 4})
    ->Args({65536, 4})
    ->Unit(benchmark::kMillisecond);

// A frame during a sweep: one row more than the last frame, so the new row is
// copied and the whole order is sorted again (keys built once).
void BM_ScannerTabFrameGrowing(benchmark::State& state)
{
    headless::Context ui(1000, 650, 1.12f);
    const auto n = static_cast<std::size_t>(state.range(0));
    scan::Scanner& s = scanner_with(n, static_cast<std::size_t>(state.range(1)));
    const std::vector<scan::Row> extra = rows(4096);
    std::size_t k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::lock_guard lock(s.results.list->mutex);
            if (s.results.list->rows.size() > n + 4000)
                s.results.list->rows.resize(n); // shrinking: full copy, rare
            s.results.list->rows.push_back(extra[k++ % extra.size()]);
        }
        state.ResumeTiming();
        ui.frame([&] { s.ui(); });
    }
    state.SetLabel(state.range(1) == 1 ? "sorted by address" : "sorted by host name");
}
BENCHMARK(BM_ScannerTabFrameGrowing)
    ->Args({254, 1})
    ->Args({65536, 1})
    ->Args({65536, 4})
    ->Unit(benchmark::kMillisecond);

// A frame right after a header click: every row sorted again, keys built once.
void BM_ScannerTabFrameResort(benchmark::State& state)
{
    headless::Context ui(1000, 650, 1.12f);
    scan::Scanner& s =
        scanner_with(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        s.ascending = !s.ascending;
        ui.frame([&] { s.ui(); });
    }
    state.SetLabel(state.range(1) == 1 ? "sorted by address" : "sorted by host name");
}
BENCHMARK(BM_ScannerTabFrameResort)
    ->Args({254, 1})
    ->Args({65536, 1})
    ->Args({65536, 4})
    ->Unit(benchmark::kMillisecond);

// The floor: the copy of the rows that every frame takes under the list's lock.
void BM_RowsCopy(benchmark::State& state)
{
    scan::Scanner& s = scanner_with(static_cast<std::size_t>(state.range(0)), 1);
    for (auto _ : state) benchmark::DoNotOptimize(s.results());
}
BENCHMARK(BM_RowsCopy)->Arg(254)->Arg(65536)->Unit(benchmark::kMillisecond);

// CPU seconds (user + system) of a process from /proc/<pid>/stat.
double cpu_seconds(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), {});
    const auto close = all.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream in(all.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The real window, idle on the scanner tab: CPU used over 5 s after it settled,
// inside a private network namespace. One iteration; the figure is the counter.
void BM_IdleWindowCpu(benchmark::State& state)
{
    double per_second = -1.0;
    for (auto _ : state) {
        xvfb::Options o;
        o.screenshot = false;
        o.args = {"--lang", "en"};
        o.running = [&](const xvfb::Running& run) {
            std::this_thread::sleep_for(std::chrono::seconds(3)); // start-up and first frames
            const double before = cpu_seconds(run.pid);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            per_second = (cpu_seconds(run.pid) - before) / 5.0;
        };
        const xvfb::Shot shot = xvfb::screenshot(o);
        if (!shot.started) state.SkipWithError(shot.error.c_str());
    }
    state.counters["cpu_ms_per_s"] = per_second * 1000.0;
}
BENCHMARK(BM_IdleWindowCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
