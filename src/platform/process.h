// Child processes: started from an argument vector (never a shell), with
// LC_ALL=C, close-on-exec descriptors, standard input from /dev/null, standard
// error to /dev/null unless it is read, and a deadline after which the child is
// killed and reaped. Every child is always reaped.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct RunOptions {
    std::chrono::milliseconds deadline{5000};
    bool capture_stderr = false;      // append stderr to the output instead of /dev/null
    std::size_t max_output = 4 << 20; // bytes kept; the rest is read and dropped
};

struct RunResult {
    bool started = false;   // false: the program could not be started (see error)
    bool timed_out = false; // the deadline passed and the child was killed
    int exit_code = -1;     // exit status, or -1 when killed by a signal
    std::string output;     // standard output as UTF-8, invalid bytes replaced by U+FFFD
    std::string error;      // why it could not be started (strerror text)
};

// Runs argv[0] (an absolute path) with the given arguments and waits for it.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opts = {});

// Starts argv detached from us (for xdg-open and viewers): the child is reaped by
// a short-lived thread, so no zombie remains. Gives an error text on failure.
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv);

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace platform
