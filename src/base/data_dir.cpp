#include "base/data_dir.h"

#include "base/i18n.h"
#include "platform/lock.h"
#include "platform/os_error.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace data_dir {

std::optional<std::filesystem::path> path()
{
    return platform::settings_dir();
}

std::optional<std::filesystem::path> file(std::string_view name)
{
    auto dir = path();
    if (!dir) return std::nullopt;
    return *dir / name;
}

Read read(const std::filesystem::path& file)
{
    Read out;
    std::FILE* f = std::fopen(file.c_str(), "rbe");
    if (!f) {
        if (errno != ENOENT) out.error = platform::os_error(errno);
        return out;
    }
    std::string text;
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        auto got = std::fread(buf, 1, sizeof buf, f);
        text.append(buf, got);
        if (got < sizeof buf) {
            if (std::ferror(f)) {
                out.error = platform::os_error(errno ? errno : EIO);
                std::fclose(f);
                return out;
            }
            break;
        }
    }
    std::fclose(f);
    out.text = std::move(text);
    return out;
}

std::string busy_text()
{
    return i18n::tr("eine andere laufende Kopie des Programms benutzt den Datenordner",
                    "another running copy of the program uses the data folder");
}

namespace {

// A name of a temporary file of write_file_atomic: "<name>.tmp." and the six
// letters or digits mkostemp fills in.
bool is_temp_name(std::string_view name)
{
    constexpr std::string_view MARK = ".tmp.";
    if (name.size() <= MARK.size() + 6) return false;
    const auto suffix = name.substr(name.size() - 6);
    if (name.substr(name.size() - 6 - MARK.size(), MARK.size()) != MARK) return false;
    for (char c : suffix)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Once per folder, with its lock held and before any write of this process
// into it: the folder made private (an older version or the user may have made
// it 0755), and temporary files of saves that were killed removed. Other
// threads' claims wait on the mutex, so no write of ours is in flight here.
void prepare_once(const std::filesystem::path& dir)
{
    static std::mutex mutex;
    static auto* done = new std::set<std::filesystem::path>(); // never destroyed, as the lock table
    std::lock_guard guard(mutex);
    if (!done->insert(dir).second) return;
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0 && (st.st_mode & 07777) != 0700) chmod(dir.c_str(), 0700);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (!is_temp_name(name)) continue;
        struct stat fst {};
        if (lstat(it->path().c_str(), &fst) == 0 && S_ISREG(fst.st_mode)) unlink(it->path().c_str());
    }
}

} // namespace

std::optional<Refusal> claim()
{
    std::string err;
    auto dir = platform::ensure_settings_dir(&err);
    if (!dir) return Refusal{false, err.empty() ? std::string("entity not found") : err};
    switch (platform::lock_folder(*dir, &err)) {
    case platform::FolderLock::Busy:
        return Refusal{true, busy_text()};
    case platform::FolderLock::Failed:
        // Writing without the lock could mix files with another copy: refused.
        return Refusal{false, (*dir / ".lock").string() + ": " + err};
    case platform::FolderLock::Held:
        break;
    }
    prepare_once(*dir);
    return std::nullopt;
}

std::optional<std::string> write(const std::filesystem::path& file, std::string_view text)
{
    std::optional<std::string> failed;
    if (auto r = claim())
        failed = r->text;
    else
        failed = platform::write_file_atomic(file, text);
    last_error().set(failed);
    return failed;
}

status::Line& last_error()
{
    // Never destroyed: a store's flush may still run while the process exits.
    static auto* line = new status::Line;
    return *line;
}

} // namespace data_dir
