#include "base/save_folder.h"

#include <system_error>

namespace save_folder {

namespace fs = std::filesystem;

Place choose(const std::optional<fs::path>& desktop, const std::optional<fs::path>& home)
{
    std::error_code ec;
    if (desktop && fs::is_directory(*desktop, ec)) return {*desktop, std::nullopt};
    if (desktop && home && fs::is_directory(*home, ec)) return {*home, *desktop};
    return {desktop.value_or(fs::path(".") / "Desktop"), std::nullopt};
}

std::string note(const Place& place, bool english)
{
    if (!place.missing_desktop) return {};
    std::string out =
        english ? " \u2013 there is no desktop folder " : " \u2013 es gibt keinen Schreibtisch-Ordner ";
    out += place.missing_desktop->string();
    out += english ? ", so the file went to the home folder" : ", daher liegt die Datei im Home-Ordner";
    return out;
}

} // namespace save_folder
