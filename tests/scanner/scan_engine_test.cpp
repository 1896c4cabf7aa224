// labels: unit threads
// The sweep engine with fake probes: no packet leaves the process. The
// addresses are from the documentation ranges.
#include "base/ip_text.h"
#include "scanner/scan.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using scan::Ipv4;

Ipv4 ip(const char* text)
{
    return *ip_text::parse(text);
}

// What the fake network knows about one address.
struct Host {
    std::optional<scan::PingResult> ping;
    std::optional<std::string> mac;
    std::string name = scan::NOT_FOUND;
    std::vector<std::uint16_t> open;
    std::optional<std::string> vendor;
};

// A gate that blocked probes wait at until it is opened.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
    void pass()
    {
        std::unique_lock l(m);
        ++waiting;
        cv.notify_all();
        cv.wait(l, [&] { return open; });
    }
    void release()
    {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
    bool wait_for_waiting(int n)
    {
        std::unique_lock l(m);
        return cv.wait_for(l, 60s, [&] { return waiting >= n; });
    }
};

// Fake probes over a table of hosts; records the calls made.
struct FakeNet {
    std::map<Ipv4, Host> hosts;
    Gate* gate = nullptr;
    std::mutex m;
    std::vector<Ipv4> pinged;
    std::vector<std::pair<std::uint16_t, std::uint64_t>> port_calls; // port, time-out

    scan::Probes probes()
    {
        scan::Probes p = scan::real_probes(); // keeps the real thread starter
        p.ping = [this](Ipv4 a, std::uint32_t, std::uint64_t) {
            Gate* g;
            {
                std::lock_guard l(m);
                pinged.push_back(a);
                g = gate;
            }
            if (g) g->pass();
            return host(a).ping;
        };
        p.mac = [this](Ipv4 a) { return host(a).mac; };
        p.hostname = [this](Ipv4 a) { return host(a).name; };
        p.port_open = [this](Ipv4 a, std::uint16_t port, std::uint64_t timeout) {
            std::lock_guard l(m);
            port_calls.emplace_back(port, timeout);
            const auto& o = hosts[a].open;
            return std::find(o.begin(), o.end(), port) != o.end();
        };
        p.vendor = [this](const std::string& mac) -> std::optional<std::string> {
            std::lock_guard l(m);
            for (auto& [a, h] : hosts)
                if (h.mac == mac) return h.vendor;
            return std::nullopt;
        };
        return p;
    }
    Host host(Ipv4 a)
    {
        std::lock_guard l(m);
        return hosts[a];
    }
};

