// Flow records per second through the collector's work per datagram: decode
// + add_flow into statistics whose flow table is full, for NetFlow v9 and
// IPFIX datagrams of 30 records (most records a new flow, so the table
// evicts). Goal: at least 1 million records per second per core.
//
// Beside it, in the same run, nfcapd reading the same datagrams: they are
// sent over loopback inside a private network namespace, and its records
// per CPU second are taken from the flows it counted and the CPU time it
// used (/proc/PID/stat), so its start-up and idle waiting do not count.
#include "platform/process.h"
#include "support/flow_build.h"
#include "support/netns.h"
#include "traffic/flow.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using namespace flowbuild;

constexpr int RECORDS = 30;
constexpr int DATAGRAMS = 512; // distinct datagrams, cycled

// Inside 10.0.0.0/8 towards the internet: every record is outbound. The
// ports walk so that most records open a new flow.
Bytes data_set(std::uint16_t id, int n)
{
    wire::Writer w;
    for (int i = 0; i < RECORDS; ++i) {
        std::uint32_t k = static_cast<std::uint32_t>(n * RECORDS + i);
        v4_record(w, v4(10, 1, static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)),
                  v4(93, 184, 216, static_cast<std::uint8_t>(k % 250)),
                  static_cast<std::uint16_t>(1024 + k % 60000), 443, 6, 1200 + k % 300, 2 + k % 5);
    }
    return set(id, w.data());
}

std::vector<Bytes> datagrams(bool ipfix_format)
{
    std::vector<Bytes> out;
    for (int n = 0; n < DATAGRAMS; ++n) {
        Bytes t = set(ipfix_format ? 2 : 0, tpl(256, v4_fields()));
        Bytes d = data_set(256, n);
        // Templates ride along every 20th datagram, as exporters refresh them.
        if (ipfix_format)
            out.push_back(n % 20 == 0 ? ipfix(1, {t, d}) : ipfix(1, {d}));
        else
            out.push_back(n % 20 == 0 ? v9(1, {t, d}) : v9(1, {d}));
    }
    return out;
}

traffic::stats::Stats full_stats()
{
    auto s = traffic::stats::Stats::for_lan(*traffic::stats::Lan::from_cidr("10.0.0.0/8"));
    traffic::flow::Record r;
    r.proto = traffic::parse::Proto(traffic::parse::Proto::Udp);
    r.bytes = 100;
    r.packets = 1;
    for (std::uint32_t i = 0; i < traffic::stats::MAX_FLOWS; ++i) {
        r.src = traffic::Ip::v4(v4(10, 200, 0, 0) + i);
        r.dst = traffic::Ip::v4(v4(8, 8, 8, 8));
        r.src_port = static_cast<std::uint16_t>(2000 + i);
        r.dst_port = 53;
        s.add_flow(r, 1700000000.0);
    }
    return s;
}

void decode_and_add(benchmark::State& state, bool ipfix_format)
{
    auto grams = datagrams(ipfix_format);
    auto stats = full_stats();
    traffic::flow::Decoder decoder;
    traffic::flow::Decoded out;
    traffic::Ip exporter = traffic::Ip::v4(v4(10, 0, 0, 1));
    // Learn the template once.
    (void)decoder.decode(exporter, grams[0], out);
    std::size_t i = 0;
    std::uint64_t records = 0;
    double now = 1700000100.0;
    for (auto _ : state) {
        const Bytes& g = grams[i++ % grams.size()];
        if (decoder.decode(exporter, g, out)) state.SkipWithError("decode failed");
        traffic::flow::feed(stats, out, now);
        records += out.records.size();
        now += 0.001;
    }
    if (stats.flows.size() != traffic::stats::MAX_FLOWS) state.SkipWithError("flow table not full");
    state.SetItemsProcessed(static_cast<std::int64_t>(records));
}

void BM_DecodeAddFlow_NetflowV9(benchmark::State& state)
{
    decode_and_add(state, false);
}
void BM_DecodeAddFlow_Ipfix(benchmark::State& state)
{
    decode_and_add(state, true);
}
BENCHMARK(BM_DecodeAddFlow_NetflowV9);
BENCHMARK(BM_DecodeAddFlow_Ipfix);

// Decode alone, for the share of the statistics in the figure above.
void BM_DecodeOnly_Ipfix(benchmark::State& state)
{
    auto grams = datagrams(true);
    traffic::flow::Decoder decoder;
    traffic::flow::Decoded out;
    traffic::Ip exporter = traffic::Ip::v4(v4(10, 0, 0, 1));
    (void)decoder.decode(exporter, grams[0], out);
    std::size_t i = 0;
    std::uint64_t records = 0;
    for (auto _ : state) {
        (void)decoder.decode(exporter, grams[i++ % grams.size()], out);
        records += out.records.size();
        benchmark::DoNotOptimize(out.records.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(records));
}
BENCHMARK(BM_DecodeOnly_Ipfix);

// CPU seconds (user + system) a process has used so far.
double cpu_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream f(s.substr(close + 2));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && f >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// nfcapd fed the same datagrams over loopback: records per CPU second.
void nfcapd_reading(benchmark::State& state, bool ipfix_format)
{
    if (!testnet::enter_private_netns()) {
        state.SkipWithError("needs root for a private network namespace");
        return;
    }
    auto grams = datagrams(ipfix_format);
    for (auto _ : state) {
        auto dir = std::filesystem::temp_directory_path() / ("bench_nfcapd_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::string log = (dir / "log").string();
        std::vector<std::string> argv = {
            "/usr/bin/nfcapd", "-w", dir.string(), "-p", "9995", "-t", "3600", "-B", "8000000"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ) != 0) {
            state.SkipWithError("nfcapd did not start");
            return;
        }
        posix_spawn_file_actions_destroy(&fa);
        // Until it listens.
        for (int i = 0; i < 200; ++i) {
            auto r = platform::run({"/usr/bin/ss", "-Huln", "sport = :9995"});
            if (r.output.find("9995") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        double cpu0 = cpu_seconds(pid);
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9995);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // 20 rounds of the 512 datagrams, paced so its socket buffer never overflows.
        for (int round = 0; round < 20; ++round) {
            for (const auto& g : grams)
                (void)::sendto(fd, g.data(), g.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                               sizeof to);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fd);
        // Until its CPU time stops growing: it has read everything.
        double cpu = cpu_seconds(pid), before = -1;
        while (cpu != before) {
            before = cpu;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cpu = cpu_seconds(pid);
        }
        ::kill(pid, SIGTERM);
        int st = 0;
        ::waitpid(pid, &st, 0);
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        auto at = text.rfind("Flows: ");
        std::uint64_t flows = at == std::string::npos ? 0 : std::stoull(text.substr(at + 7));
        std::filesystem::remove_all(dir);
        if (flows == 0 || cpu - cpu0 <= 0) {
            state.SkipWithError("nfcapd counted nothing");
            return;
        }
        state.SetIterationTime(cpu - cpu0);
        state.SetItemsProcessed(static_cast<std::int64_t>(flows));
        state.counters["flows"] = static_cast<double>(flows);
    }
}

void BM_Nfcapd_NetflowV9(benchmark::State& state)
{
    nfcapd_reading(state, false);
}
void BM_Nfcapd_Ipfix(benchmark::State& state)
{
    nfcapd_reading(state, true);
}
BENCHMARK(BM_Nfcapd_NetflowV9)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nfcapd_Ipfix)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
