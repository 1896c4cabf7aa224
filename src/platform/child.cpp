#include "platform/child.h"

#include "platform/spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

void close_fd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

StreamingChild::~StreamingChild()
{
    reset();
}

void StreamingChild::reset()
{
    if (pid_ > 0 && !reaped_) {
        kill();
        close_output();
        reap();
    }
    close_output();
    pid_ = -1;
    reaped_ = false;
    status_ = 0;
}

StreamingChild::StreamingChild(StreamingChild&& o) noexcept
    : pid_(o.pid_), out_(o.out_), err_(o.err_), reaped_(o.reaped_), status_(o.status_)
{
    o.pid_ = -1;
    o.out_ = o.err_ = -1;
}

StreamingChild& StreamingChild::operator=(StreamingChild&& o) noexcept
{
    if (this != &o) {
        reset();
        pid_ = o.pid_;
        out_ = o.out_;
        err_ = o.err_;
        reaped_ = o.reaped_;
        status_ = o.status_;
        o.pid_ = -1;
        o.out_ = o.err_ = -1;
    }
    return *this;
}

StreamingChild StreamingChild::start(const std::vector<std::string>& argv,
                                     const std::optional<std::string>& input, std::string& error)
{
    StreamingChild c;
    if (argv.empty()) {
        error = std::strerror(ENOENT);
        return c;
    }
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {in, out, err}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    if ((input && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        close_all();
        return c;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (input)
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    pid_t pid = -1;
    const int rc = start_process(argv, &fa, pid);
    posix_spawn_file_actions_destroy(&fa);
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    if (rc != 0) {
        error = std::strerror(rc);
        close_all();
        return c;
    }
    c.pid_ = pid;
    c.out_ = out[0];
    c.err_ = err[0];
    out[0] = err[0] = -1;
    if (input) {
        // A child that does not read its input must not block us: a full pipe
        // or a child that ended stops the writing (SIGPIPE is ignored for the
        // write: MSG_NOSIGNAL does not exist for pipes, so the flag is cleared).
        int flags = fcntl(in[1], F_GETFL);
        fcntl(in[1], F_SETFL, flags | O_NONBLOCK);
        sigset_t pipe_set, old;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
        std::string_view rest = *input;
        while (!rest.empty()) {
            const ssize_t n = ::write(in[1], rest.data(), rest.size());
            if (n > 0) {
                rest.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd p{in[1], POLLOUT, 0};
                if (poll(&p, 1, 500) > 0 && !(p.revents & (POLLERR | POLLHUP))) continue;
            }
            break;
        }
        // Consume a SIGPIPE raised by this thread's write before unblocking.
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {}
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        close_fd(in[1]);
    }
    return c;
}

bool StreamingChild::pump(std::chrono::milliseconds slice,
                          const std::function<void(Stream, std::string_view)>& sink)
{
    if (out_ < 0 && err_ < 0) return false;
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const int r = poll(p, 2, static_cast<int>(slice.count()));
    if (r < 0) {
        if (errno == EINTR) return true;
        close_output();
        return false;
    }
    if (r == 0) return true;
    char buf[8192];
    for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? out_ : err_;
        if (fd < 0 || p[i].revents == 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            sink(i == 0 ? Stream::Out : Stream::Err, std::string_view(buf, static_cast<std::size_t>(n)));
        else if (n == 0 || errno != EINTR)
            close_fd(fd);
    }
    return out_ >= 0 || err_ >= 0;
}

bool StreamingChild::kill() const
{
    if (pid_ <= 0 || reaped_) return false;
    const int group = ::kill(-pid_, SIGKILL);
    const int self = ::kill(pid_, SIGKILL);
    return group == 0 || self == 0;
}

void StreamingChild::close_output()
{
    close_fd(out_);
    close_fd(err_);
}

int StreamingChild::reap()
{
    if (pid_ <= 0 || reaped_) return status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    reaped_ = true;
    status_ = status;
    return status_;
}

} // namespace platform

namespace platform {

int StreamingChild::exit_code() const
{
    return reaped_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

} // namespace platform