bool wait_settled(const scan::Scanner& s, std::chrono::milliseconds limit = 60s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!s.settled() || s.running->load()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

scan::Scanner make_scanner(FakeNet& net, const char* from, const char* to, std::uint64_t workers = 4)
{
    scan::Scanner s;
    s.from = from;
    s.to = to;
    s.cfg.max_threads = workers;
    s.cfg.delay_ms = 0;
    s.cfg.ports = "22,80,443";
    s.probes = net.probes();
    return s;
}

std::map<Ipv4, scan::Row> by_ip(const std::vector<scan::Row>& rows)
{
    std::map<Ipv4, scan::Row> m;
    for (const auto& r : rows) m[r.ip] = r;
    return m;
}

TEST(Sweep, RowsForLiveArpOnlyAndDeadAddresses)
{
    FakeNet net;
    net.hosts[ip("192.0.2.1")] = {
        scan::PingResult{3, 4, "64"}, "AA:BB:CC:00:00:01", "nas\x1b.lan\u202E", {443, 22}, "Acme"};
    net.hosts[ip("192.0.2.2")] = {std::nullopt, "AA:BB:CC:00:00:02", "quiet.lan", {}, std::nullopt};
    net.hosts[ip("192.0.2.4")] = {
        scan::PingResult{12, 40, ""}, std::nullopt, scan::NOT_FOUND, {80}, std::nullopt};

    for (bool silent : {false, true}) {
        net.port_calls.clear();
        auto s = make_scanner(net, "192.0.2.1", "192.0.2.4");
        s.cfg.scan_silent = silent;
        s.start_scan();
        ASSERT_TRUE(wait_settled(s));
        auto rows = by_ip(s.results());
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(s.done->load(), 4u);
        EXPECT_EQ(s.total, 4u);

        using R = scan::Row;
        EXPECT_EQ(rows[ip("192.0.2.1")],
                  (R{"3 ms", "64", "nas.lan", "22,443", "AA:BB:CC:00:00:01", "Acme", ip("192.0.2.1"), true}));
        EXPECT_EQ(rows[ip("192.0.2.2")], (R{"ARP", "[n/a]", "quiet.lan", "[n/a]", "AA:BB:CC:00:00:02",
                                            "[n/a]", ip("192.0.2.2"), true}));
        EXPECT_EQ(rows[ip("192.0.2.4")],
                  (R{"12 ms", "[n/a]", "[n/a]", "80", "[n/a]", "[n/a]", ip("192.0.2.4"), true}));
        if (!silent)
            EXPECT_EQ(rows[ip("192.0.2.3")],
                      (R{"[n/a]", "[n/a]", "[n/s]", "[n/s]", "[n/s]", "[n/s]", ip("192.0.2.3"), false}));
        else
            EXPECT_EQ(rows[ip("192.0.2.3")],
                      (R{"[n/a]", "[n/a]", "[n/a]", "[n/a]", "[n/a]", "[n/a]", ip("192.0.2.3"), false}));

        // Port time-outs: 100 for 4 ms, 120 for 40 ms, 2000 for ARP only (and silent).
        std::map<std::uint64_t, int> timeouts;
        for (auto& [port, t] : net.port_calls) ++timeouts[t];
        EXPECT_EQ(timeouts[100], 3);
        EXPECT_EQ(timeouts[120], 3);
        EXPECT_EQ(timeouts[2000], silent ? 6 : 3);
    }
}

TEST(Sweep, EmptyPortListAndAdaptingOff)
{
    FakeNet net;
    net.hosts[ip("192.0.2.7")] = {scan::PingResult{1, 1, "64"}, std::nullopt, "x", {}, std::nullopt};
    auto s = make_scanner(net, "192.0.2.7", "192.0.2.7");
    s.cfg.ports = "none at all";
    s.start_scan();
    ASSERT_TRUE(wait_settled(s));
    EXPECT_EQ(s.results().at(0).ports, "[n/a]");
    EXPECT_TRUE(net.port_calls.empty());

    s.cfg.ports = "9";
    s.cfg.adapt_timeout = false;
    s.cfg.port_timeout_ms = 777;
    s.start_scan();
    ASSERT_TRUE(wait_settled(s));
    ASSERT_EQ(net.port_calls.size(), 1u);
    EXPECT_EQ(net.port_calls[0].second, 777u);
}

TEST(Sweep, RunsDownwardsWhicheverWayTheBoundsAreTyped)
{
    FakeNet net;
    auto s = make_scanner(net, " 192.0.2.9 ", "192.0.2.1", 1);
    s.start_scan();
    EXPECT_EQ(s.generation, 1u);
    EXPECT_EQ(s.total, 9u);
    while (s.running->load()) {
        // done is raised after the row is appended, so it never runs ahead
        std::uint64_t d = s.done->load();
        EXPECT_LE(d, s.results.size());
        std::this_thread::yield();
    }
    ASSERT_TRUE(wait_settled(s));
    std::vector<Ipv4> want;
    for (Ipv4 a = ip("192.0.2.9"); a >= ip("192.0.2.1"); --a) want.push_back(a);
    EXPECT_EQ(net.pinged, want);
    auto rows = s.results();
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows.front().ip, ip("192.0.2.9"));
    EXPECT_EQ(s.done->load(), 9u);
}

TEST(Sweep, InvalidBoundChangesNothing)
{
    FakeNet net;
    auto s = make_scanner(net, "192.0.2.1", "192.0.2.2");
    s.start_scan();
    ASSERT_TRUE(wait_settled(s));
    auto started = s.started;
    // "192.0.2.002": leading zeros are refused here as by every address reader,
    // so a sweep never covers a range that its hourly record files elsewhere.
    for (const char* bad : {"192.0.2.256", "", "host.lan", "192.0.2.002"}) {
        s.to = bad;
        s.start_scan();
        EXPECT_EQ(s.generation, 1u);
        EXPECT_FALSE(s.running->load());
        EXPECT_EQ(s.results().size(), 2u);
        EXPECT_EQ(s.started, started);
    }
}

