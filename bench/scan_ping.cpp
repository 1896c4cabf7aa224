// The ping probe's socket layout, measured: 256 threads (the most sweep
// workers) ping loopback addresses of a private network namespace, each
// 127.0.0.x answering at once, so the figures are the probe's own cost.
//
//   per thread, datagram what scan::ping does: each thread keeps one ICMP
//                        datagram socket for its calls (sequence numbers run
//                        on); the kernel hands each socket only the replies
//                        to its identifier
//   per call, datagram   every call opens its own datagram socket (ping_via)
//   per call, raw        the fallback with CAP_NET_RAW: every raw socket would
//                        see every reply of the host; a socket filter lets
//                        only its own identifier through
//   shared, datagram     one socket for all threads and a receiver thread
//                        that hands each reply to the waiting caller
//   program              the ping program per try (the last fallback)
#include "support/netns.h"

#include "platform/icmp.h"
#include "scanner/scan_ping.h"

#include <benchmark/benchmark.h>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int THREADS = 256;

scan::Ipv4 loopback(int i)
{
    return 0x7F000001u + static_cast<scan::Ipv4>(i % 250);
}

double cpu_seconds()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// One datagram socket for every caller; a receiver thread matches replies by
// sequence number (unique among the calls in flight) and address.
class SharedPinger {
public:
    SharedPinger() : sock_(platform::IcmpSocket::open(platform::IcmpKind::Datagram))
    {
        if (sock_) receiver_ = std::thread([this] { receive(); });
    }
    ~SharedPinger()
    {
        stop_ = true;
        if (receiver_.joinable()) receiver_.join();
    }
    bool ok() const { return sock_.has_value(); }

    bool ping(scan::Ipv4 ip, std::chrono::milliseconds wait)
    {
        Waiter w{ip, false, {}};
        std::uint16_t seq;
        {
            std::lock_guard lock(mu_);
            do seq = next_++;
            while (waiting_.count(seq));
            waiting_[seq] = &w;
        }
        const std::uint8_t payload[16] = {};
        bool sent;
        {
            std::lock_guard lock(send_mu_);
            sent = sock_->send(ip, scan::echo_request(0, seq, payload)).has_value();
        }
        std::unique_lock lock(mu_);
        if (sent) w.cv.wait_for(lock, wait, [&] { return w.answered; });
        waiting_.erase(seq);
        return w.answered;
    }

private:
    struct Waiter {
        scan::Ipv4 ip;
        bool answered = false;
        std::condition_variable cv; // this caller's own, so a reply wakes one thread
    };
    void receive()
    {
        while (!stop_) {
            auto got = sock_->receive(Clock::now() + std::chrono::milliseconds(100));
            if (!got) continue;
            auto r = scan::parse_echo_reply(got->bytes, false);
            if (!r || r->id != sock_->kernel_identifier()) continue;
            std::lock_guard lock(mu_);
            auto it = waiting_.find(r->seq);
            if (it == waiting_.end() || it->second->ip != got->from) continue;
            it->second->answered = true;
            it->second->cv.notify_one();
        }
    }
    std::optional<platform::IcmpSocket> sock_;
    std::mutex mu_, send_mu_;
    std::unordered_map<std::uint16_t, Waiter*> waiting_;
    std::uint16_t next_ = 1;
    std::atomic<bool> stop_{false};
    std::thread receiver_;
};

std::map<std::string, double> cpu_us_per_ping, wall_us_per_ping;

template <class Ping>
void hammer(benchmark::State& state, const std::string& label, int per_thread, Ping ping)
{
    for (auto _ : state) {
        std::atomic<int> answered{0};
        const double cpu0 = cpu_seconds();
        auto t0 = Clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                for (int k = 0; k < per_thread; ++k) answered += ping(loopback(t * per_thread + k)) ? 1 : 0;
            });
        for (auto& t : threads) t.join();
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double pings = THREADS * per_thread;
        state.SetIterationTime(wall);
        cpu_us_per_ping[label] = 1e6 * (cpu_seconds() - cpu0) / pings;
        wall_us_per_ping[label] = 1e6 * wall / pings;
        state.counters["answered"] = answered.load();
        state.counters["cpu_us_per_ping"] = cpu_us_per_ping[label];
    }
}

void BM_PerCallDatagram(benchmark::State& state)
{
    hammer(state, "per call, datagram", 40,
           [](scan::Ipv4 ip) { return scan::ping_via(scan::PingPath::Datagram, ip, 1, 1000).has_value(); });
}
BENCHMARK(BM_PerCallDatagram)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PerThreadDatagram(benchmark::State& state)
{
    hammer(state, "per thread, datagram", 40,
           [](scan::Ipv4 ip) { return scan::ping(ip, 1, 1000).has_value(); });
}
BENCHMARK(BM_PerThreadDatagram)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PerCallRaw(benchmark::State& state)
{
    hammer(state, "per call, raw", 40,
           [](scan::Ipv4 ip) { return scan::ping_via(scan::PingPath::Raw, ip, 1, 1000).has_value(); });
}
BENCHMARK(BM_PerCallRaw)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SharedDatagram(benchmark::State& state)
{
    SharedPinger shared;
    if (!shared.ok()) {
        state.SkipWithError("no datagram socket");
        return;
    }
    hammer(state, "shared, datagram", 40,
           [&](scan::Ipv4 ip) { return shared.ping(ip, std::chrono::milliseconds(1000)); });
}
BENCHMARK(BM_SharedDatagram)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Program(benchmark::State& state)
{
    hammer(state, "program", 1,
           [](scan::Ipv4 ip) { return scan::ping_via(scan::PingPath::Program, ip, 1, 1000).has_value(); });
}
BENCHMARK(BM_Program)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Loopback of a namespace of our own; datagram sockets for every group.
    if (!testnet::enter_private_netns()) {
        std::fprintf(stderr, "cannot enter a private network namespace\n");
        return 1;
    }
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double base =
        cpu_us_per_ping.count("per call, datagram") ? cpu_us_per_ping["per call, datagram"] : 0;
    std::printf("\n%-22s %12s %12s %14s\n", "layout", "CPU us/ping", "wall us/ping", "CPU / per call");
    for (const auto& [label, cpu] : cpu_us_per_ping)
        std::printf("%-22s %12.1f %12.1f %14.2f\n", label.c_str(), cpu, wall_us_per_ping[label],
                    base > 0 ? cpu / base : 0);
    return 0;
}
