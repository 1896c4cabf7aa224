// The font files the window uses (Debian's fonts-dejavu-core, fonts-noto-core
// and fonts-noto-color-emoji).
#pragma once

namespace platform::fonts {

inline constexpr const char* SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* SANS_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline constexpr const char* MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
inline constexpr const char* SYMBOLS = "/usr/share/fonts/truetype/noto/NotoSansSymbols-Regular.ttf";
inline constexpr const char* SYMBOLS2 = "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf";
// One colour bitmap strike; drawn scaled to the text height.
inline constexpr const char* COLOR_EMOJI = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

} // namespace platform::fonts
