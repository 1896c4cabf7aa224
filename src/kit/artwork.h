// The embedded PNG files of the logo (257 x 176) and the icon (1024 x 1024).
#pragma once

#include <cstdint>
#include <span>

extern "C" const std::uint8_t ombrix_logo_png[];
extern "C" const std::uint8_t ombrix_logo_png_end[];
extern "C" const std::uint8_t ombrix_icon_png[];
extern "C" const std::uint8_t ombrix_icon_png_end[];

namespace artwork {

inline std::span<const std::uint8_t> logo_png()
{
    return {ombrix_logo_png, static_cast<std::size_t>(ombrix_logo_png_end - ombrix_logo_png)};
}
inline std::span<const std::uint8_t> icon_png()
{
    return {ombrix_icon_png, static_cast<std::size_t>(ombrix_icon_png_end - ombrix_icon_png)};
}

} // namespace artwork
