// Xvfb servers of the tests, apart from the screenshot runs of xvfb.cpp, so a
// test that needs only a display does not pull in the picture code.
#include "support/xvfb.h"

#include "platform/spawn.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace xvfb {

namespace {

using Clock = std::chrono::steady_clock;

// Starts Xvfb writing its display number to our pipe as its descriptor 3;
// its standard input, output and error on /dev/null.
pid_t spawn_xvfb(const std::string& screen, int write_fd)
{
    std::vector<std::string> argv{"/usr/bin/Xvfb", "-displayfd", "3",   "-screen", "0",
                                  screen,          "-nolisten",  "tcp", "-noreset"};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, write_fd, 3);
    pid_t pid = -1;
    if (platform::start_process(argv, &fa, pid) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// SIGTERM, then SIGKILL when it has not ended within a limit for a loaded machine; always reaped.
void end(pid_t pid)
{
    kill(pid, SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (Clock::now() < until) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

} // namespace

std::pair<int, std::string> start_server(const std::string& screen)
{
    // Several test programs start servers at once and may race for the same
    // display number; a server that loses that race ends at once, so it is
    // tried again a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
        int pipefd[2];
        if (pipe2(pipefd, O_CLOEXEC) != 0) return {-1, {}};
        const pid_t pid = spawn_xvfb(screen, pipefd[1]);
        close(pipefd[1]);
        if (pid <= 0) {
            close(pipefd[0]);
            return {-1, {}};
        }
        // Until it tells its display or ends (which closes the pipe); the
        // limit is many times its start-up on a quiet machine.
        std::string display;
        pollfd p{pipefd[0], POLLIN, 0};
        const auto until = Clock::now() + std::chrono::seconds(60);
        char buf[32];
        while (Clock::now() < until && display.find('\n') == std::string::npos) {
            if (poll(&p, 1, 200) > 0) {
                const ssize_t n = read(pipefd[0], buf, sizeof buf);
                if (n <= 0) break;
                display.append(buf, static_cast<std::size_t>(n));
            }
        }
        close(pipefd[0]);
        if (const auto nl = display.find('\n'); nl != std::string::npos && nl > 0)
            return {pid, display.substr(0, nl)};
        end(pid);
    }
    return {-1, {}};
}

Server::Server()
{
    const auto [pid, display] = start_server("1280x800x24");
    if (pid <= 0) return;
    pid_ = pid;
    display_ = ":" + display;
}

Server::~Server()
{
    if (pid_ > 0) end(pid_);
}

} // namespace xvfb
