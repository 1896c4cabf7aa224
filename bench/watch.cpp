// The inventory's merge and files at their bounds.
//
// apply: a /24 sweep and a /16 sweep into inventories of 1,000 and 10,000
// devices holding 20,000 events. Peer: copying the inventory (the floor of any
// merge that rebuilds its state).
// load/save: 10,000 devices, 20,000 events, 2,000 history entries. Peer: the
// same bytes written atomically / read back without parsing.
#include "inventory/watch.h"

#include "platform/paths.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

namespace {

watch::Ipv4 addr(std::size_t i)
{
    return 0x0A000000u + static_cast<watch::Ipv4>((i / 250) << 8) + static_cast<watch::Ipv4>(i % 250 + 1);
}

std::string mac(std::size_t i)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "02:00:00:%02X:%02X:%02X", static_cast<unsigned>((i >> 16) & 0xFF),
                  static_cast<unsigned>((i >> 8) & 0xFF), static_cast<unsigned>(i & 0xFF));
    return buf;
}

watch::Inventory inventory(std::size_t devices)
{
    watch::Inventory inv;
    for (std::size_t i = 0; i < devices; ++i) {
        watch::Device d;
        d.key = mac(i);
        d.mac = d.key;
        d.vendor = "Vendor Corp";
        d.hostname = "host-" + std::to_string(i) + ".lan";
        d.ip = addr(i);
        d.ips = {d.ip};
        d.ports = d.known_ports = "22,80,443";
        d.first_seen = 1700000000;
        d.last_seen = 1700000000 + i;
        d.online = i % 3 != 0;
        d.trusted = i % 2 == 0;
        inv.devices.push_back(std::move(d));
    }
    for (std::size_t i = 0; i < 20000; ++i)
        inv.events.push_back({1700000000 + i, mac(i % devices), watch::EventKind::Ports, "22", "80,443"});
    return inv;
}

// A sweep of the /24 (10.0.0.0) or of the whole /16 (10.0.0.0): every known
// device in it answers, some on a new port, some moved, plus new devices.
struct Sweep {
    std::vector<watch::Seen> seen;
    std::unordered_set<watch::Ipv4> covered;
};

Sweep sweep(std::size_t devices, bool whole)
{
    Sweep s;
    const std::size_t limit = whole ? 65536 : 256;
    for (std::size_t a = 1; a < limit - 1; ++a) s.covered.insert(0x0A000000u + static_cast<watch::Ipv4>(a));
    for (std::size_t i = 0; i < devices; ++i) {
        if (!s.covered.count(addr(i))) continue;
        watch::Seen x;
        x.mac = mac(i);
        x.ip = i % 17 == 0 ? addr(i) + 1 : addr(i);
        x.ports = i % 5 == 0 ? "22,80,443,8080" : "22,80,443";
        x.hostname = "host-" + std::to_string(i) + ".lan";
        s.seen.push_back(std::move(x));
    }
    for (std::size_t i = 0; i < 20; ++i) {
        watch::Seen x;
        x.mac = mac(devices + i);
        x.ip = 0x0A0000F0u + static_cast<watch::Ipv4>(i % 10);
        x.ports = "443";
        s.seen.push_back(std::move(x));
    }
    return s;
}

void BM_apply(benchmark::State& state)
{
    const auto devices = static_cast<std::size_t>(state.range(0));
    const bool whole = state.range(1) != 0;
    const auto base = inventory(devices);
    (void)base.name(""); // the views have built the key index long before a merge
    const auto s = sweep(devices, whole);
    std::size_t events = 0;
    watch::Inventory inv;
    for (auto _ : state) {
        state.PauseTiming();
        inv = base; // the old copy is freed here, outside the timing
        state.ResumeTiming();
        events += inv.apply(s.seen, s.covered, 1800000000).size();
        benchmark::DoNotOptimize(inv);
    }
    state.counters["sightings"] = static_cast<double>(s.seen.size());
    state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_apply)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_copy_inventory(benchmark::State& state)
{
    const auto base = inventory(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto inv = base;
        benchmark::DoNotOptimize(inv);
    }
}
BENCHMARK(BM_copy_inventory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_name(benchmark::State& state)
{
    const auto inv = inventory(10000);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(inv.name(inv.devices[i % 10000].key));
        ++i;
    }
}
BENCHMARK(BM_name);

watch::Watcher full_watcher()
{
    watch::Watcher w;
    w.inventory = inventory(10000);
    for (std::uint64_t i = 0; i < 2000; ++i) w.history.push_back({1700000000 + i * 300, 254, 40, 90, 3, 0});
    return w;
}

void BM_save(benchmark::State& state)
{
    testsupport::TempHome home;
    auto w = full_watcher();
    for (auto _ : state) {
        w.save();
        if (w.save_error) state.SkipWithError(w.save_error->c_str());
    }
}
BENCHMARK(BM_save)->Unit(benchmark::kMillisecond);

void BM_load(benchmark::State& state)
{
    testsupport::TempHome home;
    auto w = full_watcher();
    w.save();
    for (auto _ : state) {
        auto r = watch::Watcher::load();
        if (r.inventory.devices.size() != 10000) state.SkipWithError("not loaded");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_load)->Unit(benchmark::kMillisecond);

// Peers: the same bytes without building or parsing.
void BM_write_raw(benchmark::State& state)
{
    testsupport::TempHome home;
    auto w = full_watcher();
    auto folder = platform::ensure_settings_dir();
    const std::string texts[] = {watch::devices_text(w.inventory.devices),
                                 watch::events_text(w.inventory.events), watch::history_text(w.history),
                                 watch::conf_text(w)};
    for (auto _ : state)
        for (std::size_t i = 0; i < 4; ++i)
            (void)platform::write_file_atomic(*folder / ("raw" + std::to_string(i)), texts[i]);
}
BENCHMARK(BM_write_raw)->Unit(benchmark::kMillisecond);

void BM_read_raw(benchmark::State& state)
{
    testsupport::TempHome home;
    auto w = full_watcher();
    w.save();
    auto folder = *platform::settings_dir();
    for (auto _ : state)
        for (const char* f : {"devices.tsv", "events.tsv", "history.tsv", "watch.conf"})
            benchmark::DoNotOptimize(platform::read_file(folder / f));
}
BENCHMARK(BM_read_raw)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
