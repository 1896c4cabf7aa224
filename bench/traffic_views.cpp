// The connection graph and Sankey builders at the statistics' bounds (5,000
// flows over 1,000 devices, the fixture of the window test), and a whole
// headless frame of the map and Sankey cards at those bounds, painted alone
// and with both builders run first as the traffic tab does each frame (from
// the Sankey rows it makes; making them is the tab's part). Peers in the same
// run: one plain pass over the flow table summing its bytes, and an empty
// headless frame. The builders are timed twice: fed flow by flow through the
// callbacks and rows of texts, and as the capture content feeds them (flows
// classified and keyed beforehand, rows of text ids).
//
// The traffic tab's whole capture content at the bounds (5,000 flows, 5,000
// learned names, 2,000 DNS query names, 300 seconds of history): the copy the
// tab takes under the statistics lock (a whole copy, and the tab's own copy
// brought up to date after a busy frame's changes), and one headless frame of
// copy and content, with the statistics unchanged since the last frame and
// with them changed before every frame as a busy capture changes them, or
// with every flow replaced by a new one (the changes made outside the
// timing). And the capture thread's work (a
// recorded mix of frames added to the statistics in batches under their
// lock, as the monitor's capture thread does) with the tab closed and with
// the tab drawn at 60 frames per second on another thread, which takes the
// same lock for its copy as the tab does during a run (every COPY_EVERY).
#include "support/frames.h"
#include "support/traffic_fixture.h"

#include "base/i18n.h"
#include "kit/dashboard_ui.h"
#include "kit/headless_ui.h"
#include "traffic/graph_ui.h"
#include "traffic/monitor.h"
#include "traffic/sankey_ui.h"
#include "traffic/ui.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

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

// The builders as the capture content drives them: each flow classified,
// named and given small keys beforehand (as the tab's flow notes do), then
// the graph fed through add_classified and the Sankey through build_ids.
// range(0) 1: every peer flow goes to an address of its own without a name,
// as a busy capture fills the table with short-lived peers.
void BM_GraphBuildKeyed(benchmark::State& state)
{
    const auto v = views();
    const auto ctx = traffic_fixture::graph_ctx(v.stats);
    using Builder = traffic::graph::Builder;
    struct Prepared {
        traffic::graph::Ip local, remote;
        std::uint64_t in, out;
        Builder::Remote kind;
        std::optional<std::string> name;
        Builder::Keys keys;
    };
    std::unordered_map<traffic::graph::Ip, std::uint32_t, daily::IpHash> address_key;
    std::unordered_map<std::string, std::uint32_t> name_key;
    auto key_of = [&](const traffic::graph::Ip& ip) {
        return address_key.try_emplace(ip, static_cast<std::uint32_t>(address_key.size())).first->second;
    };
    std::vector<Prepared> flows;
    std::uint32_t fresh = 0;
    for (const auto& [key, flow] : v.stats.flows) {
        Prepared p{key.local,    key.remote, flow.bytes[0], flow.bytes[1], Builder::Remote::Peer,
                   std::nullopt, {}};
        if (ctx.is_router(key.remote)) {
            p.kind = Builder::Remote::Router;
        } else if (ctx.is_inside(key.remote)) {
            p.kind = Builder::Remote::Inside;
        } else if (state.range(0) == 1) {
            p.remote = traffic::graph::Ip::v4(0xC6120000u + fresh++);
        } else {
            p.name = ctx.peer_name(key.local, key.remote);
        }
        p.keys.local = key_of(p.local);
        p.keys.remote = key_of(p.remote);
        if (p.name)
            p.keys.name =
                name_key.try_emplace(*p.name, static_cast<std::uint32_t>(name_key.size())).first->second;
        flows.push_back(std::move(p));
    }
    for (auto _ : state) {
        Builder b(ctx);
        for (const auto& p : flows)
            b.add_classified(p.local, p.remote, p.in, p.out, p.kind,
                             p.name ? std::optional<std::string_view>(*p.name) : std::nullopt, p.keys);
        benchmark::DoNotOptimize(b.finish());
    }
    state.counters["flows"] = static_cast<double>(flows.size());
}
BENCHMARK(BM_GraphBuildKeyed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SankeyBuildIds(benchmark::State& state)
{
    const auto v = views();
    std::array<std::vector<std::string_view>, 3> texts;
    std::array<std::unordered_map<std::string_view, std::uint32_t>, 3> ids;
    std::vector<traffic::sankey::IdRow> rows;
    for (const auto& r : v.rows) {
        traffic::sankey::IdRow row;
        row.bytes = r.bytes;
        const std::string_view columns[3] = {r.source, r.service, r.destination};
        for (std::size_t c = 0; c < 3; ++c) {
            auto [it, fresh] = ids[c].try_emplace(columns[c], static_cast<std::uint32_t>(texts[c].size()));
            if (fresh) texts[c].push_back(columns[c]);
            row.ids[c] = it->second;
        }
        rows.push_back(row);
    }
    for (auto _ : state) benchmark::DoNotOptimize(traffic::sankey::build_ids(texts, rows, 8, "other"));
    state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_SankeyBuildIds)->Unit(benchmark::kMillisecond);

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

// [capture content]

using traffic::graph::Ip;

// The fixture's statistics filled to every bound the capture content reads.
traffic::stats::Stats bounded_stats()
{
    auto s = views().stats;
    for (std::uint32_t i = 0; s.pair_names.size() < traffic::stats::MAX_NAMES && i < 100000; ++i)
        s.learn(Ip::v4(0xC0A80100u + 10 + i % 200), Ip::v4(0xC6336400u + i / 200),
                "host" + std::to_string(i) + ".example.com");
    for (std::size_t i = 0; i < traffic::stats::MAX_LOOKUPS; ++i)
        s.lookups["query" + std::to_string(i) + ".example.net"] = 1 + i % 37;
    s.history.clear();
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    for (std::uint64_t t = now - traffic::stats::MAX_HISTORY + 1; t <= now; ++t)
        s.history.push_back({t, 20000 + 15000 * ((t / 7) % 5), 4000 + 3000 * ((t / 11) % 4)});
    return s;
}

// A mirror-port frame's values: 1,000 named devices, the router known.
traffic::ui::Frame mirror_frame()
{
    traffic::ui::Frame f;
    f.source = traffic::Source::Mirror;
    f.network = true;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        const Ip ip = Ip::v4(0xC0A80000u + ((1 + i / 240) << 8) + 10 + i % 240);
        f.names[ip] = "device-" + std::to_string(i);
        f.macs[ip] = "02:00:00:00:" + std::to_string(10 + i / 100) + ":" + std::to_string(10 + i % 90);
    }
    f.router_address = Ip::v4(0xC0A80101u);
    return f;
}

