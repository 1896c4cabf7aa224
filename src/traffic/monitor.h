// The traffic monitor: the engine behind the traffic tab.
//
// This is the monitor's outline as the application object holds it: its
// source and running flag, the shared error line, construction and the
// start/daily hand-over operations. Capture, flow collection and router
// polling join it later; until then start() reports that capture is not
// available and never raises `running`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace traffic {

enum class Source : std::uint8_t { ThisMac = 0, Mirror = 1, Router = 2 };

// A line written by worker threads and read by the GUI thread.
struct SharedLine {
    mutable std::mutex mutex;
    std::optional<std::string> text;
    void set(std::optional<std::string> t)
    {
        std::lock_guard lock(mutex);
        text = std::move(t);
    }
    std::optional<std::string> get() const
    {
        std::lock_guard lock(mutex);
        return text;
    }
};

class Monitor {
public:
    // Reads nothing yet, starts nothing, never fails.
    Monitor();

    Source source = Source::ThisMac;
    // True while capture or collection runs; written by the workers.
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    // The last failure of start or of a worker, shown by the traffic tab.
    std::shared_ptr<SharedLine> error = std::make_shared<SharedLine>();

    // Starts the workers of `source` unless they run; failures go to `error`.
    void start();
    // Hands the byte counts of the day to the daily store: at most once a
    // minute unless forced. GUI thread.
    void daily_tick(bool force);

    // Number of hand-overs made (a forced one counts too).
    std::uint64_t daily_handovers = 0;

private:
    std::optional<std::int64_t> last_daily_;
};

} // namespace traffic
