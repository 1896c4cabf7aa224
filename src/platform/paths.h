// Where the program keeps its files, and where it finds its own resources.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The settings folder: $XDG_DATA_HOME/Q7 Ombrix when that variable is an
// absolute path, else $HOME/.local/share/Q7 Ombrix; none without either.
// The folder is not created here.
std::optional<std::filesystem::path> settings_dir();

// Creates the settings folder (mode 0700) when missing and gives it; none
// without a home, or an error text in `error` when it cannot be made.
std::optional<std::filesystem::path> ensure_settings_dir(std::string* error = nullptr);

// Writes a whole file atomically: a temporary file beside it (mode 0600),
// flushed to disk, then renamed over the old one. On failure the old file is
// untouched and the strerror text is given.
std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content);

// Reads a whole file; none when it does not exist or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// The program's resource folder: <exe dir>/../share/q7-ombrix when it exists,
// else the source tree's resources/ folder.
std::filesystem::path resource_dir();

// The user's desktop folder: `xdg-user-dir DESKTOP`, else $HOME/Desktop.
// Named whether or not it exists (a fresh home often has none).
std::optional<std::filesystem::path> desktop_dir();

// The home folder ($HOME); none when it is not set.
std::optional<std::filesystem::path> home_dir();

} // namespace platform
