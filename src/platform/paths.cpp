#include "platform/paths.h"
#include "build_paths.h"

#include "platform/os_error.h"
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

std::optional<fs::path> settings_dir()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return fs::path(xdg) / "Q7 Ombrix";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return fs::path(home) / ".local" / "share" / "Q7 Ombrix";
}

std::optional<fs::path> ensure_settings_dir(std::string* error)
{
    auto dir = settings_dir();
    if (!dir) {
        if (error) *error = "no home folder";
        return std::nullopt;
    }
    // Parents as usual, the folder itself private.
    std::error_code ec;
    fs::create_directories(dir->parent_path(), ec);
    if (mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = os_error(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error) *error = os_error(errno ? errno : ENOTDIR);
        return std::nullopt;
    }
    return dir;
}

std::optional<std::string> write_file_atomic(const fs::path& path, std::string_view content)
{
    // A temporary name of its own (mode 0600 from mkostemp), so two threads
    // saving the same file never write into one another's temporary file.
    std::string tmp = path.string() + ".tmp.XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            std::string err = os_error(errno);
            close(fd);
            unlink(tmp.c_str());
            return err;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    if (fsync(fd) != 0) {
        std::string err = os_error(errno);
        close(fd);
        unlink(tmp.c_str());
        return err;
    }
    if (close(fd) != 0) {
        std::string err = os_error(errno);
        unlink(tmp.c_str());
        return err;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        std::string err = os_error(errno);
        unlink(tmp.c_str());
        return err;
    }
    // The rename itself reaches the disk with the folder.
    auto parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    int dfd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return std::nullopt;
}

std::optional<std::string> read_file(const fs::path& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    close(fd);
    return out;
}

fs::path resource_dir()
{
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto installed = exe.parent_path().parent_path() / "share" / "q7-ombrix";
        if (fs::is_directory(installed, ec)) return installed;
    }
    return fs::path(OMBRIX_SOURCE_DIR) / "resources";
}

std::optional<fs::path> desktop_dir()
{
    RunOptions o;
    o.deadline = std::chrono::milliseconds(2000);
    auto r = run({"/usr/bin/xdg-user-dir", "DESKTOP"}, o);
    if (r.started && r.exit_code == 0) {
        auto s = r.output;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
        if (!s.empty() && s[0] == '/') return fs::path(s);
    }
    const auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / "Desktop";
}

std::optional<fs::path> home_dir()
{
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return fs::path(home);
}

} // namespace platform
