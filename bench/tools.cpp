// The network tools' output under a flood: a child printing 1,000,000 lines as
// fast as it can (seq).
//
// BM_ToolsStreamLines   lines per second from the child into the shared
//                       output, beside BM_PipeFloor, the same child read
//                       through a pipe into one buffer (no lines, no lock).
// BM_ToolsFrameStreaming one headless frame of the tab while the flood runs
//                       (two million lines, started again whenever it ends)
//                       (copy of what changed, index, clipped drawing), with
//                       the slowest frame as a counter; BM_ToolsFrameIdle is
//                       the same frame over a full output that no longer
//                       changes. Counters give the output's bytes (the cap is
//                       8 MB) and the process's peak memory.
#include "tools/tools.h"
#include "kit/headless_ui.h"
#include "platform/process.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <sys/resource.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* LINES = "1000000";

void wait_done(const tools::Tools& t)
{
    while (t.running->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

double peak_mb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_ToolsStreamLines(benchmark::State& state)
{
    tools::Tools t;
    for (auto _ : state) {
        t.run_input("seq", {"1", LINES});
        wait_done(t);
    }
    state.counters["lines/s"] =
        benchmark::Counter(1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["output MB"] = static_cast<double>(t.output->text().size()) / 1e6;
    state.counters["peak RSS MB"] = peak_mb();
}
BENCHMARK(BM_ToolsStreamLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipeFloor(benchmark::State& state)
{
    platform::RunOptions o;
    o.deadline = std::chrono::seconds(60);
    o.max_output = 8u << 20;
    for (auto _ : state) {
        const auto r = platform::run({"/usr/bin/seq", "1", LINES}, o);
        benchmark::DoNotOptimize(r.output.size());
    }
    state.counters["lines/s"] =
        benchmark::Counter(1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PipeFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToolsFrameStreaming(benchmark::State& state)
{
    headless::Context ui(1000, 650, 1.0f);
    tools::Tools t;
    t.fill_defaults("lo");
    t.tool = 1;
    ui.frame([&] { t.ui(); }); // the font atlas is built in the first frame
    const auto pace = std::chrono::milliseconds(state.range(0));
    double slowest = 0;
    std::int64_t floods = 0;
    for (auto _ : state) {
        if (pace.count() > 0) {
            state.PauseTiming();
            std::this_thread::sleep_for(pace);
            state.ResumeTiming();
        }
        if (!t.running->load()) {
            state.PauseTiming();
            // Each flood starts from a full output, so drops happen as it runs.
            t.run_input("sh", {"-c", std::string("seq 1 ") + LINES + "; seq 1 " + LINES});
            ++floods;
            state.ResumeTiming();
        }
        const auto start = Clock::now();
        ui.frame([&] { t.ui(); });
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    t.stop();
    wait_done(t);
    state.counters["slowest ms"] = slowest;
    state.counters["floods"] = static_cast<double>(floods);
    state.counters["output MB"] = static_cast<double>(t.output->text().size()) / 1e6;
    state.counters["peak RSS MB"] = peak_mb();
}
// Frames back to back, at 60 Hz, and at the 150 ms the program asks for while
// a tool runs: the longer the pause, the more lines each frame takes in.
BENCHMARK(BM_ToolsFrameStreaming)->Arg(0)->Arg(16)->Arg(150)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ToolsFrameIdle(benchmark::State& state)
{
    headless::Context ui(1000, 650, 1.0f);
    tools::Tools t;
    t.fill_defaults("lo");
    t.tool = 1;
    t.run_input("seq", {"1", "2000000"});
    wait_done(t);
    ui.frame([&] { t.ui(); }); // the first frame copies and indexes it all
    for (auto _ : state) ui.frame([&] { t.ui(); });
    state.counters["lines"] = static_cast<double>(t.view.lines);
}
BENCHMARK(BM_ToolsFrameIdle)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
