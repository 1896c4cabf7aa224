// Administrator rights for the capture setup: the capture capability is a
// file capability on our own executable, written by setfattr through pkexec
// unless we already run as root. The command names the file we hold open,
// /proc/<our pid>/fd/<n>: the kernel resolves that name to the open file
// itself, so a file put at the executable's path while the administrator
// types the password gets nothing. (setcap refuses such names: it takes only
// a path whose last part is a regular file, and that part can be replaced.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::admin {

inline constexpr const char* SETFATTR = "/usr/bin/setfattr";
inline constexpr const char* PKEXEC = "/usr/bin/pkexec";
// The capability set that lets the program open packet sockets, as setcap
// writes it (what a user types by hand).
inline constexpr const char* CAPTURE_CAPS = "cap_net_raw=eip";
// The extended attribute that holds a file's capabilities, and the same set
// as its value: struct vfs_cap_data revision 2 (linux/capability.h), little
// endian: magic 0x02000001 (revision 2, effective), permitted and
// inheritable words 1 << 13 (CAP_NET_RAW), the upper words 0.
inline constexpr const char* CAPS_ATTR = "security.capability";
inline constexpr const char* CAPTURE_CAPS_VALUE = "0x0100000200200000002000000000000000000000";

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
    LineBreak,     // its path holds a line break, which /proc/self/maps cannot
                   // show as it is, nor a terminal command as one line
};

// The program's own executable file: the file the running code was mapped
// from, which must be the file /proc/self/exe names and still stand at that
// path (same device and inode).
std::variant<ExeFile, ExeProblem> own_executable();

// The file at `path` now (stat, following links); none when it cannot be read.
std::optional<ExeFile> file_at(const std::string& path);

// Whether `file.path` still names that very file (same device and inode).
bool still_names(const ExeFile& file);

// A file held open (O_PATH) for the administrator command, which names it by
// `proc_path()`; whatever stands at its path meanwhile does not matter.
class HeldFile {
public:
    // Opens `file.path` and keeps it only when it is that very file (same
    // device and inode); none when it was replaced or cannot be opened.
    static std::optional<HeldFile> open(const ExeFile& file);
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();

    // "/proc/<pid>/fd/<n>": the open file, for another process while we run.
    std::string proc_path() const;
    // Whether the file carries any file capability now.
    bool has_capability() const;
    // Whether its file capability gives CAP_NET_RAW, permitted and effective.
    bool has_capture_capability() const;

private:
    explicit HeldFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The command that writes the capture capability onto `target` (or, for the
// undo, removes every file capability): setfattr, which follows the name to
// the file it stands for.
std::vector<std::string> capability_command(const std::string& target, bool undo);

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
