// Administrator rights for the capture setup: the capture capability is a
// file capability on our own executable, set with setcap, through pkexec
// unless we already run as root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace platform::admin {

inline constexpr const char* SETCAP = "/usr/sbin/setcap";
inline constexpr const char* PKEXEC = "/usr/bin/pkexec";
// The capability set that lets the program open packet sockets.
inline constexpr const char* CAPTURE_CAPS = "cap_net_raw=eip";

// A file named by its path and known by its device and inode, so a later
// look can tell whether the path still names the same file.
struct ExeFile {
    std::string path;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
};

// Why the running program has no executable file that may get a right.
enum class ExeProblem {
    Unreadable,    // /proc/self/exe or the file cannot be read
    ThroughLoader, // started through the dynamic loader or another wrapper:
                   // /proc/self/exe names that program, not ours
    Replaced,      // the file at the path was replaced or deleted since the start
};

// The program's own executable file: the file the running code was mapped
// from, which must be the file /proc/self/exe names and still stand at that
// path (same device and inode).
std::variant<ExeFile, ExeProblem> own_executable();

// The file at `path` now (stat, following links); none when it cannot be read.
std::optional<ExeFile> file_at(const std::string& path);

// Whether `file.path` still names that very file (same device and inode).
bool still_names(const ExeFile& file);

// The command a user types in a terminal to do the setup (or its undo) by
// hand, the path quoted as one shell word when it needs quoting.
std::string by_hand(const std::string& exe, bool undo);

// Whether this process runs with the effective user id 0.
bool is_root();

// The account of the real user id (getpwuid), not $USER; empty when unknown.
std::string account_name();

// Whether the file carries any file capability (its security.capability
// attribute exists). Needs no rights.
bool has_file_capability(const std::string& path);

} // namespace platform::admin
