// The data folder ($XDG_DATA_HOME/Q7 Ombrix or ~/.local/share/Q7 Ombrix): its
// path, its lock, and the only way the program reads and writes its files.
//
// The first write (or claim) makes the folder and takes its lock for the rest
// of the process. When another running copy of the program holds the lock,
// every write is refused and says so, so two copies never mix their files.
// Any thread: the lock table is guarded; the last refusal is a status::Line.
#pragma once

#include "base/status.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace data_dir {

// The folder; none without a home. Not created here.
std::optional<std::filesystem::path> path();

// A file of the folder by name; none without a home.
std::optional<std::filesystem::path> file(std::string_view name);

// A file read whole. Missing: no text and no error (a fresh start). Present
// but unreadable: no text and the reason, so the caller keeps the file
// rather than overwrite it with what it has in memory.
struct Read {
    std::optional<std::string> text;
    std::optional<std::string> error;
};
Read read(const std::filesystem::path& file);

// Why this process may not write the folder.
struct Refusal {
    bool busy = false; // another running copy holds the lock
    std::string text;
};
// Makes the folder (mode 0700) when missing and takes its lock; none when this
// process may write. A lock file that cannot be opened (a folder, no right to
// write, a symbolic link) refuses too, with its path and the reason. The first
// claim of a folder sets it to 0700 and removes temporary files left by saves
// that were killed ("<file>.tmp.XXXXXX").
std::optional<Refusal> claim();

// The text of a refusal because another copy holds the folder.
std::string busy_text();

// claim(), then replaces the file atomically (a temporary file beside it,
// flushed, renamed). Gives the error text; also kept in last_error() until
// the next write succeeds.
std::optional<std::string> write(const std::filesystem::path& file, std::string_view text);

// The last failed write's text, for the settings page; cleared by a success.
status::Line& last_error();

} // namespace data_dir
