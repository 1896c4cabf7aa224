#include "platform/lock.h"

#include "platform/os_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

FolderLock lock_folder(const std::filesystem::path& folder, std::string* error)
{
    // Descriptors stay open for the life of the process (the lock goes with them).
    static std::mutex mutex;
    static std::map<std::filesystem::path, int>* held = new std::map<std::filesystem::path, int>();
    std::lock_guard guard(mutex);
    if (held->count(folder)) return FolderLock::Held;
    auto path = folder / ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = os_error(errno);
        return FolderLock::Failed;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) return FolderLock::Busy;
        if (error) *error = os_error(err);
        return FolderLock::Failed;
    }
    (*held)[folder] = fd;
    return FolderLock::Held;
}

} // namespace platform