void BM_FrameCopy(benchmark::State& state)
{
    const auto s = bounded_stats();
    for (auto _ : state) benchmark::DoNotOptimize(traffic::ui::frame_copy(s));
    state.counters["flows"] = static_cast<double>(s.flows.size());
    state.counters["names"] = static_cast<double>(s.pair_names.size());
    state.counters["history"] = static_cast<double>(s.history.size());
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond);

// What a busy capture changes between two frames at 60 per second: 64
// packets, 48 on flows of the table and 16 opening new flows (the full table
// evicts its oldest for each), a name learned for a new peer, the history's
// newest second.
struct Churn {
    std::vector<traffic::stats::FlowKey> keys; // flows of the table when it began
    std::uint64_t n = 0;
    double ts = 0;

    explicit Churn(const traffic::stats::Stats& s) : ts(s.last_ts)
    {
        for (const auto& [key, flow] : s.flows) keys.push_back(key);
    }
    void operator()(traffic::stats::Stats& s)
    {
        ts += 1.0 / 60;
        for (int k = 0; k < 48; ++k) {
            auto& fl = s.flow(keys[(n * 48 + static_cast<std::uint64_t>(k)) * 7919 % keys.size()], ts);
            fl.bytes[0] += 1400;
            fl.packets += 1;
        }
        for (int k = 0; k < 16; ++k, ++n) {
            traffic::stats::FlowKey key = keys[n % keys.size()];
            key.remote = Ip::v4(0xC6120000u + static_cast<std::uint32_t>(n % 60000));
            key.remote_port = static_cast<std::uint16_t>(1024 + n % 50000);
            auto& fl = s.flow(key, ts);
            fl.bytes[1] += 600;
            fl.packets += 1;
            if (k == 0) s.learn(key.local, key.remote, "new" + std::to_string(n) + ".example.org");
        }
        s.account(false, 64 * 1100, 64, ts);
    }
    // A flood of new peers: every flow of the table replaced by a new one
    // (a scan, or a quarter of a second of a busy mirror port).
    void flood(traffic::stats::Stats& s)
    {
        ts += 1.0 / 4;
        for (std::size_t k = 0; k < traffic::stats::MAX_FLOWS; ++k, ++n) {
            traffic::stats::FlowKey key = keys[n % keys.size()];
            key.remote = Ip::v4(0xC6120000u + static_cast<std::uint32_t>(n % 60000));
            key.remote_port = static_cast<std::uint16_t>(1024 + n % 50000);
            auto& fl = s.flow(key, ts);
            fl.bytes[1] += 600 + n % 1000;
            fl.packets += 1;
            if (k % 4 == 0) s.learn(key.local, key.remote, "new" + std::to_string(n) + ".example.org");
        }
        s.account(false, 5000 * 1100, 5000, ts);
    }
};

