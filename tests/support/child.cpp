#include "support/child.h"

#include "platform/spawn.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// The first argument of a copy of the test program started for a piece; the
// piece's name and its arguments follow.
constexpr const char* MARKER = "--ombrix-child-part";

// Filled by the ChildPart objects while static objects are made, read by
// main and the tests after: no lock needed. Never destroyed, so a part made
// in another file may still register or be looked up while others end.
std::map<std::string, ChildPart::Body>& parts()
{
    static auto* registered = new std::map<std::string, ChildPart::Body>;
    return *registered;
}

// "status 3", "signal 6": how a reaped child ended.
std::string ending(int status)
{
    if (WIFEXITED(status)) return "status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

} // namespace

ChildPart::ChildPart(std::string name, Body body) : name_(std::move(name))
{
    if (!parts().emplace(name_, std::move(body)).second) {
        std::fprintf(stderr, "two child parts are named %s\n", name_.c_str());
        std::abort();
    }
}

std::string ChildPart::output(const std::vector<std::string>& args) const
{
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "child part " + name_ + ": no test program: " + ec.message();
    std::vector<std::string> argv{self.string(), MARKER, name_};
    argv.insert(argv.end(), args.begin(), args.end());

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "child part " + name_ + ": " + std::strerror(errno);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    pid_t pid = -1;
    const int rc = platform::start_process(argv, &fa, pid);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return "child part " + name_ + " could not start: " + std::strerror(rc);
    }

    // Reads in half-second slices until the child closes its output, then
    // waits for it to end, both within the one limit.
    const auto end = Clock::now() + std::chrono::seconds(60);
    std::string out;
    for (bool open = true; open && Clock::now() < end;) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 500) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            open = false;
        else
            out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (reaped == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) return out;
    if (reaped == pid) return "child part " + name_ + " ended with " + ending(status) + "; it wrote: " + out;
    ::kill(-pid, SIGKILL); // its process group: it and anything it started
    ::waitpid(pid, nullptr, 0);
    return "child part " + name_ + " did not end within 60 s; it wrote: " + out;
}

std::optional<int> run_child_part(int argc, char** argv)
{
    if (argc < 3 || std::strcmp(argv[1], MARKER) != 0) return std::nullopt;
    // Ends with the test that started it, should that be killed first.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const auto part = parts().find(argv[2]);
    if (part == parts().end()) {
        std::fprintf(stderr, "no child part is named %s\n", argv[2]);
        return 2;
    }
    const std::string out = part->second(std::vector<std::string>(argv + 3, argv + argc));
    for (std::size_t done = 0; done < out.size();) {
        const ssize_t n = ::write(1, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 1;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace testsupport
