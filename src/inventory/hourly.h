// The hourly statistics store: numbers per network, metric and Unix hour for
// the last 84 days, kept in "hourly.tsv" in the settings folder.
//
// Writers: the inventory's tick on the GUI thread ("devices") and the router
// poll thread ("rx", "tx"). Reader: the week-pattern card on the GUI thread.
// One process-wide store behind one mutex, loaded on first use, written at
// most every 300 seconds and by flush() at exit.
#pragma once

#include "inventory/store_file.h"

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace hourly {

// Seconds kept: hours older than now minus this are dropped at a save.
inline constexpr std::uint64_t KEEP_SECS = 7257600; // 84 days
// Seconds between two writes of the file.
inline constexpr std::uint64_t SAVE_EVERY = 300;

struct Acc {
    double sum = 0.0;    // sum of the recorded values
    std::uint32_t n = 0; // number of records
    double secs = 0.0;   // sum of the measured seconds passed with them
};

struct Key {
    std::string net;
    std::string metric;
    std::uint64_t hour = 0; // Unix seconds of the hour's start
    friend auto operator<=>(const Key&, const Key&) = default;
    friend bool operator==(const Key&, const Key&) = default;
};

// Orders by net (bytewise), metric (bytewise), hour; also compares against
// views so lookups need no copies.
struct KeyLess {
    using is_transparent = void;
    struct View {
        std::string_view net;
        std::string_view metric;
        std::uint64_t hour;
    };
    static View view(const Key& k) { return {k.net, k.metric, k.hour}; }
    static View view(const View& v) { return v; }
    template <class A, class B> bool operator()(const A& a, const B& b) const
    {
        View x = view(a), y = view(b);
        if (int c = x.net.compare(y.net)) return c < 0;
        if (int c = x.metric.compare(y.metric)) return c < 0;
        return x.hour < y.hour;
    }
};

// Hour (Unix seconds) to value, ordered by hour.
using Series = std::map<std::uint64_t, double>;

struct Slot {
    unsigned weekday = 0; // 0 Monday … 6 Sunday
    unsigned hour = 0;    // local hour 0–23
    friend bool operator==(const Slot&, const Slot&) = default;
};

struct Cell {
    double average = 0.0;
    double maximum = 0.0;
    std::uint32_t count = 0;
    friend bool operator==(const Cell&, const Cell&) = default;
};

// grid[weekday][hour].
using Grid = std::array<std::array<Cell, 24>, 7>;

struct Store {
    std::map<Key, Acc, KeyLess> entries;
    std::uint64_t saved_at = 0; // Unix second of the last write or attempt; 0 after loading

    // Adds one measurement to (net, metric, hour of now). Nothing for an
    // empty net, or a value or seconds that are not finite or below zero
    // (the file could not read them back); gives whether it added. Net and
    // metric are kept as the file will hold them (tsv::clean_field).
    bool add(std::string_view net, std::string_view metric, double value, double secs, std::uint64_t now);

    // The nets with at least one entry of the metric, latest hour first, then
    // by name.
    std::vector<std::string> nets(std::string_view metric) const;

    // One value per hour of the net: "devices" averages its scans; other
    // metrics give the bytes of the hour, extrapolated from at least 300
    // measured seconds. Hours missing any of the metrics are left out.
    Series series(std::string_view net, const std::vector<std::string>& metrics) const;

    // Removes the hours before the cutoff (the cutoff hour itself stays).
    void prune(std::uint64_t cutoff);

    // Adds the accumulator to the key's (sums and count saturate, so a sum
    // stays a finite number the file reads back); creates it when absent.
    void add(Key key, const Acc& acc);

    // Reads the file text; lines without an hour and the three numbers are
    // skipped, as are sums and seconds that are not finite or below zero.
    // Net and metric are cleaned as the writer cleans them (tsv::clean_field),
    // and lines whose keys then agree add up, so no line read is lost at the
    // next write.
    static Store from_tsv(std::string_view text);
    // The whole file text.
    std::string to_tsv() const;
};

// Folds a series into weekday × local hour cells. Slots out of range are
// ignored.
Grid grid(const Series& series, const std::function<Slot(std::uint64_t)>& slot);

// Weekday (Monday 0) and local hour of a Unix time; (6, 0) when the time
// cannot be converted.
Slot local_slot(std::uint64_t time);

// The file "hourly.tsv" in the settings folder; none without a home.
std::optional<std::filesystem::path> path();

// Adds one measurement at the current hour; saves (pruned) when 300 seconds
// have passed since the last write. Any thread; never fails visibly.
void record(std::string_view net, std::string_view metric, double value, double secs);

// Several measurements taken in one step (the router's received and sent
// bytes of one poll): a save holds all of them or none.
struct Measure {
    std::string_view net;
    std::string_view metric;
    double value = 0.0;
    double secs = 0.0;
};
void record(std::span<const Measure> measures);

// Writes the file now when anything changed since the last write. Called at
// exit; any thread.
void flush();

// The reason the last write failed, empty after a good one.
std::string save_error();

// The clock in Unix seconds; tests replace it (nullptr restores the system
// clock). The function must be safe to call from any thread.
using Clock = store_file::Clock;
void set_clock(Clock clock);
std::uint64_t now();

// The process-wide store. Created at start-up and never destroyed, so late
// threads never meet a destroyed mutex.
using Shared = store_file::Shared<Store>;
extern Shared& STORE;

namespace detail {
// The loaded store; the caller holds STORE.mutex.
Store& loaded();
} // namespace detail

// Runs a read-only query on the store under its lock (loading it first if
// needed) and gives the query's result. Queries must copy what they keep.
template <class Query> auto with(Query&& query) -> std::invoke_result_t<Query, const Store&>
{
    return store_file::with(STORE, path(), std::forward<Query>(query));
}

// Tests only: drops the loaded store unsaved, so the next use reads the file
// again.
void reset_for_tests();

} // namespace hourly
