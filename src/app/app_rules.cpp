#include "app/app_rules.h"

#include "base/ip_text.h"
#include "base/text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace app {

TabChoice tab_choice(const std::optional<std::string>& word)
{
    TabChoice c;
    if (!word) return c;
    const std::string& w = *word;
    if (w == "overview")
        c.tab = Tab::Overview;
    else if (w == "devices")
        c.tab = Tab::Devices;
    else if (w == "ports")
        c = {Tab::Devices, true, false, false};
    else if (w == "traffic")
        c.tab = Tab::Traffic;
    else if (w == "capture")
        c = {Tab::Traffic, false, true, false};
    else if (w == "router")
        c = {Tab::Traffic, false, true, true};
    else if (w == "tools")
        c.tab = Tab::Tools;
    else if (w == "settings")
        c.tab = Tab::Settings;
    else if (w == "about")
        c.tab = Tab::About;
    return c;
}

std::optional<std::string> arg_after(const std::vector<std::string>& args, std::string_view option)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == option) {
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
    }
    return std::nullopt;
}

namespace {

// The usual decimal floating-point forms (sign, decimals, exponent), the whole text.
std::optional<double> read_float(const std::string& s)
{
    if (s.empty()) return std::nullopt;
    // strtod would also take hex, blanks in front and "inf"/"nan" words; the
    // finite check below rejects the words, and blanks or hex are refused here.
    const char first = s.front();
    if (!(first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9')))
        return std::nullopt;
    if (s.find_first_of("xX") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return std::nullopt;
    return v;
}

} // namespace

float zoom_choice(const std::optional<std::string>& value, float saved)
{
    if (!value) return saved;
    const auto v = read_float(*value);
    if (!v || !std::isfinite(*v) || *v < ZOOM_MIN || *v > ZOOM_MAX) return saved;
    return static_cast<float>(*v);
}

std::uint64_t screenshot_wait(const std::optional<std::string>& value)
{
    if (!value || value->empty()) return 2;
    std::string_view s = *value;
    if (s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return 2;
    std::uint64_t n = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return 2;
    return n;
}

bool screenshot_due(std::uint32_t frames, std::chrono::steady_clock::duration elapsed, std::uint64_t wait_s,
                    bool requested)
{
    if (requested || frames < 60) return false;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    return secs >= 0 && static_cast<std::uint64_t>(secs) >= wait_s;
}

bool screenshot_overdue(std::chrono::steady_clock::duration since_request)
{
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_request).count();
    return secs >= 0 && static_cast<std::uint64_t>(secs) >= SCREENSHOT_GRACE_S;
}

std::optional<std::chrono::milliseconds> repaint_after(bool scanner_running, bool tools_running,
                                                       std::uint32_t auto_minutes)
{
    if (scanner_running || tools_running) return std::chrono::milliseconds(150);
    if (auto_minutes != 0) return std::chrono::milliseconds(1000);
    return std::nullopt;
}

std::size_t nearest_preset(float z)
{
    std::size_t pick = 0;
    if (std::fabs(PRESETS[1].factor - z) < std::fabs(PRESETS[0].factor - z)) pick = 1;
    if (std::fabs(PRESETS[2].factor - z) < std::fabs(PRESETS[pick].factor - z)) pick = 2;
    return pick;
}

std::uint32_t map_address(std::string_view range_start, const std::function<std::uint32_t()>& local)
{
    if (auto ip = ip_text::parse(text::trim(range_start))) return *ip;
    return local();
}

} // namespace app
