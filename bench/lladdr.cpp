// The link-layer tables over a neighbour cache of 1,000 complete entries, made
// in a private network namespace (root needed): the scanner's MAC probe reads
// the ARP table once per host from every sweep worker.
#include "scanner/lladdr.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/netns.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

constexpr int kNeighbours = 1000;

bool make_neighbours()
{
    if (!testnet::enter_private_netns()) return false;
    auto ip = [](std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/sbin/ip");
        return platform::run(args).exit_code == 0;
    };
    if (!ip({"link", "add", "nb0", "type", "veth", "peer", "name", "nb1"})) return false;
    if (!ip({"addr", "add", "10.88.0.1/16", "dev", "nb0"}) || !ip({"link", "set", "nb0", "up"})) return false;
    std::string batch;
    char line[128];
    for (int i = 0; i < kNeighbours; ++i) {
        const int host = i + 2;
        std::snprintf(line, sizeof line,
                      "neigh add 10.88.%d.%d lladdr 02:00:00:00:%02x:%02x nud permanent dev nb0\n",
                      host / 256, host % 256, host / 256, host % 256);
        batch += line;
    }
    char path[] = "/tmp/ombrix-neigh-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    bool wrote = write(fd, batch.data(), batch.size()) == static_cast<ssize_t>(batch.size());
    close(fd);
    bool ok = wrote && ip({"-batch", path});
    unlink(path);
    return ok && lladdr::arp_table().size() == kNeighbours;
}

void BM_ArpTable(benchmark::State& state)
{
    for (auto _ : state) {
        auto t = lladdr::arp_table();
        benchmark::DoNotOptimize(t.data());
    }
    state.counters["entries"] = static_cast<double>(lladdr::arp_table().size());
}
BENCHMARK(BM_ArpTable);

// The same table parsed from text already in memory: the share of reading /proc.
void BM_ParseProcArp(benchmark::State& state)
{
    const auto text = platform::read_file("/proc/net/arp").value_or("");
    for (auto _ : state) {
        auto t = platform::parse_proc_arp(text);
        benchmark::DoNotOptimize(t.data());
    }
}
BENCHMARK(BM_ParseProcArp);

void BM_Interfaces(benchmark::State& state)
{
    for (auto _ : state) {
        auto t = lladdr::interfaces();
        benchmark::DoNotOptimize(t.data());
    }
}
BENCHMARK(BM_Interfaces);

void BM_ArpTableThreads(benchmark::State& state)
{
    for (auto _ : state) {
        auto t = lladdr::arp_table();
        benchmark::DoNotOptimize(t.data());
    }
}
BENCHMARK(BM_ArpTableThreads)->Threads(8)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!make_neighbours()) {
        std::fprintf(stderr,
                     "could not build 1,000 neighbour entries in a private namespace (root needed)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
