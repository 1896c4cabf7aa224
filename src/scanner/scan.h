// The IP scanner: the host probes (ping, MAC, host name, own address), the
// port list, and the sweep engine that runs up to 256 workers over a range.
//
//   [SECTION] addresses      IPv4 addresses as host-order numbers, text in and out
//   [SECTION] rows           scan::Row and its placeholders
//   [SECTION] probes         ping, mac, hostname, local_ip (blocking, any thread)
//   [SECTION] port list      parse_ports, ports_file, save_ports
//   [SECTION] engine         scan::Config, scan::Scanner, start_scan, results
//
// Threads: a Scanner belongs to the GUI thread. Each sweep gets its own run
// record (work list, rows, done count, workers left, running flag), shared
// with that sweep's workers only; the Scanner's `results`, `running` and
// `done` point into the record of the latest sweep. So after Stop and a new
// Start, workers of the old sweep that are still finishing their address
// write only into the old record.
#pragma once

#include "base/ip_text.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scan {

// [SECTION] addresses

// An IPv4 address is a host-order 32-bit number (as in platform/net.h):
// 192.168.1.10 is 0xC0A8010A, so numeric order is address order.
using Ipv4 = std::uint32_t;

// Texts of addresses: ip_text::dotted and ip_text::parse (base/ip_text.h).

// [SECTION] rows

inline constexpr const char* NOT_FOUND = "[n/a]";   // looked for, not found
inline constexpr const char* NOT_SCANNED = "[n/s]"; // not looked for

// One swept address.
struct Row {
    std::string ping;     // "{} ms" (mean), "ARP", or "[n/a]"
    std::string ttl;      // TTL digits of the last answered ping, or "[n/a]"
    std::string hostname; // name, "[n/a]", or "[n/s]" when not probed
    std::string ports;    // open ports in list order joined by ",", "[n/a]", "[n/s]"
    std::string mac;      // "AA:BB:CC:DD:EE:FF", "[n/a]", "[n/s]"
    std::string vendor;   // registry name or "<private>", "[n/a]", "[n/s]"
    Ipv4 ip = 0;
    bool alive = false; // a ping was answered or a MAC was found

    bool operator==(const Row&) const = default;
};

// [SECTION] probes
// Plain blocking calls without shared state; any thread, any number at once.
// Every child process has a deadline after which it is killed and reaped.
// The MAC probe asks the kernel for the one neighbour entry (rtnetlink) and
// reads the whole ARP table only where that look-up is not available.

struct PingResult {
    std::uint64_t mean_ms = 0; // mean reply time, halves away from zero
    std::uint64_t max_ms = 0;  // slowest reply time, rounded up
    std::string ttl;           // TTL digits of the last answered try; may be empty
};

// `count` tries (0 counts as 1) of one echo request each, waiting `wait_ms`
// for each reply; stops after the first try when that one was not answered.
// Sent from our own ICMP socket (datagram, else raw), else by the ping
// program; see scan_ping.h.
std::optional<PingResult> ping(Ipv4 ip, std::uint32_t count, std::uint64_t wait_ms);

// The folding of ping outputs, for tests: the outputs of the tries made, in
// order (none when the program could not run).
struct PingTry {
    bool ran = true;
    std::string output;
};
std::optional<PingResult> fold_ping(const std::function<PingTry()>& next_try, std::uint32_t count);

// The MAC of an address: the interface's own for our own address, else the
// ARP table, read again after a TCP knock on port 9 when it has no entry.
// "02:00:00:00:00:00" counts as no MAC.
std::optional<std::string> mac(Ipv4 ip);

// The MAC of a neighbour on a directly attached network, found the same way:
// the kernel's entry, else the entry after the knock. None for this
// computer's own addresses, for a neighbour that does not answer ARP, and
// for an address the kernel routes through a gateway (nothing is sent there).
std::optional<std::string> neighbour_mac(Ipv4 ip);

// The host name: own name, then reverse DNS and (same /24 only) multicast
// DNS and a NetBIOS node-status query, asked at once, the first name in
// that order winning; "[n/a]" when none answers. Names are decoded from the
// answers' label bytes and cleaned (see clean_name).
std::string hostname(Ipv4 ip);

// Our own address on the default route; 192.168.1.1 when there is no route.
// Nothing is sent.
Ipv4 local_ip();
// The same address, or none when there is no route (offline), for texts that
// must not show the fallback as if it were ours.
std::optional<Ipv4> routed_ip();

// A name from the network made safe to keep and show (text::clean_name).
std::string clean_name(std::string_view name);

// [SECTION] port list

// Pieces split at "," and " " (not tabs); "a-b" is an inclusive range; invalid
// pieces are skipped; order and duplicates are kept; at most 65,536 ports.
std::vector<std::uint16_t> parse_ports(std::string_view text);
inline constexpr std::size_t MAX_PORTS = 65536;

// The saved port list file "scan_ports" in the settings folder; none without one.
std::optional<std::filesystem::path> ports_file();
// Stores the port list with every CR and LF removed, through the data folder
// (nothing is written while another running copy holds it). The error text.
std::optional<std::string> save_ports(std::string_view text);

// [SECTION] engine

