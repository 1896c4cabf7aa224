#include "platform/admin.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::admin {

namespace {

// The path of the file our own code is mapped from (/proc/self/maps), with
// the kernel's " (deleted)" when it is gone. Started through the loader, this
// is our program while /proc/self/exe names the loader.
std::optional<std::string> mapped_file_of_code()
{
    const auto here = reinterpret_cast<std::uintptr_t>(&mapped_file_of_code);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // "start-end perms offset dev inode   path"
        std::istringstream in(line);
        std::string range, perms, offset, dev;
        unsigned long long inode = 0;
        if (!(in >> range >> perms >> offset >> dev >> inode)) continue;
        const auto dash = range.find('-');
        if (dash == std::string::npos) continue;
        const auto start = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (here < start || here >= end) continue;
        std::string path;
        std::getline(in, path);
        const auto first = path.find_first_not_of(' ');
        if (first == std::string::npos) return std::nullopt;
        return path.substr(first);
    }
    return std::nullopt;
}

} // namespace

std::optional<ExeFile> file_at(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return ExeFile{path, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool still_names(const ExeFile& file)
{
    const auto now = file_at(file.path);
    return now && now->dev == file.dev && now->ino == file.ino;
}

std::variant<ExeFile, ExeProblem> own_executable()
{
    std::error_code ec;
    const auto link = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto code = mapped_file_of_code();
    if (ec || link.empty() || !code) return ExeProblem::Unreadable;
    const std::string path = link.string();
    // The maps file writes a line break as "\012", so the two names could
    // never be compared; and the by-hand command could not show it.
    if (path.find('\n') != std::string::npos) return ExeProblem::LineBreak;
    // Both names come from the kernel in the same form (" (deleted)" included).
    if (*code != path) return ExeProblem::ThroughLoader;
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) return ExeProblem::Replaced;
    // The running image as the kernel holds it, and the file at its path now.
    auto running = file_at("/proc/self/exe");
    if (!running) return ExeProblem::Unreadable;
    running->path = path;
    if (!still_names(*running)) return ExeProblem::Replaced;
    return *running;
}

std::optional<HeldFile> HeldFile::open(const ExeFile& file)
{
    const int fd = ::open(file.path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    HeldFile held(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != file.dev ||
        static_cast<std::uint64_t>(st.st_ino) != file.ino)
        return std::nullopt;
    return held;
}

HeldFile::HeldFile(HeldFile&& other) noexcept : fd_(std::exchange(other.fd_, -1))
{
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

HeldFile::~HeldFile()
{
    if (fd_ >= 0) ::close(fd_);
}

std::string HeldFile::proc_path() const
{
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
}

bool HeldFile::has_capability() const
{
    // An O_PATH descriptor takes no fgetxattr; its /proc name leads to the file.
    return has_file_capability("/proc/self/fd/" + std::to_string(fd_));
}

bool HeldFile::has_capture_capability() const
{
    // struct vfs_cap_data (revision 2) or vfs_ns_cap_data (3), little endian:
    // magic_etc, then permitted and inheritable of the lower 32 capabilities.
    std::array<unsigned char, 24> raw{};
    const auto n =
        getxattr(("/proc/self/fd/" + std::to_string(fd_)).c_str(), CAPS_ATTR, raw.data(), raw.size());
    if (n < 12) return false;
    auto word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(raw[at]) | static_cast<std::uint32_t>(raw[at + 1]) << 8 |
               static_cast<std::uint32_t>(raw[at + 2]) << 16 | static_cast<std::uint32_t>(raw[at + 3]) << 24;
    };
    const std::uint32_t magic = word(0), revision = magic & 0xFF000000u;
    constexpr std::uint32_t CAP_NET_RAW_BIT = 1u << 13;
    return (revision == 0x02000000u || revision == 0x03000000u) && (magic & 1u) != 0 &&
           (word(4) & CAP_NET_RAW_BIT) != 0;
}

std::vector<std::string> capability_command(const std::string& target, bool undo)
{
    if (undo) return {SETFATTR, "-x", CAPS_ATTR, target};
    return {SETFATTR, "-n", CAPS_ATTR, "-v", CAPTURE_CAPS_VALUE, target};
}

std::string by_hand(const std::string& exe, bool undo)
{
    const bool plain = !exe.empty() && std::all_of(exe.begin(), exe.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._+-,:@").find(c) != std::string_view::npos;
    });
    std::string word = exe;
    if (!plain) {
        word = "'";
        for (char c : exe) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
        word += "'";
    }
    return std::string("sudo setcap ") + (undo ? "-r" : CAPTURE_CAPS) + " " + word;
}

bool is_root()
{
    return geteuid() == 0;
}

std::string account_name()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name)
        return {};
    return found->pw_name;
}

bool has_file_capability(const std::string& path)
{
    return getxattr(path.c_str(), CAPS_ATTR, nullptr, 0) >= 0;
}

} // namespace platform::admin
