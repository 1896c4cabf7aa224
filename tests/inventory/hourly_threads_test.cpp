// labels: unit threads
// The GUI thread and the router poll thread record into the hourly store
// while the week-pattern card queries it and saves run outside the lock.
#include "inventory/hourly.h"

#include "support/store_env.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

std::atomic<std::uint64_t> CLOCK{1'000'000'000};
std::uint64_t ticking_clock()
{
    return CLOCK.fetch_add(7);
}

} // namespace

TEST(HourlyThreads, ConcurrentWritersLoseNothing)
{
    store_env::Home home;
    hourly::reset_for_tests();
    hourly::set_clock(ticking_clock);

    constexpr int kWriters = 4, kRecords = 1500;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([w] {
            std::string metric = w % 2 ? "rx" : "tx";
            std::string net = "Router " + std::to_string(w / 2);
            for (int i = 0; i < kRecords; ++i) hourly::record(net, metric, 1.0, 7.0);
        });
    std::thread reader([&done] {
        while (!done.load()) {
            auto nets = hourly::with([](const hourly::Store& s) { return s.nets("rx"); });
            for (const auto& n : nets)
                (void)hourly::with([&](const hourly::Store& s) { return s.series(n, {"rx", "tx"}); });
            hourly::flush();
        }
    });
    for (auto& t : threads) t.join();
    done = true;
    reader.join();
    hourly::flush();
    EXPECT_EQ(hourly::save_error(), "");

    // What the file holds after the last save is everything recorded.
    hourly::reset_for_tests();
    double sum = 0;
    std::uint64_t n = 0;
    hourly::with([&](const hourly::Store& s) {
        for (const auto& [k, a] : s.entries) {
            sum += a.sum;
            n += a.n;
        }
        return 0;
    });
    EXPECT_EQ(n, std::uint64_t(kWriters) * kRecords);
    EXPECT_EQ(sum, double(kWriters) * kRecords);
    hourly::set_clock(nullptr);
}
