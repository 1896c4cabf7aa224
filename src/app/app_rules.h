// The rules of the application object that need no window: the tab numbers and
// the tab bar, the --tab words, the zoom and --wait values, the repaint rule,
// the screenshot timing and the text size presets. The drawing half is app_ui.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

enum class Tab : std::uint8_t {
    Traffic = 0,
    Overview = 1,
    Scanner = 2,
    Devices = 3,
    Tools = 4,
    Settings = 5,
    About = 6,
};

struct TabEntry {
    Tab tab;
    const char* de;
    const char* en;
};

// The tab bar, in the order shown.
inline constexpr std::array<TabEntry, 7> TAB_BAR{{
    {Tab::Overview, "Übersicht", "Overview"},
    {Tab::Scanner, "IP-Scanner", "IP Scanner"},
    {Tab::Devices, "Geräte", "Devices"},
    {Tab::Traffic, "Verkehr", "Traffic"},
    {Tab::Tools, "Netzwerk-Werkzeuge", "Network Tools"},
    {Tab::Settings, "Einstellungen", "Settings"},
    {Tab::About, "Über", "About"},
}};

// What a --tab word asks for at start.
struct TabChoice {
    Tab tab = Tab::Scanner;
    bool port_matrix = false;   // "ports": the devices tab shows the port matrix
    bool start_monitor = false; // "capture" and "router": the traffic monitor starts at once
    bool router = false;        // "router": with the router source
    bool operator==(const TabChoice&) const = default;
};
// Exact lower-case words; anything else (or none) keeps the IP scanner tab.
TabChoice tab_choice(const std::optional<std::string>& word);

// The argument after the first occurrence of `option`; none when the option is
// missing or last.
std::optional<std::string> arg_after(const std::vector<std::string>& args, std::string_view option);

// The word after --font that keeps the toolkit's own primary fonts.
inline constexpr std::string_view TOOLKIT_FONTS = "builtin";

// The zoom factor at start: the --zoom value when it reads as a decimal number
// that is finite and from 0.5 to 4, else the saved text size.
inline constexpr float ZOOM_MIN = 0.5f;
inline constexpr float ZOOM_MAX = 4.0f;
float zoom_choice(const std::optional<std::string>& value, float saved);

// The screenshot wait W in whole seconds: the --wait value as a whole decimal
// number (one leading "+" allowed, up to 2^64-1), else 2.
std::uint64_t screenshot_wait(const std::optional<std::string>& value);

// A screenshot is asked for once the 60th frame is drawn and W whole seconds
// have passed since the application object was built.
bool screenshot_due(std::uint32_t frames, std::chrono::steady_clock::duration elapsed, std::uint64_t wait_s,
                    bool requested);
// A screenshot that has not arrived 30 s after the window was asked for it
// never will: the run ends with an error instead of drawing forever. The time
// counts from the request, not from start: on a loaded machine with software
// OpenGL the 60 frames before it may take longer than any fixed limit, and
// every one of them shows the run is alive.
inline constexpr std::uint64_t SCREENSHOT_GRACE_S = 30;
bool screenshot_overdue(std::chrono::steady_clock::duration since_request);

// When the next frame is wanted without input: 150 ms while a sweep or a tool
// runs, 1 s while automatic scans are on, otherwise only on input (none).
std::optional<std::chrono::milliseconds> repaint_after(bool scanner_running, bool tools_running,
                                                       std::uint32_t auto_minutes);

// The text size presets of the settings page, in the order shown.
struct Preset {
    float factor;
    const char* de;
    const char* en;
};
inline constexpr std::array<Preset, 3> PRESETS{{
    {1.0f, "normal", "normal"},
    {1.12f, "groß", "large"},
    {1.25f, "sehr groß", "very large"},
}};
// The index of the preset nearest to the zoom factor z: 1.12 when strictly
// nearer than 1.0, then 1.25 when strictly nearer than that.
std::size_t nearest_preset(float z);

// The address whose /24 the overview maps: the scan range's start when it
// reads as an address (spaces around it ignored), else local(), which is
// asked only then (it opens and connects a socket, and this runs per frame).
std::uint32_t map_address(std::string_view range_start, const std::function<std::uint32_t()>& local);

} // namespace app
