// --router: the router poller run without a window, its state printed every
// 5 s for a number of polls.
//
// The poll thread is detached and may outlive the report (a poll against a
// silent router takes seconds); it owns its state and running flag through
// shared pointers and touches only process-wide objects that are never
// destroyed, so nothing it uses goes away at exit. It records nothing in the
// hourly store: a report writes no files.
#include "traffic/report.h"

#include "base/text.h"
#include "traffic/router.h"
#include "traffic/stats.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>

namespace traffic {

std::uint64_t saturating_u64(double v)
{
    if (std::isnan(v) || v <= 0.0) return 0;
    // 2^64 is the first double beyond the range.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::string router_block(std::uint32_t n, const router::State& s)
{
    std::ostringstream out;
    out << "poll " << n << ": method " << text::debug_quoted(s.method) << " name "
        << text::debug_quoted(s.name) << " status " << text::debug_quoted(s.status) << "\n";
    if (s.main) {
        for (const auto& f : s.ifaces) {
            if (f.index != *s.main) continue;
            out << "  main " << text::debug_quoted(f.name) << ": in "
                << stats::bytes(saturating_u64(f.rate_in)) << "/s out "
                << stats::bytes(saturating_u64(f.rate_out)) << "/s (total " << stats::bytes(f.in_octets)
                << " / " << stats::bytes(f.out_octets) << ")\n";
            break;
        }
    }
    out << "  interfaces " << s.ifaces.size() << ", ARP entries " << s.arp.size() << ", history points "
        << s.main_history.size() << "\n";
    return out.str();
}

void router_report(const std::string& address, std::uint16_t port, std::uint32_t polls)
{
    router_report_with(address, port, polls, std::chrono::seconds(5));
}

void router_report_with(const std::string& address, std::uint16_t port, std::uint32_t polls,
                        std::chrono::milliseconds every)
{
    std::cout << "router identity: " << router_identity(address) << "\n" << std::flush;
    const std::string community = snmp_community(address);
    auto shared = std::make_shared<router::Shared>();
    auto running = std::make_shared<std::atomic<bool>>(true);
    router::Options options;
    options.interval = every;
    options.record_hourly = false; // a report writes no files
    std::thread([address, port, community, shared, running, options] {
        router::run(address, port, community, 0, shared, running, options);
    }).detach();
    for (std::uint32_t n = 1; n <= polls; ++n) {
        std::this_thread::sleep_for(every);
        std::string block;
        {
            std::lock_guard lock(shared->mutex);
            block = router_block(n, shared->state);
        }
        std::cout << block << std::flush;
    }
    running->store(false);
}

} // namespace traffic
