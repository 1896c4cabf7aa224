// Switch discovery, polling and port placement.
//
// The topology thread (run) finds the managed switches among the router's ARP
// neighbours, the user's switch addresses and the switches of the previous
// cycle, polls each over SNMP v2c (bridge ports, forwarding table, LLDP
// neighbours) and places every device MAC on one switch port (assign). The
// result, `Topology`, lives in a record shared with the traffic views.
//
// Threads: run is the body of the topology thread; it polls the candidates of
// a cycle on a bounded pool of worker threads, which draw what they hold
// from one byte budget (CYCLE_BYTES), each sure of its share (FLOOR_SHARES),
// and joins them all before it places anything. Locks: the router state's lock only to copy its ARP list,
// the topology's lock only to write the searching status and to publish; the
// two are never held together by this thread.
//
//   [SECTION] the thread
//   [SECTION] one switch
//   [SECTION] placement
//   [SECTION] texts
#pragma once

#include "traffic/snmp.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace traffic::router {
struct Shared;
}

namespace traffic::topology {

// Why a switch was read in part: how the walk that ended early ended
// (snmp::End::Budget also when what the poll keeps of its tables was refused),
// with the agent's error status for snmp::End::AgentError.
struct Cut {
    snmp::End end = snmp::End::Table;
    std::int64_t status = 0;
    friend bool operator==(const Cut&, const Cut&) = default;
};

// One switch of the published topology.
struct SwitchInfo {
    std::optional<std::size_t> parent; // switch index it hangs below
    std::string name;                  // sysName, or the address when that is empty
    std::string descr;                 // sysDescr; may hold several lines
    std::optional<std::string> uplink; // name of its port towards the router
    std::size_t ports = 0;             // number of bridge ports
    std::size_t devices = 0;           // device MACs placed on it
    std::uint32_t ip = 0;              // management IPv4 address, host order
    bool cut = false;                  // its tables were read in part (SwitchData::cut)
    Cut why;                           // why, when cut
};

// The result of one poll cycle.
struct Topology {
    // The switches that answered, in ascending address order; the position is
    // the switch index of `placed` and `SwitchInfo::parent`.
    std::vector<SwitchInfo> switches;
    // Device MAC ("00:1A:2B:3C:4D:5E") to (switch index, port name). Ordered,
    // so every reader visits it the same way.
    std::map<std::string, std::pair<std::size_t, std::string>> placed;
    std::string status;        // the cycle's status line
    std::uint64_t updated = 0; // Unix seconds of the last finished cycle; 0: none yet
};

// The shared record of the monitor or a report.
struct Shared {
    mutable std::mutex mutex;
    Topology topology;
};

// The raw answer of one switch.
struct SwitchData {
    std::string name;                                // sysName.0, cleaned, line feeds as spaces
    std::string descr;                               // sysDescr.0, cleaned, line feeds kept
    std::vector<std::string> macs;                   // own MACs: bridge address, then the router's ARP entry
    std::map<std::uint32_t, std::string> port_names; // bridge port -> interface name
    std::vector<std::pair<std::string, std::uint32_t>> fdb;  // (MAC, bridge port), sorted, unique, no port 0
    std::vector<std::pair<std::string, std::uint32_t>> lldp; // (chassis MAC or "", local port)
    std::uint32_t ip = 0;                                    // polled address, host order
    // A table was read in part: the switch's share of the cycle's memory
    // budget was spent, a walk ended at its row or byte limit, the poll's time
    // ran out, or the agent stopped answering, answered with an error or
    // stopped moving on.
    bool cut = false;
    Cut why; // the first such end of the poll
};

// [SECTION] the thread

// The router's ARP list as (IPv4 address in host order, MAC text), copied
// under the router state's lock by the caller's function.
using ArpList = std::vector<std::pair<std::uint32_t, std::string>>;
using ArpSource = std::function<ArpList()>;

// The poll of one switch: an error text, none (answers SNMP but is no
// bridge), or its data. Arguments: address (host order), port, community,
// the router's ARP MAC for the address.
using PollResult = std::variant<std::string, std::optional<SwitchData>>;
using PollFn = std::function<PollResult(std::uint32_t, std::uint16_t, const std::string&,
                                        const std::optional<std::string>&)>;

// What the switch data of one cycle may hold at once, in bytes, shared by
// all its polls (see PollLimits): the rows of the walks under way
// (snmp::row_bytes), the tables a poll builds from them, and what each
// switch keeps until the cycle has placed and published it, counted at what
// it costs through placement (about 500 bytes a forwarding-table entry). Eight
// switches with 20,000 entries each fit; a pool of hostile switches stops here.
inline constexpr std::size_t CYCLE_BYTES = std::size_t{96} << 20;
// Each switch a cycle polls is sure of a share of the budget, set aside for it
// from the cycle's start until its poll ends: an equal share when more than
// FLOOR_SHARES switches are polled, else the budget / FLOOR_SHARES, so that
// the large tables of a few switches still draw on the rest. A switch listed
// after many hostile ones thus still reads a small table whole.
inline constexpr std::size_t FLOOR_SHARES = 32;
// The floor of each of `polls` switch polls: together never more than the budget.
std::size_t floor_share(std::size_t budget, std::size_t polls);

// The most one switch's poll may take. A lawful switch stays far below it
// (a 20,000-row table at 25 rows an answer and 100 ms an answer takes 80 s);
// an agent that sends one row an answer just inside each wait would hold
// the cycle for hours a table.
inline constexpr std::chrono::milliseconds POLL_TIME{300000};

struct Options {
    std::chrono::milliseconds first_wait{6000};
    std::chrono::milliseconds sleep{60000};
    std::chrono::seconds retry{300};                // a silent ARP neighbour is not asked again for this long
    std::size_t workers = 32;                       // switch polls at once
    std::chrono::milliseconds poll_time{POLL_TIME}; // the most one real switch poll may take
    std::size_t budget = CYCLE_BYTES;               // what the switch data of a cycle may hold (real polls)
    PollFn poll;                                    // poll_switch (after a sweep) when empty
    // The community of an address; the one stored for its ARP-cache identity when empty.
    std::function<std::string(std::uint32_t)> community;
    // Own addresses; those of lladdr::interfaces when empty.
    std::optional<std::vector<std::uint32_t>> own;
    // The router's MAC as this computer resolves it, asked when the router's
    // own ARP table does not list the router (net-snmp never does); none when empty.
    std::function<std::optional<std::string>(std::uint32_t)> router_mac;
};

// Body of the topology thread: first cycle after 6 s, then 60 s after each
// publish, until `running` is cleared (seen within 100 ms while waiting, and
// within about 100 ms by the polls of a cycle, which then publishes nothing).
// `extra` are the user's switch addresses, polled every cycle.
void run_with(std::uint32_t router_ip, std::vector<std::uint32_t> extra, std::uint16_t port, ArpSource arp,
              std::shared_ptr<Shared> topology, std::shared_ptr<std::atomic<bool>> running,
              const Options& options = {});

// The topology thread as the traffic monitor and the --topology report start
// it: run_with on the router state's ARP list (copied under its lock) with
// the fixed timing, the community stored for each address, this computer's
// own addresses and its neighbour entry of the router (live_options).
// `router_ip` is the router's IPv4 address.
void run(std::uint32_t router_ip, std::vector<std::uint32_t> extra, std::uint16_t port,
         std::shared_ptr<router::Shared> router, std::shared_ptr<Shared> topology,
         std::shared_ptr<std::atomic<bool>> running);
// The options of a real topology thread: fixed timing, the router's MAC from
// this computer's neighbour table (scan::neighbour_mac).
Options live_options();

// One cycle (for run_with and its tests): candidates, polls, placement, status.
// The thread-local memory of the thread lives in `Memory`.
struct Memory {
    std::vector<std::uint32_t> own;
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> tried;
    std::vector<std::uint32_t> previous;
    std::size_t peak_workers = 0; // the most worker threads one cycle ran at once
};
// With `running` given, real polls end soon after it is cleared; the cycle
// then publishes nothing and puts back the status it had replaced.
void cycle(std::uint32_t router_ip, const std::vector<std::uint32_t>& extra, std::uint16_t port,
           const ArpList& arp, Shared& topology, Memory& memory, const Options& options,
           const std::atomic<bool>* running = nullptr);

// The candidates of a cycle, in ascending address order without repeats.
std::vector<std::uint32_t> candidates(std::uint32_t router_ip, const std::vector<std::uint32_t>& extra,
                                      const ArpList& arp, const Memory& memory,
                                      std::chrono::steady_clock::time_point now, std::chrono::seconds retry);

// [SECTION] one switch

// What a cycle gives each real poll: the run's flag (the poll's waits end
// soon after it is cleared, and the poll then fails) and its share of the
// byte budget all polls of the cycle draw from (a table that would overdraw
// it is cut short, and the SwitchData marked `cut`). Either may be absent.
// `bridge`: the sweep saw this device answer with bridge ports, so a poll
// that then fails gives the switch marked `cut` rather than an error.
// `deadline`: when the poll's time is up; the poll then ends with what it
// read, the switch marked `cut` (snmp::End::TimeLimit).
struct PollLimits {
    const std::atomic<bool>* running = nullptr;
    snmp::Budget* budget = nullptr;
    bool bridge = false;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Polls one switch over SNMP v2c (see PollFn). Once the switch leaves a
// request unanswered, or its time is up, it is asked nothing more: the poll
// gives what it read, marked `cut`.
PollResult poll_switch(std::uint32_t ip, std::uint16_t port, const std::string& community,
                       const std::optional<std::string>& known_mac, const PollLimits& limits = {});

// What the sweep heard from a target: nothing, an answer, or an answer that
// holds bridge ports (a switch).
enum class Heard : std::uint8_t { Silent, Other, Bridge };

// Which of the targets (address, community) answer SNMP at all: the poll's
// first request (a GetBulkRequest for dot1dBasePortIfIndex) goes to every
// target at once from one socket, with one resend to those still silent after
// 1.5 s, the same waits a client gives one agent. An answer counts when it
// comes from the target's address with its request id; every answer that
// reached the socket before the last wait ended is read. The cycle polls only
// those that answered, so silent neighbours cost one shared wait, not a
// worker each. When the socket dropped datagrams on the way (many large
// answers at once overflow its buffer), those still silent are asked again,
// streamed so that no more answers are under way at once than the buffer
// holds: about one more wait, however many are silent.
// The wait ends early, all counted silent, once `running` is found cleared.
// `buffer`: the receive buffer asked for (the system may grant less).
inline constexpr std::size_t SWEEP_BUFFER = std::size_t{16} << 20; // 64 full datagrams take 4 MB
std::vector<Heard> sweep(const std::vector<std::pair<std::uint32_t, std::string>>& targets,
                         std::uint16_t port, const std::atomic<bool>* running = nullptr,
                         std::size_t buffer = SWEEP_BUFFER);

// [SECTION] placement

// The polled switches (ascending address order) and the router MACs (zero or
// one) in; switches, parents, uplinks and device places out. Never fails.
Topology assign(const std::vector<SwitchData>& switches, const std::vector<std::string>& router_macs);

// [SECTION] texts

// Six bytes, not all zero, as "00:1A:2B:3C:4D:5E".
std::optional<std::string> mac_text(std::span<const std::uint8_t> bytes);
// Six index components, each at most 255, as a MAC text.
std::optional<std::string> mac_from_index(std::span<const std::uint32_t> components);

// The status texts of a cycle.
std::string searching_text(std::size_t candidates);
std::string result_text(std::size_t switches, std::size_t placed);
// Why a switch was read in part, in the current language.
std::string cut_reason(const Cut& why);
// What the result text gets when switches were cut short (address and
// reason each): their number, the reason when they share one, and the first
// three addresses (each with its reason when they differ); empty when none was.
std::string cut_text(const std::vector<std::pair<std::uint32_t, Cut>>& cut);
// Every switch read in part, for the views when the status names only the
// first three: "Read in part: " and all their addresses (each with its reason
// when they differ); empty when the status names them all.
std::string cut_list_text(std::span<const SwitchInfo> switches);

} // namespace traffic::topology
