// The overview at the inventory's bounds: the presence model and its event
// bins (1,000 devices, 20,000 events, 2,000 scans over 7 days), and one whole
// overview frame drawn headless with those and full statistics stores. The
// peer is an empty headless frame of the same context.
#include "base/i18n.h"
#include "inventory/daily.h"
#include "inventory/hourly.h"
#include "inventory/watch.h"
#include "kit/headless_ui.h"
#include "overview/dashboard_tab_ui.h"
#include "overview/heatmap_ui.h"
#include "overview/presence.h"
#include "overview/presence_ui.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <fstream>
#include <random>

namespace {

constexpr std::uint32_t NET = 0xC0A80100;

watch::Watcher make_watcher(std::uint64_t now)
{
    watch::Watcher w;
    std::mt19937 rng(7);
    for (int i = 0; i < 1000; ++i) {
        watch::Device d;
        char mac[32];
        std::snprintf(mac, sizeof mac, "AA:00:00:00:%02X:%02X", i >> 8, i & 0xFF);
        d.key = mac;
        d.mac = mac;
        d.vendor = i % 3 ? "Vendor " + std::to_string(i % 17) + ", Inc." : "";
        d.ip = NET + static_cast<std::uint32_t>(i % 254 + 1);
        d.ips = {d.ip};
        d.ports = i % 4 ? "22,80,443" : "";
        d.first_seen = now - 30 * 86400 + rng() % (29 * 86400);
        d.last_seen = now - rng() % 7200;
        d.online = i % 5 != 0;
        d.trusted = i % 2 == 0;
        w.inventory.devices.push_back(std::move(d));
    }
    for (int e = 0; e < 20000; ++e) {
        const auto& d = w.inventory.devices[rng() % 1000];
        auto kind = static_cast<watch::EventKind>(rng() % 7);
        w.inventory.events.push_back(
            {now - 7 * 86400 + static_cast<std::uint64_t>(e) * 30, d.key, kind, "", ""});
    }
    for (int s = 0; s < 2000; ++s)
        w.history.push_back({now - 7 * 86400 + static_cast<std::uint64_t>(s) * 302, 254, 800, 2000, 400, 1});
    w.auto_minutes = 5;
    return w;
}

std::uint64_t now_s()
{
    return static_cast<std::uint64_t>(std::time(nullptr));
}

void BM_PresenceBuildAndBins(benchmark::State& state)
{
    const auto now = now_s();
    const auto w = make_watcher(now);
    std::vector<presence::DeviceState> devs;
    for (const auto& d : w.inventory.devices) devs.push_back({d.key, d.first_seen, d.last_seen, d.online});
    std::vector<std::uint64_t> scans;
    for (const auto& s : w.history) scans.push_back(s.ts);
    std::unordered_map<std::string_view, bool> known;
    for (const auto& d : w.inventory.devices) known.emplace(d.key, d.trusted);
    for (auto _ : state) {
        auto p = presence::build(devs, scans, w.inventory.events, now, presence::WEEK, w.auto_minutes);
        auto b = presence::bins(w.inventory.events, now - presence::WEEK, now, presence::WEEK, 1000,
                                [&](std::string_view k) {
                                    auto it = known.find(k);
                                    return it != known.end() && it->second;
                                });
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_PresenceBuildAndBins)->Unit(benchmark::kMillisecond);

// Full stores in a temporary home: 84 days of hourly device counts and router
// traffic, 90 days of daily bytes for 40 devices.
void write_stores(std::uint64_t now)
{
    hourly::Store hs;
    for (std::uint64_t h = now / 3600 * 3600 - 84 * 86400; h < now; h += 3600) {
        hs.entries[{"192.168.1.0/24", "devices", h}] = {double(h % 13), 1, 0};
        hs.entries[{"Router 192.168.1.1", "rx", h}] = {1e8, 12, 3600};
        hs.entries[{"Router 192.168.1.1", "tx", h}] = {2e7, 12, 3600};
    }
    std::ofstream(*hourly::path()) << hs.to_tsv();
    daily::Store ds;
    for (auto day : daily::last_days(90))
        for (int d = 0; d < 40; ++d)
            ds.entries[{"192.168.1.0/24", day, "192.168.1." + std::to_string(d + 1)}] = {1000u * (d + 1),
                                                                                         500};
    std::ofstream(*daily::path()) << ds.to_tsv();
}

void frame_bench(benchmark::State& state, bool overview)
{
    testsupport::TempHome home;
    const auto now = now_s();
    std::filesystem::create_directories(hourly::path()->parent_path());
    write_stores(now);
    auto w = make_watcher(now);
    i18n::LANG = i18n::Lang::En;
    headless::Context ctx(1400, 900, 1.12f);
    presence_ui::View presence;
    presence.window = true;
    heatmap_ui::View heatmap, daily;
    auto body = [&] {
        if (overview) dashboard_ui::ui(w, {192, 168, 1}, presence, heatmap, daily);
    };
    ctx.frame(body); // loads the stores once, as the first frame of the program does
    for (auto _ : state) ctx.frame(body);
}

void BM_EmptyFrame(benchmark::State& state)
{
    frame_bench(state, false);
}
void BM_OverviewFrame(benchmark::State& state)
{
    frame_bench(state, true);
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverviewFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
