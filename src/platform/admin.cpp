#include "platform/admin.h"

#include <filesystem>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace platform::admin {

std::optional<std::string> own_executable()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.string();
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
    return getxattr(path.c_str(), "security.capability", nullptr, 0) >= 0;
}

} // namespace platform::admin
