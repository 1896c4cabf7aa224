#include "support/held_lock.h"

#include "platform/spawn.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// A fresh process rather than a fork: this process may have other threads,
// and a forked child could wait for good on a lock one of them held.
HeldLock::HeldLock(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    const std::string lock_path = (folder / ".lock").string();
    // Made here with the program's own mode, not flock's 0666.
    const int made = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (made < 0) throw std::runtime_error("cannot make " + lock_path);
    close(made);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    // One byte for cat to hand back once flock holds the lock; written before
    // the start, so a holder that ends at once cannot make the write fail.
    const char token = '1';
    const bool written = write(in[1], &token, 1) == 1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc =
        platform::start_process({"/usr/bin/flock", "--nonblock", lock_path, "/usr/bin/cat"}, &fa, child_);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    release_fd_ = in[1];
    if (rc != 0) child_ = -1;
    // flock ends without running cat when another process holds the lock:
    // then its output ends with nothing.
    char echo = 0;
    ssize_t n = -1;
    while (rc == 0 && (n = read(out[0], &echo, 1)) < 0 && errno == EINTR) {}
    close(out[0]);
    if (!written || n != 1 || echo != token) {
        this->~HeldLock();
        throw std::runtime_error("flock could not take the lock");
    }
}

HeldLock::~HeldLock()
{
    if (release_fd_ >= 0) close(release_fd_);
    release_fd_ = -1;
    if (child_ > 0) {
        int status = 0;
        while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {}
    }
    child_ = -1;
}

} // namespace testsupport
