#include "base/data_dir.h"

#include "base/i18n.h"
#include "platform/lock.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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
        if (errno != ENOENT) out.error = std::strerror(errno);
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
                out.error = std::strerror(errno ? errno : EIO);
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

std::optional<Refusal> claim()
{
    std::string err;
    auto dir = platform::ensure_settings_dir(&err);
    if (!dir) return Refusal{false, err.empty() ? std::string("entity not found") : err};
    if (platform::lock_folder(*dir) == platform::FolderLock::Busy) return Refusal{true, busy_text()};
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