// The tab's own copy brought up to date after each such change, as the tab
// does under the lock each frame (the change itself not timed).
void BM_MirrorSync(benchmark::State& state)
{
    auto s = bounded_stats();
    Churn churn(s);
    traffic::stats::Stats copy;
    traffic::ui::StatsMirror mirror;
    mirror.sync(copy, s);
    for (auto _ : state) {
        state.PauseTiming();
        churn(s);
        state.ResumeTiming();
        benchmark::DoNotOptimize(mirror.sync(copy, s));
    }
}
BENCHMARK(BM_MirrorSync)->Unit(benchmark::kMillisecond);

// The pieces of that frame that walk every flow without painting.
void BM_TopLists(benchmark::State& state)
{
    auto f = mirror_frame();
    f.stats = bounded_stats();
    for (auto _ : state) benchmark::DoNotOptimize(traffic::ui::top_lists(f, false));
}
BENCHMARK(BM_TopLists)->Unit(benchmark::kMillisecond);

void BM_FlowRows(benchmark::State& state)
{
    auto f = mirror_frame();
    f.stats = bounded_stats();
    const traffic::ui::Sort sort =
        state.range(0) ? traffic::ui::Sort{sort_ui::Choice{1, true}} : traffic::ui::Sort{};
    for (auto _ : state) benchmark::DoNotOptimize(traffic::ui::flow_rows(f, false, sort));
}
BENCHMARK(BM_FlowRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One frame of the capture content as the tab draws it: its copy brought up
// to date, then the tiles, chart, map, Sankey, top lists, connections table
// and names card. range(0) 0: the statistics did not change since the last
// frame; 1: they changed before every frame (not timed) as a busy capture
// changes them, so every frame derives everything anew; 2: every flow was
// replaced by a new one before every frame.
void BM_CaptureContentFrame(benchmark::State& state)
{
    auto s = bounded_stats();
    Churn churn(s);
    auto f = mirror_frame();
    traffic::ui::StatsMirror mirror;
    traffic::ui::TrafficView view;
    headless::Context ctx(1300, 2400, 1.12f);
    auto body = [&] {
        if (mirror.sync(f.stats, s)) ++f.generation;
        traffic::ui::capture_content(f, view);
    };
    ctx.frame(body);
    const auto change = state.range(0);
    for (auto _ : state) {
        if (change) {
            state.PauseTiming();
            if (change == 1)
                churn(s);
            else
                churn.flood(s);
            state.ResumeTiming();
        }
        ctx.frame(body);
    }
    state.SetLabel(change == 0   ? "statistics unchanged"
                   : change == 1 ? "statistics changed before every frame"
                                 : "every flow new before every frame");
}
BENCHMARK(BM_CaptureContentFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// [capture thread beside the tab]

struct Feed {
    std::vector<std::uint8_t> bytes;
    struct Frame {
        std::size_t at, size;
        double ts;
    };
    std::vector<Frame> frames;
};

// 100,000 frames of the mixed capture, a new remote on two of every eight.
const Feed& feed()
{
    static const Feed f = [] {
        Feed out;
        for (const auto& t : frames::mixed(100000, 2)) {
            out.frames.push_back({out.bytes.size(), t.frame.size(), t.ts});
            out.bytes.insert(out.bytes.end(), t.frame.begin(), t.frame.end());
        }
        return out;
    }();
    return f;
}

// Frames added per second by the capture thread's loop (batches of 64 frames
// under the lock, as one ring read delivers them), with range(0) 0: the tab
// closed, 1: the tab drawn at 60 frames per second from the same record.
void BM_CaptureBesideTab(benchmark::State& state)
{
    const Feed& in = feed();
    traffic::StatsRecord record;
    record.stats = traffic::stats::Stats(std::unordered_set<Ip, daily::IpHash>{
        *traffic::ui::parse_ip(frames::MIX_SELF), *traffic::ui::parse_ip(frames::MIX_SELF6)});
    auto& stats = record.stats;
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{state.range(0) == 0};
    std::atomic<std::uint64_t> drawn{0};
    double waited = 0, copied = 0, busy = 0, longest = 0; // the drawing thread's, read after it ended
    std::thread gui;
    if (state.range(0) == 1) {
        gui = std::thread([&] {
            headless::Context ctx(1300, 2400, 1.12f);
            auto f = mirror_frame();
            f.source = traffic::Source::ThisMac;
            f.network = false;
            traffic::ui::TrafficView view;
            traffic::ui::StatsMirror mirror;
            {
                const traffic::ReaderLock lock(record);
                mirror.due(true, std::chrono::steady_clock::now(), traffic::ui::COPY_EVERY);
                if (mirror.sync(f.stats, stats)) ++f.generation;
            }
            ctx.frame([&] { traffic::ui::capture_content(f, view); });
            ready = true;
            auto next = std::chrono::steady_clock::now();
            while (!stop.load()) {
                next += std::chrono::microseconds(16667);
                const auto t0 = std::chrono::steady_clock::now();
                if (mirror.due(true, t0, traffic::ui::COPY_EVERY)) {
                    const traffic::ReaderLock lock(record);
                    const auto t1 = std::chrono::steady_clock::now();
                    waited += std::chrono::duration<double, std::milli>(t1 - t0).count();
                    if (mirror.sync(f.stats, stats)) ++f.generation;
                    copied += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1)
                                  .count();
                }
                ctx.frame([&] { traffic::ui::capture_content(f, view); });
                const double took =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                busy += took;
                longest = std::max(longest, took);
                ++drawn;
                if (std::chrono::steady_clock::now() > next) next = std::chrono::steady_clock::now();
                std::this_thread::sleep_until(next);
            }
        });
    }
    // The drawing thread's set-up (its fonts, the first whole copy) is not timed.
    while (!ready.load()) std::this_thread::yield();
    std::size_t at = 0;
    std::uint64_t added = 0;
    // Each pass over the recording goes on from where the last one ended in
    // time, as a live capture's clock does: a clock going back would make
    // every frame walk the flows' age order.
    const double span = in.frames.back().ts - in.frames.front().ts + 1e-4;
    double lap = 0;
    const std::span<const std::uint8_t> all(in.bytes);
    for (auto _ : state) {
        traffic::let_readers_in(record);
        std::lock_guard lock(record.mutex);
        for (int k = 0; k < 64; ++k) {
            const auto& fr = in.frames[at];
            stats.add(1, all.subspan(fr.at, fr.size), fr.size, fr.ts + lap);
            if (++at == in.frames.size()) {
                at = 0;
                lap += span;
            }
        }
        added += 64;
    }
    stop = true;
    if (gui.joinable()) gui.join();
    state.SetItemsProcessed(static_cast<std::int64_t>(added));
    state.SetLabel(state.range(0) ? "tab drawn at 60 fps" : "tab closed");
    state.counters["frames_drawn_per_s"] =
        benchmark::Counter(static_cast<double>(drawn.load()), benchmark::Counter::kIsRate);
    state.counters["flows"] = static_cast<double>(stats.flows.size());
    if (const auto n = static_cast<double>(drawn.load())) {
        state.counters["gui_frame_ms"] = busy / n;
        state.counters["gui_frame_max_ms"] = longest;
        state.counters["lock_wait_ms"] = waited / n;
        state.counters["copy_ms"] = copied / n;
    }
}
BENCHMARK(BM_CaptureBesideTab)->Arg(0)->Arg(1)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
