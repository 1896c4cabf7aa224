// One headless frame of the devices tab (device table) with 1,000, 10,000 and
// 50,000 devices while nothing changes, and one in which the inventory changed
// (a merge or an edit: the order is rebuilt), and of the port matrix with 500 devices x 200 ports and with
// one device holding 65,535 open ports.
#include "devices/devices_ui.h"
#include "devices/ports_matrix.h"
#include "inventory/watch.h"
#include "kit/headless_ui.h"
#include "scanner/scan.h"

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

watch::Watcher make(std::size_t n, std::size_t ports_each)
{
    watch::Watcher w;
    w.inventory.devices.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        watch::Device d;
        char mac[32];
        std::snprintf(mac, sizeof mac, "AA:BB:%02X:%02X:%02X:%02X", unsigned(i >> 24) & 255,
                      unsigned(i >> 16) & 255, unsigned(i >> 8) & 255, unsigned(i) & 255);
        d.key = mac;
        d.mac = d.key;
        d.ip = 0x0A000000u + static_cast<std::uint32_t>(i);
        d.ips = {d.ip};
        d.label = i % 3 ? "" : "Gerät " + std::to_string(i);
        d.hostname = "host-" + std::to_string(i) + ".local";
        d.vendor = "Apple, Inc.";
        d.online = i % 4 != 0;
        d.trusted = i % 5 == 0;
        d.last_seen = 1'700'000'000 + i;
        for (std::size_t p = 0; p < ports_each; ++p)
            d.ports += (p ? "," : "") + std::to_string(1 + (p * 7 + i) % 200);
        d.known_ports = d.ports;
        w.inventory.devices.push_back(std::move(d));
    }
    return w;
}

void BM_DeviceTableFrame(benchmark::State& state)
{
    headless::Context ui(1400, 900);
    auto w = make(static_cast<std::size_t>(state.range(0)), 3);
    scan::Scanner scanner;
    devices_ui::DevicesView view;
    view.sort = sort_ui::Choice{1, true}; // the name column: the costliest sort key
    for (auto _ : state) ui.frame([&] { view.ui(w, scanner); });
}
BENCHMARK(BM_DeviceTableFrame)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The same with the inventory changed before every frame, as after a merge.
void BM_DeviceTableFrameChanged(benchmark::State& state)
{
    headless::Context ui(1400, 900);
    auto w = make(static_cast<std::size_t>(state.range(0)), 3);
    scan::Scanner scanner;
    devices_ui::DevicesView view;
    view.sort = sort_ui::Choice{1, true};
    for (auto _ : state) {
        ++w.inventory.version;
        ui.frame([&] { view.ui(w, scanner); });
    }
}
BENCHMARK(BM_DeviceTableFrameChanged)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_MatrixFrame(benchmark::State& state)
{
    headless::Context ui(1400, 900);
    const auto devices = static_cast<std::size_t>(state.range(0));
    auto w = devices == 1 ? make(1, 0) : make(devices, 40);
    if (devices == 1) {
        std::string all;
        for (int p = 1; p <= 65535; ++p) all += (p > 1 ? "," : "") + std::to_string(p);
        w.inventory.devices[0].ports = all;
        w.inventory.devices[0].known_ports = all;
        w.inventory.devices[0].online = true;
    }
    std::vector<std::size_t> indices(w.inventory.devices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    bool offline = true;
    sort_ui::Sort sort;
    const std::string ports = "1-65535";
    for (auto _ : state) ui.frame([&] { ports_matrix::ui(w, indices, offline, ports, sort); });
}
BENCHMARK(BM_MatrixFrame)->Arg(500)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
