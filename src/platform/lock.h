// An exclusive lock on the settings folder, so a second running copy of the
// program never writes the same files.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

enum class FolderLock { Held, Busy, Failed };

// Takes an exclusive advisory lock (flock) on "<folder>/.lock" and keeps it
// for the rest of the process. Held: this process holds it (now or from an
// earlier call); Busy: another process holds it; Failed: the lock file could
// not be opened (the strerror text in `error`; a symbolic link is not
// followed). Any thread.
FolderLock lock_folder(const std::filesystem::path& folder, std::string* error = nullptr);

} // namespace platform
