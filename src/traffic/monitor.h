// The traffic monitor: the engine behind the traffic tab.
//
// The application object owns one Monitor. All its operations run on the GUI
// thread; what the workers need is handed to them as shared records when they
// start:
//
//   ThisMac / Mirror   capture thread (packet capture -> Stats::add) and the
//                      programs thread (lsof every 3 s -> Stats::programs)
//   Router             router poll thread, topology thread and, with
//                      router_flows, one flow collector thread per bound UDP port
//
// Each start makes its own run: a fresh running flag and fresh statistics
// router and topology records, which the monitor's fields then point at. Stop clears
// the current flag; workers of an earlier run hold only that run's records,
// so a quick Stop then Start never lets them write into the new run, and a
// batch captured after Stop is dropped rather than counted.
//
// Locks: every record has its own mutex; no thread holds two of them at once,
// except the flow collectors (their counters, then the statistics, then the
// status line).
#pragma once

#include "base/i18n.h"
#include "base/status.h"
#include "inventory/daily.h"
#include "platform/admin.h"
#include "traffic/opts.h"
#include "traffic/router.h"
#include "traffic/stats.h"
#include "traffic/topology.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace traffic {

enum class Source : std::uint8_t { ThisMac = 0, Mirror = 1, Router = 2 };

// A line written by worker threads and read by the GUI thread.
using SharedLine = status::Line;

// The statistics of one run. The GUI holds the lock only while it copies
// what changed since its last frame (ReaderLock).
struct StatsRecord {
    mutable std::mutex mutex;
    stats::Stats stats;
    // Readers waiting for `mutex`. Under a flood the capture thread takes the
    // mutex again right after each batch, before the kernel has woken a waiting
    // reader, and the GUI could wait for seconds; a writer that sees a reader
    // announced lets it in first (let_readers_in).
    mutable std::atomic<unsigned> readers{0};
};

// The record's mutex taken by a reader that announced itself.
class ReaderLock {
public:
    explicit ReaderLock(const StatsRecord& record) : record_(record)
    {
        record_.readers.fetch_add(1, std::memory_order_acq_rel);
        record_.mutex.lock();
        record_.readers.fetch_sub(1, std::memory_order_acq_rel);
    }
    ~ReaderLock() { record_.mutex.unlock(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    const StatsRecord& record_;
};

// Called by a writer after it released the mutex and before it takes it
// again: while a reader waits for the mutex, give it the processor. A reader
// holds the mutex only for its copy, so this ends within that time.
void let_readers_in(const StatsRecord& record);

// A message of the access setup in both languages, picked when it is drawn
// (a language switch shows at once).
struct SetupText {
    std::string de, en;
    const std::string& text() const { return i18n::tr(de, en); }
    bool operator==(const SetupText&) const = default;
};

// The setup thread's last message, read by the GUI thread each frame.
class SharedSetupText {
public:
    void set(SetupText text)
    {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    std::optional<SetupText> get() const
    {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<SetupText> text_;
};

// Capture access as the setup thread found it when it ended.
struct SharedAccess {
    mutable std::mutex mutex;
    std::optional<bool> value;
};

// The messages of start failures, in the language of the moment.
std::string local_net_message();
std::string router_address_message();

class Monitor {
public:
    // Reads the local address, the interface list, the default gateway and
    // "traffic.conf"; starts nothing, never fails.
    Monitor();

    // [SECTION] Fields (GUI thread unless a record says otherwise)
    std::string iface; // the interface of ThisMac
    Opts opts;
    std::optional<std::chrono::steady_clock::time_point> last_daily;
    // The clock of the daily hand-over's minute (tests step it by hand).
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
    // The current run's records; replaced by the next start that passes its checks.
    std::shared_ptr<StatsRecord> stats = std::make_shared<StatsRecord>();
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<router::Shared> router = std::make_shared<router::Shared>();
    std::shared_ptr<topology::Shared> topology = std::make_shared<topology::Shared>();
    // Lines shared with the workers for the monitor's whole life.
    std::shared_ptr<SharedLine> error = std::make_shared<SharedLine>();
    std::shared_ptr<SharedLine> flow_status = std::make_shared<SharedLine>();
    daily::Tracker tracker;
    // The one-time access setup.
    std::shared_ptr<SharedSetupText> setup_msg = std::make_shared<SharedSetupText>();
    std::shared_ptr<std::atomic<bool>> setup_busy = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SharedAccess> setup_access = std::make_shared<SharedAccess>();
    // How many setups (and undos) have ended, counted by the setup thread.
    std::shared_ptr<std::atomic<std::uint64_t>> setup_done = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The body of the setup thread; empty: setup_own for this process
    // (tests put a stand-in here).
    std::function<SetupText(bool undo)> setup_job;
    Source source = Source::ThisMac;
    std::uint8_t access = 2; // 0 no, 1 yes, 2 not known yet
    // The SNMP community for the next router start, taken by it; none: the
    // router thread reads the stored one (off the GUI thread: the keychain
    // may wait for the user to unlock it).
    std::optional<std::string> start_community;

    // [SECTION] Operations (GUI thread)
    // Starts the workers of `source` unless a run is going; failures go to `error`.
    void start();
    // Hands each address's bytes of the run to the daily store: at most once
    // a minute unless forced.
    void daily_tick(bool force);
    // Once per frame: the minute's hand-over while running, and the last,
    // forced one as soon as a run has ended on its own (a capture error),
    // so no bytes of the run are lost.
    void tick();
    // At exit: the forced hand-over of a run that is going or has ended unhanded.
    void finish();
    // Starts the capture-rights setup (or its undo) on its own thread; one at a time.
    void run_setup(bool undo);
    // Whether the current or last run is a router run.
    bool router_run() const { return run_source_ == Source::Router; }
    // Whether the statistics are what a router run's flow collectors fed;
    // those of a capture are never shown as flow export.
    bool flow_run() const { return router_run() && run_flows_; }

private:
    void start_capture();
    void start_router();
    // Whether the last run still owes its final hand-over.
    bool final_due_ = false;
    // The source of the current or last run: its bytes are labelled by it,
    // whatever the source selector shows meanwhile.
    Source run_source_ = Source::ThisMac;
    // The router address of the current or last router run as it started
    // (the settings may change since), named by the poller's label.
    std::string run_host_;
    // Whether the current or last router run collected flow export.
    bool run_flows_ = false;
};

// The network label under which a source's bytes go to the daily store; for
// the router it reads this computer's ARP table for the router's MAC.
std::string daily_label(Source source, const Opts& opts);

// Gives `exe` the capture capability (or takes it away), through pkexec
// unless `as_root`: holds the file open, refused unless its path still names
// that very file, and has the command act on the open file (so a file put at
// the path during the password dialog gets nothing); afterwards checks on
// the file itself that the right is there (or gone). Gives the message to show.
SetupText setup_run(bool undo, const platform::admin::ExeFile& exe, bool as_root, const std::string& pkexec);

// The message of a setup (or undo) whose command failed for `why`, with the
// command that does it by hand for `exe`.
SetupText setup_failed(const std::string& why, const std::string& exe, bool undo);

// The body of the setup thread: the same for the program's own executable
// file, refused when the running program has none (started through a loader
// or wrapper, or its file replaced or deleted since the start).
SetupText setup_own(bool undo, bool as_root, const std::string& pkexec);

} // namespace traffic
