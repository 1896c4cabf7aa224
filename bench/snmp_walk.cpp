// Walk of a 5,000-row table served by snmpsim on loopback of a private
// network namespace: our GetBulk walk beside net-snmp's `snmpbulkwalk -Cr25`
// (the same 25 repetitions) in the same run. Both go through a counting UDP
// relay, so each reports the requests it needed as well as its wall time.
#include "platform/process.h"
#include "support/netns.h"
#include "support/snmpsim.h"
#include "traffic/snmp.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr int ROWS = 5000;
constexpr int SIM_PORT = 1170;
const char* const BASE = "1.3.6.1.2.1.31.1.1.1.1";

int udp_socket(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return fd;
}

std::uint16_t port_of(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

// Forwards datagrams from one client at a time to the simulator and back,
// counting the requests.
class Relay {
public:
    Relay() : front_(udp_socket(0)), back_(udp_socket(0))
    {
        thread_ = std::thread([this] { loop(); });
    }
    ~Relay()
    {
        stop_ = true;
        thread_.join();
        ::close(front_);
        ::close(back_);
    }
    std::uint16_t port() const { return port_of(front_); }
    std::uint64_t requests() const { return requests_; }
    void reset() { requests_ = 0; }

private:
    void loop()
    {
        std::vector<std::uint8_t> buf(65535);
        sockaddr_in client{}, sim{};
        sim.sin_family = AF_INET;
        sim.sin_port = htons(SIM_PORT);
        sim.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        while (!stop_) {
            pollfd p[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0) continue;
            if (p[0].revents & POLLIN) {
                socklen_t len = sizeof client;
                auto n =
                    ::recvfrom(front_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&client), &len);
                if (n > 0) {
                    ++requests_;
                    ::sendto(back_, buf.data(), static_cast<std::size_t>(n), 0,
                             reinterpret_cast<sockaddr*>(&sim), sizeof sim);
                }
            }
            if (p[1].revents & POLLIN) {
                auto n = ::recv(back_, buf.data(), buf.size(), 0);
                if (n > 0)
                    ::sendto(front_, buf.data(), static_cast<std::size_t>(n), 0,
                             reinterpret_cast<sockaddr*>(&client), sizeof client);
            }
        }
    }

    int front_, back_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> requests_{0};
    std::thread thread_;
};

struct Peer {
    std::unique_ptr<testnet::SnmpSim> sim;
    std::unique_ptr<Relay> relay;
    bool ready = false;
};

Peer& peer()
{
    static Peer* p = [] {
        auto* q = new Peer;
        testnet::enter_private_netns(); // else the host's loopback
        std::vector<testnet::SnmpRow> rows;
        for (int i = 1; i <= ROWS; ++i)
            rows.push_back({std::string(BASE) + "." + std::to_string(i), "4",
                            "GigabitEthernet1/0/" + std::to_string(i)});
        rows.push_back({"1.3.6.1.2.1.31.1.1.1.15.1", "66", "1000"}); // a row after the table
        q->sim = std::make_unique<testnet::SnmpSim>("127.0.0.1", SIM_PORT, rows);
        q->ready = q->sim->ok() && q->sim->wait_ready();
        q->relay = std::make_unique<Relay>();
        // One walk first, so neither side pays for the simulator's warm-up.
        platform::RunOptions o;
        o.deadline = std::chrono::seconds(120);
        if (q->ready)
            platform::run({"/usr/bin/snmpbulkwalk", "-v2c", "-cpublic", "-On", "-Cr25",
                           "127.0.0.1:" + std::to_string(SIM_PORT), BASE},
                          o);
        return q;
    }();
    return *p;
}

// One iteration walks the table once with each walker, alternating which goes
// first, so both see the same simulator load; the benchmark's time is ours,
// the counters give both times, their ratio and the requests of each.
void BM_walk_5000_rows(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Peer& p = peer();
    if (!p.ready) {
        state.SkipWithError("snmpsim did not start");
        return;
    }
    platform::RunOptions o;
    o.deadline = std::chrono::seconds(120);
    double ours_s = 0, theirs_s = 0;
    std::uint64_t ours_req = 0, theirs_req = 0;
    std::size_t ours_rows = 0, theirs_rows = 0;
    bool ours_first = true;
    for (auto _ : state) {
        auto ours = [&] {
            p.relay->reset();
            auto t0 = Clock::now();
            auto c =
                traffic::snmp::Client::make({platform::IpAddr::v4(0x7F000001), p.relay->port()}, "public");
            auto r = std::get<traffic::snmp::Client>(c).walk(BASE);
            double secs = std::chrono::duration<double>(Clock::now() - t0).count();
            ours_s += secs;
            ours_req += p.relay->requests();
            if (auto* rows = std::get_if<std::vector<traffic::snmp::Row>>(&r)) ours_rows = rows->size();
            return secs;
        };
        auto theirs = [&] {
            p.relay->reset();
            auto t0 = Clock::now();
            auto r = platform::run({"/usr/bin/snmpbulkwalk", "-v2c", "-cpublic", "-On", "-Cr25",
                                    "127.0.0.1:" + std::to_string(p.relay->port()), BASE},
                                   o);
            theirs_s += std::chrono::duration<double>(Clock::now() - t0).count();
            theirs_req += p.relay->requests();
            theirs_rows = static_cast<std::size_t>(std::count(r.output.begin(), r.output.end(), '\n'));
        };
        double mine = 0;
        if (ours_first) {
            mine = ours();
            theirs();
        } else {
            theirs();
            mine = ours();
        }
        ours_first = !ours_first;
        state.SetIterationTime(mine);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["rows"] = static_cast<double>(ours_rows);
    state.counters["rows_snmpbulkwalk"] = static_cast<double>(theirs_rows);
    state.counters["requests"] = static_cast<double>(ours_req) / n;
    state.counters["requests_snmpbulkwalk"] = static_cast<double>(theirs_req) / n;
    state.counters["ms_snmpbulkwalk"] = theirs_s * 1000.0 / n;
    state.counters["time_ratio"] = ours_s / theirs_s;
}

BENCHMARK(BM_walk_5000_rows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

BENCHMARK_MAIN();
