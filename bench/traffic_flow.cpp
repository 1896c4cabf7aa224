// Flow records per second through the collector's work per datagram: decode
// + add_flow into statistics whose flow table is full, for NetFlow v9 and
// IPFIX datagrams of 30 records (most records a new flow, so the table
// evicts). Goal: at least 1 million records per second per core.
//
// Then the running collector beside nfcapd, live (see its section below).
#include "platform/process.h"
#include "support/flow_build.h"
#include "support/netns.h"
#include "traffic/flow.h"
#include "traffic/monitor.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <pthread.h>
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

// [SECTION] The running collector beside nfcapd
//
// softflowd's export of the recorded mixed capture (bench/record_traffic.sh),
// once per format, is replayed over loopback in a private network namespace
// at a fixed rate, each datagram to our collector thread and to nfcapd in
// turn, ours at its own receive buffer and nfcapd at -B 4000000. Per side:
// records counted per CPU second (our collector thread's own CPU clock;
// every thread of nfcapd from /proc/PID/task/*/schedstat, in nanoseconds,
// over seconds of work) and the share of datagrams the kernel dropped at the
// socket. The formats are run
// interleaved, round after round; each round is printed (with the load at
// its start), and each benchmark reports its format's medians and the median
// of the per-round ratios over the rounds in which neither socket dropped a
// datagram (rounds_left_out counts the others), and the median drop shares.

constexpr int RATE = 35000;     // datagrams per second to each side
constexpr double SECONDS = 4.0; // of replay per round
constexpr int ROUNDS = 5;       // interleaved rounds of v5, v9 and IPFIX
constexpr std::uint16_t OUR_PORT = 2055;
constexpr std::uint16_t NFCAPD_PORT = 9995;
// nfcapd's -B: the receive buffer it is commonly run with.
constexpr std::size_t NFCAPD_BUFFER = 4'000'000;

// The recorded capture, recorded into the build folder first when missing.
std::string mixed_capture()
{
    std::string pcap = std::string(OMBRIX_BENCH_CACHE) + "/traffic_mix.pcap";
    if (!std::filesystem::exists(pcap)) {
        platform::RunOptions opts;
        opts.deadline = std::chrono::minutes(5);
        auto r = platform::run(
            {"/usr/bin/bash", std::string(OMBRIX_BENCH_SOURCE) + "/record_traffic.sh", pcap}, opts);
        std::fprintf(stderr, "%s", r.output.c_str());
    }
    return pcap;
}

// softflowd's export of the capture in one format (5, 9, 10), as it sent it;
// empty when softflowd fails or a datagram was lost on the way.
std::vector<Bytes> softflowd_export(int version)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int big = 256 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    // softflowd keeps only 16 bytes of a file name (and waits for ever on a
    // longer control socket path): short names.
    const std::string pcap = "/tmp/sb" + std::to_string(::getpid() % 100000);
    std::filesystem::copy_file(mixed_capture(), pcap, std::filesystem::copy_options::overwrite_existing);
    platform::RunOptions opts;
    opts.deadline = std::chrono::minutes(2);
    auto r = platform::run({"/usr/sbin/softflowd", "-d", "-r", pcap, "-n",
                            "127.0.0.1:" + std::to_string(ntohs(at.sin_port)), "-v", std::to_string(version),
                            "-m", "1000000", "-p", pcap + ".p"},
                           opts);
    if (r.exit_code != 0) std::fprintf(stderr, "softflowd: %s\n", r.output.c_str());
    for (const char* end : {"", ".p", ".c"}) std::filesystem::remove(pcap + end);
    std::vector<Bytes> out;
    std::vector<std::uint8_t> buf(65535);
    for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT)) >= 0;)
        out.emplace_back(buf.begin(), buf.begin() + n);
    ::close(fd);
    auto sent = r.output.find(" packets (0 failures)");
    if (r.exit_code != 0 || sent == std::string::npos) return {};
    auto from = r.output.rfind(' ', r.output.rfind(" in ", sent) + 3);
    if (std::stoull(r.output.substr(from + 1)) != out.size()) return {};
    return out;
}

