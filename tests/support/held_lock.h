// Another process holding a folder's lock, as a second running copy of the
// program would: a child takes flock on "<folder>/.lock" and keeps it until
// this object ends.
#pragma once

#include <filesystem>
#include <sys/types.h>

namespace testsupport {

class HeldLock {
public:
    // Makes the folder when missing; throws when the child cannot take the lock.
    explicit HeldLock(const std::filesystem::path& folder);
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    pid_t child_ = -1;
    int release_fd_ = -1; // closing it lets the child end
};

} // namespace testsupport
