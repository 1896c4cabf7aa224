// Another process holding a folder's lock, as a second running copy of the
// program would: util-linux's flock takes flock on "<folder>/.lock" and runs
// cat, which keeps it until this object ends.
#pragma once

#include <filesystem>
#include <sys/types.h>

namespace testsupport {

class HeldLock {
public:
    // Makes the folder when missing; throws when the lock cannot be taken.
    explicit HeldLock(const std::filesystem::path& folder);
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    pid_t child_ = -1;
    int release_fd_ = -1; // cat's input: closing it lets the holder end
};

} // namespace testsupport
