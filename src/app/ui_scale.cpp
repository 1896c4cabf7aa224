#include "app/ui_scale.h"

#include "platform/paths.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace ui_scale {

std::optional<std::filesystem::path> path()
{
    auto dir = platform::settings_dir();
    if (!dir) return std::nullopt;
    return *dir / "text_size";
}

float load()
{
    auto p = path();
    if (!p) return DEFAULT;
    auto text = platform::read_file(*p);
    if (!text) return DEFAULT;
    std::string_view s = *text;
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    float v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return DEFAULT;
    if (!std::isfinite(v) || v < MIN || v > MAX) return DEFAULT;
    return v;
}

void save(float factor)
{
    auto dir = platform::ensure_settings_dir();
    if (!dir) return;
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, factor);
    if (ec != std::errc()) return;
    (void)platform::write_file_atomic(*dir / "text_size",
                                      std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

} // namespace ui_scale
