// The router poller: the body of the router poll thread, which asks the router
// every 5 s for its interface counters over SNMP v2c (or, without SNMP, for
// its internet byte totals over UPnP), turns counter differences into byte
// rates, keeps rate histories, reads the router's ARP table and records the
// main interface's bytes in the hourly store.
//
// Threads and locks: `run` is the thread body. It locks `Shared::mutex` only
// to write a status line or to take in a finished poll; the network work
// happens without the lock. The other writer is the traffic tab (GUI thread),
// which sets `preferred_main` and `main` and empties `main_history`. The
// hourly store is written after the state's lock is released, so the two
// locks are never held together.
#pragma once

#include "base/data_dir.h"
#include "traffic/snmp.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace traffic::router {

// One router interface.
struct Iface {
    std::string name;             // ifName, else ifDescr; "Internet (UPnP)" for the gateway
    std::uint64_t speed = 0;      // ifHighSpeed in Mbit/s; 0 when unknown and for UPnP
    std::uint64_t in_octets = 0;  // received byte counter
    std::uint64_t out_octets = 0; // sent byte counter
    double rate_in = 0.0;         // bytes per second, 0 until two polls exist
    double rate_out = 0.0;
    std::uint32_t index = 0; // ifIndex; 1 for UPnP
    bool up = false;         // ifOperStatus is 1 (always for UPnP)
    bool hc = false;         // the 64-bit ifHC counters (no 32-bit wrap correction)
    friend bool operator==(const Iface&, const Iface&) = default;
};

// One rate point: Unix seconds, received and sent bytes per second.
struct Point {
    std::uint64_t secs = 0;
    double rx = 0.0;
    double tx = 0.0;
    friend bool operator==(const Point&, const Point&) = default;
};

inline constexpr std::size_t HISTORY_POINTS = 180; // 15 minutes at 5 s

// The poller's results, shared between the poll thread and its readers.
struct State {
    std::string method; // "SNMP" or "UPnP" of the last successful poll; empty until one
    std::string name;   // sysName.0 or the gateway's name
    std::string descr;  // sysDescr.0 (SNMP only)
    std::vector<Iface> ifaces;
    std::deque<Point> main_history; // the main interface, one point per taken-in poll from the second on
    // The router's ARP table: (IPv4 address in host order, MAC text).
    std::vector<std::pair<std::uint32_t, std::string>> arp;
    std::string status;
    std::unordered_map<std::uint32_t, std::deque<Point>> histories; // by ifIndex
    std::string net_key;               // "Router {identity}", the hourly store's net
    std::optional<std::uint32_t> main; // ifIndex of the main interface
    std::uint64_t updated = 0;         // Unix seconds of the last poll that reached update
    double pending_secs = 0.0;         // seconds gathered while no counter moved
    std::uint32_t preferred_main = 0;  // 0: automatic
    // sysUpTime (hundredths of a second) of the poll whose counters are the
    // rate baseline; none for UPnP or when the agent gave none.
    std::optional<std::uint64_t> uptime;
    // Why the hourly figures of a recording run are not written (the data
    // folder's refusal: another running copy holds it, say); none while they are.
    std::optional<data_dir::Refusal> unsaved;
};

struct Shared {
    mutable std::mutex mutex;
    State state;
};

// One hourly-store record that `update` asks for; written by the caller once
// the state's lock is released.
struct HourlyRecord {
    std::string net;
    std::string metric; // "rx" or "tx"
    double value = 0.0;
    double secs = 0.0;
    friend bool operator==(const HourlyRecord&, const HourlyRecord&) = default;
};

// What one SNMP poll read.
struct Poll {
    std::string name;
    std::string descr;
    std::optional<std::uint64_t> uptime; // sysUpTime.0
    std::vector<Iface> ifaces;
    std::vector<std::pair<std::uint32_t, std::string>> arp;
};

// Timing of the thread (tests shorten it).
struct Options {
    std::chrono::milliseconds interval{5000}; // wait after each poll, in 100 ms slices
    int snmp_retry_cycles = 12;               // SNMP is retried every so many cycles while UPnP serves
    // The main interface's bytes go to the hourly store (the traffic tab's
    // runs); the diagnostic reports write no files.
    bool record_hourly = true;
};

// Body of the router poll thread: returns when `running` is found cleared, or
// at once when addr is not an IP address. A run that recorded hourly bytes
// writes the hourly store's file as it ends, so a stopped run's records are
// on disk whole.
void run(const std::string& addr, std::uint16_t port, const std::string& community,
         std::uint32_t preferred_main, std::shared_ptr<Shared> state,
         std::shared_ptr<std::atomic<bool>> running, const Options& options = {});

// One complete SNMP poll of the router; the first failing request's text.
std::variant<Poll, std::string> snmp_poll(snmp::Client& client);

// Takes a poll's interfaces into the state (caller holds the state's lock).
// dt: seconds since the previous poll that reached update. uptime: the
// agent's sysUpTime, when known; a smaller one than the baseline's means the
// router restarted, and its counters are a new baseline. Gives the hourly
// records to write after the lock is released.
std::vector<HourlyRecord> update(State& state, std::vector<Iface> fresh, std::uint32_t preferred,
                                 std::uint64_t now, double dt,
                                 std::optional<std::uint64_t> uptime = std::nullopt);

// Sets the method of the poll about to be taken in (caller holds the lock).
// Another method than the baseline's starts a new baseline and drops the
// per-interface histories: the UPnP pseudo-interface (index 1) and an SNMP
// interface of the same index are different counters.
void begin_method(State& state, std::string_view method);

// The main interface: the preferred one when present, else the busiest up
// interface whose name does not begin with "lo" (the later on a tie).
std::optional<std::uint32_t> pick_main(const std::vector<Iface>& ifaces, std::uint32_t preferred);

// Six bytes, not all zero, as "00:1A:2B:3C:4D:5E".
std::optional<std::string> mac_text(std::span<const std::uint8_t> bytes);

} // namespace traffic::router

namespace traffic {

// The service under which SNMP communities are kept in the Secret Service.
inline constexpr const char* SNMP_SERVICE = "Q7 Ombrix SNMP";

// "{address}@{MAC}" for a (trimmed) IPv4 address whose MAC this computer
// resolves (scan::neighbour_mac: the neighbour entry, else after a knock, so a
// router missing from the ARP cache keeps its name), else the trimmed text.
// Blocks up to about half a second when the address has no entry.
std::string router_identity(std::string_view addr);
// The same from a given ARP table only: nothing is sent (switches, tests).
std::string router_identity_with(std::string_view addr,
                                 const std::vector<std::pair<std::uint32_t, std::string>>& arp_table);

// The SNMP community stored for an identity, else "public".
std::string stored_community(std::string_view identity);
// The SNMP community stored for the address's identity, else "public".
std::string snmp_community(std::string_view addr);

} // namespace traffic
