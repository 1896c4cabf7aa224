// Where a file the user asks for goes (the scanner's CSV export, the tools'
// capture file): the desktop folder when it exists; when it does not (usual
// in a fresh Linux home), the home folder, and the message says so. The
// desktop folder is never created.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace save_folder {

struct Place {
    std::filesystem::path dir; // where the file goes; may be missing (see choose)
    // The desktop folder that does not exist, when `dir` is the home folder
    // in its place.
    std::optional<std::filesystem::path> missing_desktop;
};

// `desktop` when it is a folder; else `home` when both are named and home is a
// folder; else `desktop` as named (or "./Desktop" without one), so the
// failure to write names the path tried.
Place choose(const std::optional<std::filesystem::path>& desktop,
             const std::optional<std::filesystem::path>& home);

// What a message adds after the saved file's path when the home folder took
// the desktop's place (" – there is no desktop folder X, so the file went to
// the home folder"); empty otherwise.
std::string note(const Place& place, bool english);

} // namespace save_folder