// The collector thread's work without its sockets: softflowd's export of the
// recorded capture in one format, cycled through take() and settle() as the
// thread does (batches of 32 datagrams, about what a millisecond brings at
// the live rate below) into network-mode statistics. The figure the live
// comparison below moves with, steady enough to compare two builds.
void decode_and_add_recorded(benchmark::State& state, int version)
{
    static std::map<int, std::vector<Bytes>> exports;
    if (!exports.count(version)) exports[version] = softflowd_export(version);
    const auto& grams = exports[version];
    if (grams.empty()) {
        state.SkipWithError("softflowd gave no export");
        return;
    }
    auto stats = traffic::stats::Stats::for_lan(*traffic::stats::Lan::from_cidr("10.98.0.0/24"));
    std::uint64_t records = 0;
    traffic::flow::Run run;
    run.running = std::make_shared<std::atomic<bool>>(true);
    run.feed = [&](const traffic::flow::Decoded& d, double now) {
        traffic::flow::feed(stats, d, now);
        records += d.records.size();
    };
    run.status = [](std::string) {};
    const traffic::Ip exporter = traffic::Ip::v4(v4(127, 0, 0, 1));
    const std::vector<traffic::Ip> allow = {exporter};
    traffic::flow::Intake in;
    std::size_t i = 0;
    for (auto _ : state) {
        traffic::flow::take(exporter, grams[i++ % grams.size()], allow, in);
        if (i % 32 == 0) traffic::flow::settle(in, run);
    }
    traffic::flow::settle(in, run);
    state.SetItemsProcessed(static_cast<std::int64_t>(records));
    state.counters["flows"] = static_cast<double>(stats.flows.size());
}
BENCHMARK_CAPTURE(decode_and_add_recorded, NetflowV5, 5)->MinTime(2.0);
BENCHMARK_CAPTURE(decode_and_add_recorded, NetflowV9, 9)->MinTime(2.0);
BENCHMARK_CAPTURE(decode_and_add_recorded, Ipfix, 10)->MinTime(2.0);

// One UDP socket of this namespace by its local port (/proc/net/udp and udp6).
struct SocketLine {
    bool found = false;
    std::uint64_t queued = 0; // bytes waiting
    std::uint64_t drops = 0;
};
SocketLine socket_line(std::uint16_t port)
{
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port);
    for (const char* file : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, st, queues;
            f >> slot >> local >> remote >> st >> queues;
            if (local.size() < 5 || local.substr(local.size() - 5) != want) continue;
            SocketLine s;
            s.found = true;
            s.queued = std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
            std::string field, last;
            while (f >> field) last = field;
            s.drops = std::stoull(last);
            return s;
        }
    }
    return {};
}

// Nanoseconds on a processor of every thread of a process.
double process_cpu(pid_t pid)
{
    double ns = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double run = 0;
        if (in >> run) ns += run;
    }
    return ns / 1e9;
}

