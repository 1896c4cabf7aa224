#include "app/ui_scale.h"

#include "base/data_dir.h"
#include "base/text.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace ui_scale {

std::optional<std::filesystem::path> path()
{
    return data_dir::file("text_size");
}

float load()
{
    auto p = path();
    if (!p) return DEFAULT;
    auto text = data_dir::read(*p).text;
    if (!text) return DEFAULT;
    std::string_view s = text::trim(*text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    float v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return DEFAULT;
    if (!std::isfinite(v) || v < MIN || v > MAX) return DEFAULT;
    return v;
}

std::optional<std::string> save(float factor)
{
    auto p = path();
    if (!p) return std::string("text_size: entity not found");
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, factor);
    if (ec != std::errc()) return std::string("text_size: not a number");
    if (auto err = data_dir::write(*p, std::string_view(buf, static_cast<std::size_t>(end - buf))))
        return "text_size: " + *err;
    return std::nullopt;
}

} // namespace ui_scale
