// Capture under load: a recorded mix of frames is replayed with tcpreplay into
// one end of a veth pair (in a private network namespace, root needed) while
// the other end is captured, either by our capture path (the ring read, a copy
// of each frame into a batch and Stats::add under a lock, as the monitor's
// capture thread does) or by tcpdump writing to /dev/null with a kernel buffer
// of the same size as our ring (4 MiB). Each run gives the replay's real rate,
// the frames the capture got and the frames the kernel dropped because the
// consumer fell behind (PACKET_STATISTICS; tcpdump's "dropped by kernel").
//
// Arguments: consumer (0 ours with the statistics, 1 tcpdump, 2 our ring
// read alone, which is what tcpdump's work compares with), the replay rate in packets per
// second (0: --topspeed) and the number of tcpreplay processes sending at once
// (one alone cannot outrun either consumer).
#include "platform/process.h"
#include "support/frames.h"
#include "support/netns.h"
#include "traffic/bpf.h"
#include "traffic/report.h"
#include "traffic/stats.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

const std::string SEND_IF = "cpa0";
const std::string CAPTURE_IF = "cpb0";
constexpr int FRAMES = 100000;

std::string pcap_path()
{
    return "/tmp/ombrix-capture-bench-" + std::to_string(getpid()) + ".pcap";
}

// Half minimum-size UDP frames, a quarter 590-byte and a quarter full-size TCP
// frames, a new flow key on nearly every frame.
bool prepare()
{
    if (!testnet::enter_private_netns()) return false;
    auto ip = [](std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/sbin/ip");
        return platform::run(args).exit_code == 0;
    };
    if (!ip({"link", "add", SEND_IF, "type", "veth", "peer", "name", CAPTURE_IF})) return false;
    if (!ip({"link", "set", SEND_IF, "up"}) || !ip({"link", "set", CAPTURE_IF, "up"})) return false;
    frames::Pcap pcap;
    for (int i = 0; i < FRAMES; ++i) {
        const auto src = frames::v4("10.60.0.2") + static_cast<std::uint32_t>(i % 200);
        const auto dst = frames::v4("93.184.0.0") + static_cast<std::uint32_t>(i * 7919 % 65536);
        const auto port = static_cast<std::uint16_t>(1024 + i % 60000);
        frames::Bytes frame;
        switch (i % 4) {
        case 0:
        case 1:
            frame = frames::ether(frames::ipv4(src, dst, 17, frames::udp(port, 53, frames::Bytes(18, 1))),
                                  frames::EthOpts{}.padded(60));
            break;
        case 2:
            frame = frames::ether(frames::ipv4(dst, src, 6, frames::tcp(443, port, frames::Bytes(536, 2))));
            break;
        default:
            frame = frames::ether(frames::ipv4(dst, src, 6, frames::tcp(443, port, frames::Bytes(1460, 3))));
        }
        pcap.add(1700000000.0 + i * 1e-5, frame);
    }
    return pcap.save(pcap_path());
}

struct Replay {
    double pps = 0;
    std::uint64_t sent = 0;
};

Replay replay_one(std::int64_t rate)
{
    std::vector<std::string> argv{"/usr/bin/tcpreplay", "-q", "--preload-pcap", "-i", SEND_IF};
    if (rate == 0)
        argv.push_back("--topspeed");
    else
        argv.push_back("--pps=" + std::to_string(rate));
    argv.push_back(pcap_path());
    auto r = platform::run(argv, {.deadline = std::chrono::milliseconds(120000), .capture_stderr = true});
    Replay out;
    std::smatch m;
    if (std::regex_search(r.output, m, std::regex(R"(Actual: (\d+) packets)"))) out.sent = std::stoull(m[1]);
    if (std::regex_search(r.output, m, std::regex(R"(Rated: [\d.]+ Bps, [\d.]+ Mbps, ([\d.]+) pps)")))
        out.pps = std::stod(m[1]);
    return out;
}

// `senders` replays at once (each of the whole file) when one tcpreplay
// cannot outrun the consumer; the rate is all frames sent over the wall time.
int SENDERS = 1;

Replay replay(std::int64_t rate)
{
    if (SENDERS == 1) return replay_one(rate);
    std::vector<Replay> each(static_cast<std::size_t>(SENDERS));
    std::vector<std::thread> threads;
    for (auto& r : each) threads.emplace_back([&r, rate] { r = replay_one(rate); });
    for (auto& t : threads) t.join();
    // The replays run side by side: their rates add up.
    Replay out;
    for (const auto& r : each) {
        out.sent += r.sent;
        out.pps += r.pps;
    }
    return out;
}

