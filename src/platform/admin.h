// Administrator rights for the capture setup: the capture capability is a
// file capability on our own executable, set with setcap, through pkexec
// unless we already run as root.
#pragma once

#include <optional>
#include <string>

namespace platform::admin {

inline constexpr const char* SETCAP = "/usr/sbin/setcap";
inline constexpr const char* PKEXEC = "/usr/bin/pkexec";
// The capability set that lets the program open packet sockets.
inline constexpr const char* CAPTURE_CAPS = "cap_net_raw=eip";

// Our own executable's absolute path (/proc/self/exe); none when unreadable.
std::optional<std::string> own_executable();

// Whether this process runs with the effective user id 0.
bool is_root();

// The account of the real user id (getpwuid), not $USER; empty when unknown.
std::string account_name();

// Whether the file carries any file capability (its security.capability
// attribute exists). Needs no rights.
bool has_file_capability(const std::string& path);

} // namespace platform::admin
