// A child process whose standard output and standard error are read while it
// runs (the network tools stream them line by line into their output pane).
//
// Started from an argument vector (never a shell) with LC_ALL=C, in its own
// process group, every descriptor close-on-exec. Standard input is a pipe that
// the starter fills and closes, or /dev/null.
//
// Threads: one thread pumps and reaps; kill() may be called from any other
// thread as long as the child has not been reaped (the caller keeps it under a
// lock and takes it out before reaping, so a pid is never signalled after it
// could have been reused).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

class StreamingChild {
public:
    enum class Stream { Out, Err };

    StreamingChild() = default;
    ~StreamingChild(); // kills and reaps a child still running
    StreamingChild(StreamingChild&& other) noexcept;
    StreamingChild& operator=(StreamingChild&& other) noexcept;
    StreamingChild(const StreamingChild&) = delete;
    StreamingChild& operator=(const StreamingChild&) = delete;

    // Starts argv[0] (an absolute path). With `input`, its bytes are written to
    // the child's standard input, which is then closed (write errors ignored);
    // without, standard input reads /dev/null. On failure the error text
    // (strerror; a missing program gives "No such file or directory").
    static StreamingChild start(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                                std::string& error);

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits at most `slice` for output and hands every piece that arrived to
    // `sink`. False once both streams have ended (or could not be read).
    bool pump(std::chrono::milliseconds slice, const std::function<void(Stream, std::string_view)>& sink);

    // SIGKILL to the child's process group and to the child. A child that
    // runs with other rights (pkexec before it drops them) may refuse it: the
    // result is then false and close_output() lets it end at its next write.
    bool kill() const;
    // Closes our ends of its output pipes.
    void close_output();
    // Waits for the child to end; its wait status. Idempotent.
    int reap();
    // After reap(): the exit code, or -1 when a signal ended the child.
    int exit_code() const;

private:
    void reset();

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

} // namespace platform