inline constexpr const char* DEFAULT_PORTS = "80,443,8080";

struct Config {
    std::string ports = DEFAULT_PORTS; // saved "scan_ports", else the default
    std::uint64_t max_threads = 100;   // 0 counts as 1, at most 256
    std::uint64_t delay_ms = 20;       // worker i starts after i x delay_ms
    std::uint64_t ping_timeout_ms = 2000;
    std::uint64_t port_timeout_ms = 2000;    // also the upper bound of the adapted time-out
    std::uint64_t min_port_timeout_ms = 100; // lower bound of the adapted time-out
    std::uint32_t ping_count = 3;            // 0 counts as 1
    bool scan_silent = false;                // probe addresses that answered nothing too
    bool skip_broadcast = true;              // leave out .0 and .255
    bool adapt_timeout = true;               // port time-out from the ping times
};

// The probes a sweep uses. The real ones by default; tests and benchmarks put
// in fakes. A sweep copies the table when it starts.
struct Probes {
    std::function<std::optional<PingResult>(Ipv4 ip, std::uint32_t count, std::uint64_t wait_ms)> ping;
    std::function<std::optional<std::string>(Ipv4 ip)> mac;
    std::function<std::string(Ipv4 ip)> hostname;
    // One TCP connection attempt; true when it was made (and closed again).
    std::function<bool(Ipv4 ip, std::uint16_t port, std::uint64_t timeout_ms)> port_open;
    // vendor::lookup of a MAC text.
    std::function<std::optional<std::string>(const std::string& mac)> vendor;
    // Starts a detached thread running the job; false when the system refuses.
    std::function<bool(std::function<void()> job)> spawn;
};
Probes real_probes();

// The port time-out for a host: with adapting and a ping result, three times
// the slowest reply, kept within [min, max] (max wins when min > max);
// otherwise max.
std::uint64_t port_timeout(const std::optional<PingResult>& ping, const Config& cfg);

// The rows of one sweep, appended by its workers under `mutex`.
struct RowList {
    mutable std::mutex mutex;
    std::vector<Row> rows;
};

// The `results` field: the latest sweep's row list. Calling it,
// `scanner.results()`, gives a copy taken under the list's lock.
struct Results {
    std::shared_ptr<RowList> list = std::make_shared<RowList>();
    std::vector<Row> operator()() const;
    std::size_t size() const; // number of rows, under the lock
};

struct Run;       // one sweep's shared state (scan.cpp)
struct TableView; // the results table's per-frame cache (scan_table.h)

class Scanner {
public:
    // Reads "scan_ports" once; the range is .1 to .254 of local_ip's /24.
    Scanner();

    std::string from;
    std::string to;
    Config cfg;
    Results results;
    // The latest sweep's running flag. Stop: `running->store(false)` (or
    // stop()); workers of that sweep end after the address they are on, and
    // the last of them clears it when the work list runs out.
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    // Addresses finished in the latest sweep; raised after the row is appended.
    std::shared_ptr<std::atomic<std::uint64_t>> done = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::optional<std::string> message;
    std::set<std::string> unknown;
    std::optional<std::chrono::steady_clock::time_point> started;
    std::size_t total = 0;
    std::size_t sort_col = 1;
    bool ascending = true;
    std::uint64_t generation = 0;
    bool alive_only = false;
    std::optional<Ipv4> selected;
    std::optional<bool> mac_blocked;

    // Not part of the saved or shown state: the probes the next sweep uses.
    Probes probes = real_probes();

    // Starts a sweep of from..to with cfg and returns at once; does nothing
    // when either bound is not an IPv4 address. Callers check `running` first.
    void start_scan();
    // Same as `running->store(false)`, and wakes the workers still waiting
    // out their start delay at once (a direct store reaches them within 500 ms).
    void stop();
    // True when every worker of the latest sweep has ended, so its rows (for
    // `generation`) are complete; a Stop lets running fall while workers
    // still finish their last address.
    bool settled() const;
    // A copy of the latest sweep's rows (same as `results()`).
    std::vector<Row> rows() const { return results(); }

    // The IP scanner tab for one frame (scan_ui.cpp) and the upper part of
    // the settings page (settings_ui.cpp). GUI thread.
    void ui();
    void settings_ui();
    // The results table: draws the rows of `view` in its sorted order and
    // applies header and row clicks to the fields it is given. Without rows
    // it says how to start a sweep, or, while one runs (`sweeping`), that it runs.
    static void results_table(const TableView& view, std::size_t& sort_col, bool& ascending,
                              std::optional<Ipv4>& selected, const std::set<std::string>& unknown,
                              bool sweeping = false);
    // The table's cache of the rows (GUI thread): copied as the sweep appends
    // them, sorted again only when the rows or the order change.
    std::shared_ptr<TableView> table_view;
    // Writes the rows sorted by address as CSV to the desktop and sets
    // `message` (export_csv.cpp).
    void export_csv();

private:
    std::shared_ptr<Run> run_;
};

// The work list of a range: bounds either way round, at most 65,536
// addresses from the lower one, .0 and .255 left out when asked.
std::vector<Ipv4> work_list(Ipv4 a, Ipv4 b, bool skip_broadcast);

} // namespace scan
