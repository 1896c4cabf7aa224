// The text size: the GUI toolkit's zoom factor, saved in the settings folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ui_scale {

inline constexpr float MIN = 0.8f;
inline constexpr float MAX = 1.6f;
inline constexpr float DEFAULT = 1.12f;

// The "text_size" file in the settings folder; none without a home.
std::optional<std::filesystem::path> path();

// The saved factor when it reads as a number from MIN to MAX, else DEFAULT.
float load();

// Writes the factor in its shortest form that reads back as the same float
// (1.12 as "1.12", 1.0 as "1"); no range check. Written through the data
// folder, so nothing is written while another running copy holds it; gives
// the error text.
std::optional<std::string> save(float factor);

} // namespace ui_scale
