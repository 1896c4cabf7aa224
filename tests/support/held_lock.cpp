#include "support/held_lock.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

HeldLock::HeldLock(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    const std::string lock_path = (folder / ".lock").string();
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    child_ = fork();
    if (child_ < 0) throw std::runtime_error("fork failed");
    if (child_ == 0) {
        // Only system calls here: the parent may have other threads.
        close(ready[0]);
        close(release[1]);
        int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        char c;
        while (read(release[0], &c, 1) > 0) {}
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_fd_ = release[1];
    char ok = '0';
    const bool got = read(ready[0], &ok, 1) == 1;
    close(ready[0]);
    if (!got || ok != '1') {
        this->~HeldLock();
        throw std::runtime_error("the child could not take the lock");
    }
}

HeldLock::~HeldLock()
{
    if (release_fd_ >= 0) close(release_fd_);
    release_fd_ = -1;
    if (child_ > 0) {
        int status = 0;
        waitpid(child_, &status, 0);
    }
    child_ = -1;
}

} // namespace testsupport