double thread_cpu(std::thread& t)
{
    clockid_t id;
    if (::pthread_getcpuclockid(t.native_handle(), &id) != 0) return 0;
    timespec ts{};
    ::clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

template <typename F> bool wait_until(F done, std::chrono::seconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct Side {
    double records = 0, cpu = 0, sent = 0, drops = 0;
    double per_cpu() const { return cpu > 0 ? records / cpu : 0; }
    double drop_share() const { return sent > 0 ? drops / sent : 0; }
};
struct Round {
    Side ours, nfcapd;
    double load = 0; // the 1-minute load average at the round's start
    // nfcapd's records stand for ours only when neither socket dropped one.
    bool clean() const { return ours.drops == 0 && nfcapd.drops == 0; }
};

double load_average()
{
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// nfcapd on NFCAPD_PORT writing into `dir`, its output into `log`.
pid_t start_nfcapd(const std::filesystem::path& dir, const std::string& log, std::size_t buffer)
{
    std::vector<std::string> argv = {"/usr/bin/nfcapd",           "-w", dir.string(), "-p",
                                     std::to_string(NFCAPD_PORT), "-t", "3600"};
    if (buffer > 0) argv.insert(argv.end(), {"-B", std::to_string(buffer)});
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// One round: the export replayed for SECONDS at RATE to both sides at once.
std::optional<Round> live_round(const std::vector<Bytes>& grams, std::string& error)
{
    auto dir = std::filesystem::temp_directory_path() / ("bench_nfcapd_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string log = (dir / "log").string();
    pid_t pid = start_nfcapd(dir, log, NFCAPD_BUFFER);
    if (pid < 0) {
        error = "nfcapd did not start";
        return std::nullopt;
    }
    auto stop_nfcapd = [&] {
        ::kill(pid, SIGTERM);
        int st = 0;
        ::waitpid(pid, &st, 0);
    };
    if (!wait_until([] { return socket_line(NFCAPD_PORT).found; }, std::chrono::seconds(10))) {
        stop_nfcapd();
        error = "nfcapd does not listen";
        return std::nullopt;
    }

    // Our collector thread as the monitor runs it: the statistics record with
    // its reader hand-over, the shared status line.
    auto bound = traffic::flow::bind_ports(OUR_PORT, 0);
    if (auto* e = std::get_if<std::string>(&bound)) {
        stop_nfcapd();
        error = *e;
        return std::nullopt;
    }
    auto record = std::make_shared<traffic::StatsRecord>();
    record->stats = traffic::stats::Stats::for_lan(*traffic::stats::Lan::from_cidr("10.98.0.0/24"));
    auto line = std::make_shared<traffic::SharedLine>();
    auto records = std::make_shared<std::atomic<std::uint64_t>>(0);
    traffic::flow::Run run;
    run.running = std::make_shared<std::atomic<bool>>(true);
    run.feed = [record, records, flag = run.running](const traffic::flow::Decoded& d, double now) {
        traffic::let_readers_in(*record);
        std::lock_guard lock(record->mutex);
        if (flag->load()) traffic::flow::feed(record->stats, d, now);
        records->fetch_add(d.records.size(), std::memory_order_relaxed);
    };
    run.status = [line](std::string text) { line->set(std::move(text)); };
    std::vector<traffic::Ip> allow = {traffic::Ip::v4(v4(127, 0, 0, 1))};
    std::thread collector(traffic::flow::collect,
                          std::move(std::get<std::vector<platform::UdpSocket>>(bound)[0]), allow, run);

    const double load = load_average();
    const SocketLine ours0 = socket_line(OUR_PORT), nf0 = socket_line(NFCAPD_PORT);
    const double our_cpu0 = thread_cpu(collector), nf_cpu0 = process_cpu(pid);

    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int big = 64 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
    sockaddr_in to[2]{};
    for (int k = 0; k < 2; ++k) {
        to[k].sin_family = AF_INET;
        to[k].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to[k].sin_port = htons(k == 0 ? OUR_PORT : NFCAPD_PORT);
    }
    // Paced in steps of a millisecond; the two sides take turns going first.
    const auto total = static_cast<std::size_t>(RATE * SECONDS);
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    while (sent < total) {
        auto due = static_cast<std::size_t>(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * RATE);
        for (; sent < std::min(due, total); ++sent) {
            const Bytes& g = grams[sent % grams.size()];
            for (int k = 0; k < 2; ++k) {
                const auto& dst = to[(sent + k) % 2];
                (void)::sendto(fd, g.data(), g.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&dst),
                               sizeof dst);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ::close(fd);

    // Until both have read everything and nfcapd's processor time stands still.
    wait_until([] { return socket_line(OUR_PORT).queued == 0 && socket_line(NFCAPD_PORT).queued == 0; },
               std::chrono::seconds(30));
    double nf_cpu = process_cpu(pid), before = -1;
    while (nf_cpu != before) {
        before = nf_cpu;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        nf_cpu = process_cpu(pid);
    }
    const double our_cpu = thread_cpu(collector);
    const SocketLine ours1 = socket_line(OUR_PORT), nf1 = socket_line(NFCAPD_PORT);
    run.running->store(false);
    collector.join();
    stop_nfcapd();
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove_all(dir);
    auto at = text.rfind("Flows: ");
    if (at == std::string::npos) {
        error = "nfcapd counted nothing: " + text;
        return std::nullopt;
    }
    Round r;
    r.ours = {static_cast<double>(records->load()), our_cpu - our_cpu0, static_cast<double>(total),
              static_cast<double>(ours1.drops - ours0.drops)};
    r.nfcapd = {static_cast<double>(std::stoull(text.substr(at + 7))), nf_cpu - nf_cpu0,
                static_cast<double>(total), static_cast<double>(nf1.drops - nf0.drops)};
    r.load = load;
    return r;
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Rounds {
    std::string error;
    std::map<int, std::vector<Round>> by_version;
};

// Every round of every format, interleaved; run once for all three benchmarks.
const Rounds& all_rounds()
{
    static const Rounds rounds = [] {
        Rounds r;
        if (!testnet::enter_private_netns()) {
            r.error = "needs root for a private network namespace";
            return r;
        }
        std::map<int, std::vector<Bytes>> exports;
        for (int v : {5, 9, 10}) {
            exports[v] = softflowd_export(v);
            if (exports[v].empty()) {
                r.error = "softflowd gave no export (version " + std::to_string(v) + ")";
                return r;
            }
        }
        for (int round = 0; round < ROUNDS; ++round)
            for (int v : {5, 9, 10}) {
                auto got = live_round(exports[v], r.error);
                if (!got) return r;
                std::fprintf(stderr,
                             "round %d format %d: load %.2f, drops ours %.0f nfcapd %.0f of %.0f, "
                             "records per CPU-second ours %.0f nfcapd %.0f, ratio %.3f\n",
                             round + 1, v, got->load, got->ours.drops, got->nfcapd.drops, got->ours.sent,
                             got->ours.per_cpu(), got->nfcapd.per_cpu(),
                             got->nfcapd.per_cpu() > 0 ? got->ours.per_cpu() / got->nfcapd.per_cpu() : 0);
                r.by_version[v].push_back(*got);
            }
        return r;
    }();
    return rounds;
}

void beside_nfcapd(benchmark::State& state, int version)
{
    for (auto _ : state) {
        const Rounds& r = all_rounds();
        if (!r.error.empty()) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        const auto& rounds = r.by_version.at(version);
        // Records per CPU-second over the rounds without drops only; the drop
        // shares over every round.
        std::vector<double> ours, nf, ratio, our_drops, nf_drops;
        for (const auto& x : rounds) {
            our_drops.push_back(100 * x.ours.drop_share());
            nf_drops.push_back(100 * x.nfcapd.drop_share());
            if (!x.clean()) continue;
            ours.push_back(x.ours.per_cpu());
            nf.push_back(x.nfcapd.per_cpu());
            ratio.push_back(x.nfcapd.per_cpu() > 0 ? x.ours.per_cpu() / x.nfcapd.per_cpu() : 0);
        }
        state.SetIterationTime(median(ours) > 0 ? 1.0 / median(ours) : 0);
        state.counters["ours_rec_per_cpu_s"] = median(ours);
        state.counters["nfcapd_rec_per_cpu_s"] = median(nf);
        state.counters["ratio"] = median(ratio);
        state.counters["ours_drop_pct"] = median(our_drops);
        state.counters["nfcapd_drop_pct"] = median(nf_drops);
        state.counters["rounds_left_out"] = static_cast<double>(rounds.size() - ours.size());
    }
}

void BM_BesideNfcapd_NetflowV5(benchmark::State& state)
{
    beside_nfcapd(state, 5);
}
void BM_BesideNfcapd_NetflowV9(benchmark::State& state)
{
    beside_nfcapd(state, 9);
}
void BM_BesideNfcapd_Ipfix(benchmark::State& state)
{
    beside_nfcapd(state, 10);
}
BENCHMARK(BM_BesideNfcapd_NetflowV5)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BesideNfcapd_NetflowV9)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BesideNfcapd_Ipfix)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