struct Result {
    std::uint64_t captured = 0;
    std::uint64_t dropped = 0;
};

// Our path: the ring read on one thread; with `account`, each read's frames
// are copied into one flat batch and added to the statistics under their lock,
// as the monitor's capture thread does.
Result ours(std::int64_t rate, Replay& sent, bool account)
{
    auto opened = traffic::bpf::Bpf::open_with(CAPTURE_IF, false);
    auto* bpf = std::get_if<traffic::bpf::Bpf>(&opened);
    if (!bpf) return {};
    std::mutex stats_mu;
    traffic::stats::Stats stats(traffic::local_addrs());
    std::atomic<bool> replaying{true};
    std::atomic<std::uint64_t> captured{0};
    std::thread reader([&] {
        struct Meta {
            std::size_t at, size;
            std::uint32_t wire;
            double ts;
        };
        std::vector<std::uint8_t> bytes;
        std::vector<Meta> batch;
        int idle = 0;
        while (idle < 3) {
            std::uint64_t n = 0;
            bpf->read([&](std::span<const std::uint8_t> f, std::uint32_t w, double ts) {
                ++n;
                if (!account) return;
                batch.push_back({bytes.size(), f.size(), w, ts});
                bytes.insert(bytes.end(), f.begin(), f.end());
            });
            if (n == 0) {
                if (!replaying.load()) ++idle;
                continue;
            }
            idle = 0;
            captured += n;
            if (!account) continue;
            std::lock_guard lock(stats_mu);
            for (const auto& m : batch)
                stats.add(bpf->dlt, std::span<const std::uint8_t>(bytes).subspan(m.at, m.size), m.wire, m.ts);
            batch.clear();
            bytes.clear();
        }
    });
    sent = replay(rate);
    replaying = false;
    reader.join();
    return {captured.load(), bpf->dropped()};
}

// tcpdump into /dev/null with a 4 MiB kernel buffer; its closing lines give
// the counts.
Result tcpdump(std::int64_t rate, Replay& sent)
{
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> args{"/usr/bin/tcpdump", "-n", "-i", CAPTURE_IF, "-B", "4096", "-w",
                                  "/dev/null"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(err[1]);
    if (rc != 0) {
        close(err[0]);
        return {};
    }
    std::string text;
    auto read_some = [&](int ms) {
        pollfd p{err[0], POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buf[4096];
        auto n = read(err[0], buf, sizeof buf);
        if (n <= 0) return false;
        text.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    for (int i = 0; i < 100 && text.find("listening on") == std::string::npos; ++i) read_some(100);
    sent = replay(rate);
    // Let tcpdump drain what the kernel still holds, then ask for its counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, SIGINT);
    while (read_some(2000)) {}
    int status = 0;
    waitpid(pid, &status, 0);
    close(err[0]);
    Result out;
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"((\d+) packets captured)"))) out.captured = std::stoull(m[1]);
    if (std::regex_search(text, m, std::regex(R"((\d+) packets dropped by kernel)")))
        out.dropped = std::stoull(m[1]);
    return out;
}

void BM_CaptureReplay(benchmark::State& state)
{
    const auto consumer = state.range(0);
    const std::int64_t rate = state.range(1);
    SENDERS = static_cast<int>(state.range(2));
    Replay sent;
    Result got;
    for (auto _ : state) got = consumer == 1 ? tcpdump(rate, sent) : ours(rate, sent, consumer == 0);
    state.SetLabel(consumer == 1 ? "tcpdump" : consumer == 0 ? "ours (ring + stats)" : "ours (ring only)");
    state.counters["replay_pps"] = sent.pps;
    state.counters["sent"] = static_cast<double>(sent.sent);
    state.counters["captured"] = static_cast<double>(got.captured);
    state.counters["kernel_drops"] = static_cast<double>(got.dropped);
    state.counters["drop_pct"] =
        sent.sent ? 100.0 * static_cast<double>(got.dropped) / static_cast<double>(sent.sent) : 0;
}
BENCHMARK(BM_CaptureReplay)
    ->ArgsProduct({{0, 1, 2}, {100000, 0}, {1}})
    ->ArgsProduct({{0, 1, 2}, {0}, {2, 4, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!prepare()) {
        std::fprintf(stderr, "capture bench: needs root (namespace, veth pair) and tcpreplay\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    std::remove(pcap_path().c_str());
    return 0;
}
