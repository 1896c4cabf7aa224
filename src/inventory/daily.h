// The daily traffic store: bytes received and sent per network, local day and
// device for the last 90 days, kept in "daily.tsv" in the settings folder;
// and the tracker that turns running byte totals into daily deltas.
//
// Writer: the traffic monitor's hand-over (GUI thread). Reader: the
// data-per-device-per-day card (GUI thread). One process-wide store behind
// one mutex, loaded on first use, written at most every 300 seconds unless
// forced, and by flush() at exit.
#pragma once

#include "inventory/store_file.h"

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace daily {

// Seconds kept: days before the day of now minus this are dropped at a save.
inline constexpr std::uint64_t KEEP_SECS = 7776000; // 90 days
inline constexpr std::uint64_t SAVE_EVERY = 300;

// An IPv4 or IPv6 address. Orders IPv4 before IPv6, each numerically.
struct Ip {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{}; // IPv4 in the first four, network order

    static Ip v4(std::uint32_t host_order);
    static Ip from_v6(const std::array<std::uint8_t, 16>& bytes);
    // Dotted decimal or the RFC 5952 form (compressed, lower case).
    std::string text() const;

    friend auto operator<=>(const Ip&, const Ip&) = default;
    // As the defaulted one, but two word compares instead of a call to
    // memcmp: the traffic statistics compare addresses on every record.
    friend bool operator==(const Ip& a, const Ip& b) noexcept
    {
        std::uint64_t x[2], y[2];
        std::memcpy(x, a.bytes.data(), sizeof x);
        std::memcpy(y, b.bytes.data(), sizeof y);
        return a.v6 == b.v6 && ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
    }
};

struct IpHash {
    std::size_t operator()(const Ip& ip) const noexcept;
};

// Received and sent bytes.
using Pair = std::pair<std::uint64_t, std::uint64_t>;

struct Delta {
    Ip addr;
    std::uint64_t rx = 0; // received
    std::uint64_t tx = 0; // sent
    friend bool operator==(const Delta&, const Delta&) = default;
};

// Day key: year × 10000 + month × 100 + day of month, local time.
using Day = std::uint32_t;

struct Key {
    std::string net;
    Day day = 0;
    std::string device; // the address text
    friend auto operator<=>(const Key&, const Key&) = default;
    friend bool operator==(const Key&, const Key&) = default;
};

// Orders by net (bytewise), day, device (bytewise); also compares against
// views so lookups need no copies.
struct KeyLess {
    using is_transparent = void;
    struct View {
        std::string_view net;
        Day day;
        std::string_view device;
    };
    static View view(const Key& k) { return {k.net, k.day, k.device}; }
    static View view(const View& v) { return v; }
    template <class A, class B> bool operator()(const A& a, const B& b) const
    {
        View x = view(a), y = view(b);
        if (int c = x.net.compare(y.net)) return c < 0;
        if (x.day != y.day) return x.day < y.day;
        return x.device.compare(y.device) < 0;
    }
};

struct Chart {
    std::vector<std::string> keys; // at most 7 devices, largest total first
    // Per asked day: nothing when the net has no entry that day, else one
    // value per key plus one for the other devices.
    std::vector<std::optional<std::vector<std::uint64_t>>> days;
    friend bool operator==(const Chart&, const Chart&) = default;
};

struct Store {
    std::map<Key, Pair, KeyLess> entries; // (rx, tx)
    std::uint64_t saved_at = 0;           // Unix second of the last write or attempt; 0 after loading

    // Adds the deltas to (net, today, address). Empty nets and deltas of no
    // bytes are skipped; an address given twice adds up. The net is kept as
    // the file will hold it (tsv::clean_field). Gives whether it added
    // anything.
    bool add(std::string_view net, std::span<const Delta> deltas, Day today);

    // Nets by their latest day, newest first, then by name.
    std::vector<std::string> nets() const;

    // Direction 0 both, 1 received, 2 sent.
    Chart chart(std::string_view net, std::span<const Day> days, std::uint8_t direction) const;

    // The (rx, tx) stored for one key; (0, 0) when absent.
    Pair lookup(std::string_view net, Day day, std::string_view device) const;

    // Removes the days before the cutoff and after today (both stay).
    void prune(Day cutoff, Day today);

    // Adds (rx, tx) to the key's bytes, saturating; creates it when absent.
    void add(Key key, Pair bytes);

    // Reads the file text; lines without a day and two byte counts are
    // skipped. Net and device are cleaned as the writer cleans them
    // (tsv::clean_field), and lines whose keys then agree add up, so no line
    // read is lost at the next write.
    static Store from_tsv(std::string_view text);
    std::string to_tsv() const;
};

// Turns running per-address totals into the bytes new since the last call.
// Owned by the traffic monitor and called from one thread; no lock.
struct Tracker {
    std::unordered_map<Ip, Pair, IpHash> last; // baselines of the current epoch
    double epoch = 0.0;                        // start of the counters the baselines belong to

    // Saturating differences to the baselines, only the non-zero ones,
    // sorted by address; the totals become the new baselines. A different
    // epoch (or NaN on either side) forgets every baseline first.
    std::vector<Delta> deltas(const std::unordered_map<Ip, Pair, IpHash>& counters, double new_epoch);
};

// The local day key of a Unix time; 19700101 when it cannot be converted.
Day day_of(std::uint64_t time);

// The day keys of the last n calendar days, oldest first, today last. Steps
// by calendar day, so a day of 23 or 25 hours is neither skipped nor doubled.
std::vector<Day> last_days(std::size_t n);

// The file "daily.tsv" in the settings folder; none without a home.
std::optional<std::filesystem::path> path();

// Adds the deltas to today's day of the net; saves (pruned) when forced or
// 300 seconds after the last write. Never fails visibly.
void record(std::string_view net, std::span<const Delta> deltas, bool force);

// Writes the file now when anything changed since the last write. Called at
// exit.
void flush();

// The reason the last write failed, empty after a good one.
std::string save_error();

// The clock in Unix seconds; tests replace it (nullptr restores the system
// clock).
using Clock = store_file::Clock;
void set_clock(Clock clock);
std::uint64_t now();

// The process-wide store, created at start-up and never destroyed.
using Shared = store_file::Shared<Store>;
extern Shared& STORE;

namespace detail {
// The loaded store; the caller holds STORE.mutex.
Store& loaded();
} // namespace detail

// Runs a read-only query on the store under its lock (loading it first if
// needed) and gives the query's result.
template <class Query> auto with(Query&& query) -> std::invoke_result_t<Query, const Store&>
{
    return store_file::with(STORE, path(), std::forward<Query>(query));
}

// Tests only: drops the loaded store unsaved.
void reset_for_tests();

} // namespace daily
