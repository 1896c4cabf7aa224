// The connection graph and Sankey builders at the statistics' bounds (5,000
// flows over 1,000 devices, the fixture of the window test), and a whole
// headless frame of the map and Sankey cards at those bounds, painted alone
// and with both builders run first as the traffic tab does each frame (from
// the Sankey rows it makes; making them is the tab's part). Peers in the same
// run: one plain pass over the flow table summing its bytes, and an empty
// headless frame.
#include "support/traffic_fixture.h"

#include "base/i18n.h"
#include "kit/headless_ui.h"
#include "kit/dashboard_ui.h"
#include "traffic/graph_ui.h"
#include "traffic/sankey_ui.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

traffic_fixture::Views views()
{
    i18n::LANG = i18n::Lang::En;
    return traffic_fixture::make(1000, 5000, static_cast<std::uint64_t>(std::time(nullptr)));
}

void BM_FlowTablePass(benchmark::State& state)
{
    const auto v = views();
    const auto& s = v.stats;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const auto& [key, flow] : s.flows) sum += flow.bytes[0] + flow.bytes[1] + key.remote_port;
        benchmark::DoNotOptimize(sum);
    }
    state.counters["flows"] = static_cast<double>(s.flows.size());
}
BENCHMARK(BM_FlowTablePass)->Unit(benchmark::kMillisecond);

void BM_GraphBuild(benchmark::State& state)
{
    const auto v = views();
    const auto& s = v.stats;
    const auto ctx = traffic_fixture::graph_ctx(s);
    for (auto _ : state) benchmark::DoNotOptimize(traffic::graph::build(s.flows, ctx));
    state.counters["devices"] = static_cast<double>(s.address_totals().size());
}
BENCHMARK(BM_GraphBuild)->Unit(benchmark::kMillisecond);

void BM_SankeyBuild(benchmark::State& state)
{
    const auto v = views();
    const auto& rows = v.rows;
    for (auto _ : state) benchmark::DoNotOptimize(traffic::sankey::build(rows, 8, "other"));
    state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_SankeyBuild)->Unit(benchmark::kMillisecond);

// The destination column's shortening, once per flow of a full table.
void BM_Domain5000(benchmark::State& state)
{
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i)
        names.push_back(i % 4 == 0 ? "203.0.113." + std::to_string(i % 250)
                                   : "host" + std::to_string(i) + ".cdn.example" + std::to_string(i % 7) +
                                         (i % 3 ? ".co.uk" : ".com"));
    for (auto _ : state)
        for (const auto& n : names) benchmark::DoNotOptimize(traffic::sankey::domain(n));
}
BENCHMARK(BM_Domain5000)->Unit(benchmark::kMillisecond);

enum class Body { Empty, Paint, BuildAndPaint };

void frame_bench(benchmark::State& state, Body what)
{
    auto v = views();
    headless::Context ctx(1300, 1100, 1.12f);
    std::optional<traffic::graph::Ip> highlight;
    std::optional<traffic::sankey_ui::Pick> pick = traffic::sankey_ui::Pick::node(0, 0);
    const auto gctx = traffic_fixture::graph_ctx(v.stats);
    auto body = [&] {
        if (what == Body::Empty) return;
        traffic::graph::Graph built;
        traffic::sankey::Sankey sankey;
        if (what == Body::BuildAndPaint) {
            built = traffic::graph::build(v.stats.flows, gctx);
            sankey = traffic::sankey::build(v.rows, 8, "other");
        }
        const auto& g = what == Body::BuildAndPaint ? built : v.graph;
        const auto& s = what == Body::BuildAndPaint ? sankey : v.sankey;
        traffic::graph_ui::Topo topo;
        topo.switches = v.switches;
        topo.device_ports = v.device_ports;
        dashboard_ui::card("Connection map", [&] {
            traffic::graph_ui::show(g, "Router 192.168.1.1", highlight, nullptr, std::nullopt, &topo);
        });
        dashboard_ui::card("Where the data goes", [&] {
            traffic::sankey_ui::show(s, pick, {"Source", "Service", "Destination"});
        });
    };
    ctx.frame(body);
    for (auto _ : state) ctx.frame(body);
}

void BM_EmptyFrame(benchmark::State& state)
{
    frame_bench(state, Body::Empty);
}
void BM_MapSankeyFrame(benchmark::State& state)
{
    frame_bench(state, Body::Paint);
}
void BM_MapSankeyBuildAndFrame(benchmark::State& state)
{
    frame_bench(state, Body::BuildAndPaint);
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapSankeyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapSankeyBuildAndFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