TEST(Sweep, WorkerCountAndRefusedThreads)
{
    struct Case {
        std::uint64_t max_threads;
        int want;
    } cases[] = {{0, 1}, {1, 1}, {7, 7}, {256, 256}, {1000, 256}};
    FakeNet net;
    for (const auto& c : cases) {
        auto s = make_scanner(net, "192.0.2.1", "192.0.2.20", c.max_threads);
        int asked = 0;
        s.probes.spawn = [&](std::function<void()>) {
            ++asked;
            return false; // the system refuses every thread
        };
        s.start_scan();
        EXPECT_EQ(asked, c.want) << c.max_threads;
        // none started: the sweep has ended already
        EXPECT_FALSE(s.running->load());
        EXPECT_TRUE(s.settled());
        EXPECT_EQ(s.total, 20u);
        EXPECT_EQ(s.done->load(), 0u);
    }

    // Every other thread refused: the started ones do the whole list.
    auto s = make_scanner(net, "192.0.2.1", "192.0.2.20", 6);
    auto real = s.probes.spawn;
    int n = 0;
    s.probes.spawn = [&](std::function<void()> job) { return n++ % 2 == 0 && real(std::move(job)); };
    s.start_scan();
    ASSERT_TRUE(wait_settled(s));
    EXPECT_EQ(s.results().size(), 20u);
    EXPECT_FALSE(s.running->load());
}

TEST(Sweep, EmptyWorkListEnds)
{
    FakeNet net;
    auto s = make_scanner(net, "192.0.2.0", "192.0.2.0", 3);
    s.cfg.delay_ms = 30;
    s.start_scan();
    EXPECT_EQ(s.total, 0u);
    EXPECT_EQ(s.generation, 1u);
    ASSERT_TRUE(wait_settled(s));
    EXPECT_TRUE(s.results().empty());
    EXPECT_TRUE(net.pinged.empty());
}

// Stop, then Start at once while the stopped sweep's workers are still inside
// a probe: each sweep keeps its own rows, progress and running flag.
TEST(Sweep, StopThenStartKeepsSweepsApart)
{
    FakeNet net;
    Gate gate_a, gate_b;
    net.gate = &gate_a;
    auto s = make_scanner(net, "192.0.2.1", "192.0.2.8", 2);
    // The first sweep's workers, counted until their thread function returns.
    const auto real = s.probes.spawn;
    const auto workers_a = std::make_shared<std::atomic<int>>(0);
    s.probes.spawn = [real, workers_a](std::function<void()> job) {
        ++*workers_a;
        if (real([job = std::move(job), workers_a] {
                job();
                --*workers_a;
            }))
            return true;
        --*workers_a;
        return false;
    };
    s.start_scan();
    s.probes.spawn = real;
    ASSERT_TRUE(gate_a.wait_for_waiting(2));
    auto results_a = s.results;
    auto done_a = s.done;
    auto running_a = s.running;

    s.stop();
    EXPECT_FALSE(s.running->load());
    EXPECT_FALSE(s.settled()); // two workers are still on their address

    {
        std::lock_guard l(net.m);
        net.gate = &gate_b;
    }
    s.from = "198.51.100.1";
    s.to = "198.51.100.3";
    s.cfg.max_threads = 1;
    s.start_scan();
    EXPECT_EQ(s.generation, 2u);
    ASSERT_TRUE(gate_b.wait_for_waiting(1));
    EXPECT_TRUE(s.running->load());

    // The old workers finish their address: into their own list only, and
    // they take no further address although a sweep is running again.
    gate_a.release();
    auto end = std::chrono::steady_clock::now() + 60s;
    while (workers_a->load() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(workers_a->load(), 0) << "the old workers never ended";
    EXPECT_EQ(results_a.size(), 2u);
    EXPECT_EQ(done_a->load(), 2u);
    EXPECT_FALSE(running_a->load());
    EXPECT_TRUE(s.running->load()) << "an old worker ended the new sweep";
    EXPECT_EQ(s.done->load(), 0u);
    EXPECT_TRUE(s.results().empty());

    gate_b.release();
    ASSERT_TRUE(wait_settled(s));
    auto rows = s.results();
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& r : rows) EXPECT_EQ(r.ip >> 8, ip("198.51.100.0") >> 8);
    EXPECT_EQ(s.done->load(), 3u);
    EXPECT_EQ(results_a.size(), 2u);
    for (const auto& r : results_a()) EXPECT_EQ(r.ip >> 8, ip("192.0.2.0") >> 8);
}

TEST(Sweep, StopEndsWorkersInTheirStartDelay)
{
    FakeNet net;
    Gate gate;
    net.gate = &gate;
    auto s = make_scanner(net, "192.0.2.1", "192.0.2.1", 3);
    // Workers 1 and 2 would wait 10 and 20 minutes, far past the settling
    // limit below.
    s.cfg.delay_ms = 600000;
    s.start_scan();
    ASSERT_TRUE(gate.wait_for_waiting(1));
    s.stop();
    gate.release();
    ASSERT_TRUE(wait_settled(s));
    EXPECT_EQ(s.results().size(), 1u); // the address in hand still gets its row
}

} // namespace
