// Messages per second to a local mosquitto: a batch of 1,000 event messages on
// one connection at QoS 1 (each PUBLISH waits for its PUBACK), beside
// mosquitto_pub publishing the same 1,000 payloads at QoS 1 from standard input
// (-l) in the same run. The broker is started here on 127.0.0.1 inside a
// private network namespace when one can be made.
#include "inventory/mqtt.h"
#include "base/i18n.h"
#include "inventory/watch.h"
#include "support/netns.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int BATCH = 1000;

pid_t spawn(const std::vector<std::string>& argv, const std::string& stdin_path = "/dev/null")
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int reap(pid_t pid)
{
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool port_open(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

std::uint16_t free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// One broker for the whole program; stopped at exit.
struct Setup {
    std::uint16_t port = 0;
    pid_t broker = -1;
    fs::path dir;
    std::vector<mqtt::Message> batch;
    std::string lines_file;

    Setup()
    {
        testnet::enter_private_netns(); // else the host's loopback
        dir = fs::temp_directory_path() / ("ombrix-mqtt-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        port = free_port();
        std::ofstream(dir / "mosquitto.conf") << "listener " << port << " 127.0.0.1\nallow_anonymous true\n"
                                              << "persistence false\nmax_queued_messages 0\n";
        broker = spawn({"/usr/sbin/mosquitto", "-c", (dir / "mosquitto.conf").string()});
        for (int i = 0; i < 250 && !port_open(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));

        // 1,000 event messages as the watcher makes them after a sweep.
        i18n::LANG = i18n::Lang::En;
        watch::Watcher w;
        w.hooks.local_ip = [] { return 0x7F000001u; };
        for (int i = 0; i < BATCH; ++i) {
            watch::Device d;
            char mac[32];
            std::snprintf(mac, sizeof mac, "AA:BB:CC:00:%02X:%02X", (i >> 8) & 255, i & 255);
            d.key = mac;
            d.mac = d.key;
            d.ip = 0x0A000000u + static_cast<std::uint32_t>(i);
            d.hostname = "host-" + std::to_string(i) + ".local";
            d.vendor = "Apple, Inc.";
            d.online = true;
            w.inventory.devices.push_back(d);
        }
        std::ofstream lines(dir / "lines.txt");
        for (int i = 0; i < BATCH; ++i) {
            const auto& d = w.inventory.devices[static_cast<std::size_t>(i)];
            watch::Event e{1714572180, d.key, watch::EventKind::New, "", "10.0.0." + std::to_string(i % 256)};
            batch.push_back(w.event_message(e));
            lines << batch.back().payload << "\n";
        }
        lines_file = (dir / "lines.txt").string();
    }
    ~Setup()
    {
        if (broker > 0) {
            ::kill(broker, SIGTERM);
            reap(broker);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    mqtt::Config config() const
    {
        mqtt::Config c;
        c.host = "127.0.0.1";
        c.port = port;
        return c;
    }

    // Our client: one connection, 1,000 PUBLISH/PUBACK exchanges. Seconds.
    double ours() const
    {
        auto t0 = Clock::now();
        auto r = mqtt::send(config(), "", "Q7-Ombrix-bench", batch);
        if (!r.sent || *r.sent != batch.size()) return -1;
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }

    // mosquitto_pub -q 1 -l with the same payloads on standard input. Seconds.
    double theirs() const
    {
        auto t0 = Clock::now();
        pid_t pid = spawn({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-q", "1",
                           "-i", "bench-pub", "-t", batch.front().topic, "-l"},
                          lines_file);
        if (pid < 0 || reap(pid) != 0) return -1;
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void BM_send_1000_events(benchmark::State& state)
{
    auto& s = setup();
    for (auto _ : state) {
        double secs = s.ours();
        if (secs < 0) {
            state.SkipWithError("send failed");
            return;
        }
        state.SetIterationTime(secs);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_send_1000_events)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_mosquitto_pub_1000_lines(benchmark::State& state)
{
    auto& s = setup();
    for (auto _ : state) {
        double secs = s.theirs();
        if (secs < 0) {
            state.SkipWithError("mosquitto_pub failed");
            return;
        }
        state.SetIterationTime(secs);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_mosquitto_pub_1000_lines)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Both in turn within each iteration, so they see the same machine load; the
// counter "ratio" is our messages per second over mosquitto_pub's.
void BM_ratio_ours_to_mosquitto_pub(benchmark::State& state)
{
    auto& s = setup();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double a = s.ours();
        double b = s.theirs();
        if (a < 0 || b < 0) {
            state.SkipWithError("a publish failed");
            return;
        }
        ours += a;
        theirs += b;
        state.SetIterationTime(a + b);
    }
    const double n = static_cast<double>(state.iterations()) * BATCH;
    state.counters["ours_msg_per_s"] = n / ours;
    state.counters["mosquitto_pub_msg_per_s"] = n / theirs;
    state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_ratio_ours_to_mosquitto_pub)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
