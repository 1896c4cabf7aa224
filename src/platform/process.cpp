#include "platform/process.h"

#include "platform/spawn.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

struct Spawned {
    pid_t pid = -1;
    int out_fd = -1;
    std::string error;
};

Spawned spawn(const std::vector<std::string>& argv, bool want_stdout, bool stderr_to_stdout)
{
    Spawned s;
    if (argv.empty()) {
        s.error = "no program";
        return s;
    }
    int pipefd[2] = {-1, -1};
    if (want_stdout && pipe2(pipefd, O_CLOEXEC) != 0) {
        s.error = std::strerror(errno);
        return s;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (want_stdout) {
        posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
        if (stderr_to_stdout)
            posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
        else
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    int rc = start_process(argv, &fa, pid);
    posix_spawn_file_actions_destroy(&fa);
    if (want_stdout) close(pipefd[1]);
    if (rc != 0) {
        if (want_stdout) close(pipefd[0]);
        s.error = std::strerror(rc);
        return s;
    }
    s.pid = pid;
    s.out_fd = want_stdout ? pipefd[0] : -1;
    return s;
}

} // namespace

std::string utf8_lossy(std::string_view b)
{
    std::string out;
    out.reserve(b.size());
    std::size_t i = 0;
    const auto n = b.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(b[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07u;
        }
        bool good = len != 0 && i + len <= n;
        for (std::size_t k = 1; good && k < len; ++k) {
            auto cc = static_cast<unsigned char>(b[i + k]);
            if ((cc & 0xC0) != 0x80) good = false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        if (good) {
            // Overlong forms, surrogates and values past U+10FFFF are invalid.
            if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                (cp >= 0xD800 && cp <= 0xDFFF))
                good = false;
        }
        if (good) {
            out.append(b.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Skip the lead byte and any continuation bytes that belong to it.
            ++i;
            while (i < n && len > 1 && (static_cast<unsigned char>(b[i]) & 0xC0) == 0x80) {
                ++i;
                --len;
            }
        }
    }
    return out;
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& opts)
{
    RunResult r;
    auto s = spawn(argv, true, opts.capture_stderr);
    if (s.pid < 0) {
        r.error = s.error;
        return r;
    }
    r.started = true;
    const auto end = std::chrono::steady_clock::now() + opts.deadline;
    std::string raw;
    char buf[8192];
    bool open = true;
    while (open) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timed_out = true;
            break;
        }
        pollfd p{s.out_fd, POLLIN, 0};
        int pr = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
        if (pr < 0 && errno != EINTR) break;
        if (pr <= 0) continue;
        ssize_t got = read(s.out_fd, buf, sizeof buf);
        if (got > 0) {
            if (raw.size() < opts.max_output)
                raw.append(
                    buf, std::min<std::size_t>(static_cast<std::size_t>(got), opts.max_output - raw.size()));
        } else if (got == 0 || errno != EINTR) {
            open = false;
        }
    }
    close(s.out_fd);
    int status = 0;
    if (r.timed_out) {
        kill(-s.pid, SIGKILL);
        kill(s.pid, SIGKILL);
        while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {}
    } else {
        // Output closed: the child is ending; wait for it within what is left of the deadline.
        for (;;) {
            pid_t w = waitpid(s.pid, &status, WNOHANG);
            if (w == s.pid) break;
            if (w < 0 && errno != EINTR) break;
            if (std::chrono::steady_clock::now() >= end) {
                r.timed_out = true;
                kill(-s.pid, SIGKILL);
                kill(s.pid, SIGKILL);
                while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {}
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (!r.timed_out && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.output = utf8_lossy(raw);
    return r;
}

std::optional<std::string> spawn_detached(const std::vector<std::string>& argv)
{
    auto s = spawn(argv, false, false);
    if (s.pid < 0) return s.error;
    auto reap = [pid = s.pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    };
    try {
        std::thread(reap).detach();
    } catch (...) {
        // No thread to spare: wait here rather than leave a zombie (the
        // programs started this way hand off to their viewer and end quickly).
        reap();
    }
    return std::nullopt;
}

} // namespace platform
