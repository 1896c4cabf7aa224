// Vendor registry: lookups per second and the cost of the first use.
// Peers in the same run: a bare hash-map find on a number (what a lookup costs
// beyond reading the MAC text) and one memchr pass over the registry text (what
// building the map costs beyond scanning it).
#include "scanner/vendor.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

std::vector<std::string> sample_macs(std::size_t n)
{
    std::mt19937 rng(7);
    std::vector<std::string> macs;
    static const char* forms[] = {"%02X:%02X:%02X:%02X:%02X:%02X", "%02x-%02x-%02x-%02x-%02x-%02x",
                                  "%02x%02x.%02x%02x.%02x%02x"};
    for (std::size_t i = 0; i < n; ++i) {
        char buf[32];
        unsigned b[6];
        for (auto& x : b) x = rng() & 0xFF;
        std::snprintf(buf, sizeof buf, forms[i % 3], b[0], b[1], b[2], b[3], b[4], b[5]);
        macs.emplace_back(buf);
    }
    return macs;
}

void BM_Lookup(benchmark::State& state)
{
    auto macs = sample_macs(4096);
    (void)vendor::lookup("00:00:00:00:00:00"); // the map is built outside the timing
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vendor::lookup(macs[i++ & 4095]));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Lookup);

void BM_PeerMapFind(benchmark::State& state)
{
    std::unordered_map<std::uint32_t, std::string_view> m;
    std::string_view text = vendor::registry_text();
    m.reserve(text.size() / 28);
    for (std::uint32_t k = 0; k < 32000; ++k) m.emplace(k * 523u, text.substr(0, 20));
    std::mt19937 rng(7);
    std::vector<std::uint32_t> keys(4096);
    for (auto& k : keys) k = rng() & 0xFFFFFF;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.find(keys[i++ & 4095]));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PeerMapFind);

void BM_FirstUseBuild(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(vendor::build_fresh());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * vendor::registry_text().size()));
}
BENCHMARK(BM_FirstUseBuild)->Unit(benchmark::kMillisecond);

void BM_PeerScanText(benchmark::State& state)
{
    std::string_view text = vendor::registry_text();
    for (auto _ : state) {
        std::size_t lines = 0;
        const char* p = text.data();
        const char* end = p + text.size();
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
            ++lines;
            ++p;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PeerScanText)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
