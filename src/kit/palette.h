// The program's one palette: every named colour of the views, defined once.
// Without the GUI toolkit, so the geometry and figure modules and their tests
// use the same values; the drawing modules turn them into packed colours with
// palette::u32 (the toolkit's R | G << 8 | B << 16 | A << 24 layout).
#pragma once

#include <cstdint>

namespace palette {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend constexpr bool operator==(Rgb, Rgb) = default;
};

constexpr std::uint32_t u32(Rgb c, std::uint8_t alpha = 255)
{
    return static_cast<std::uint32_t>(c.r) | (static_cast<std::uint32_t>(c.g) << 8) |
           (static_cast<std::uint32_t>(c.b) << 16) | (static_cast<std::uint32_t>(alpha) << 24);
}

// Cards, text and charts.
inline constexpr Rgb ACCENT_BLUE{42, 120, 214};
inline constexpr Rgb HOT_ORANGE{235, 104, 52};
inline constexpr Rgb TEXT_DARK{11, 11, 11};
inline constexpr Rgb TEXT_GREY{82, 81, 78};
inline constexpr Rgb GRID_GREY{228, 227, 223};
inline constexpr Rgb CARD_STROKE{228, 228, 232};
inline constexpr Rgb PANEL_FILL{246, 246, 248};
inline constexpr Rgb ROW_BAND{247, 247, 245};
inline constexpr Rgb UNKNOWN_ORANGE{236, 131, 90};
inline constexpr Rgb ONLINE_GREEN{12, 163, 12};
inline constexpr Rgb OFFLINE_GREY{201, 200, 194};
inline constexpr Rgb FREE_CELL{240, 239, 236};
inline constexpr Rgb NOT_MEASURED{246, 245, 242};
inline constexpr Rgb HATCH_LINE{214, 213, 207};
inline constexpr Rgb OTHER_GREY{180, 178, 169};
inline constexpr Rgb WHITE{255, 255, 255};
inline constexpr Rgb ERROR_RED{200, 60, 60}; // error texts, a host that is down

// The window itself.
inline constexpr Rgb WINDOW_PANEL{250, 250, 252}; // central panels
inline constexpr Rgb TOP_BAR{236, 236, 238};
inline constexpr Rgb LINK_BLUE{0, 122, 255};
inline constexpr Rgb STRONG_TEXT{0, 0, 0};

// Segmented control.
inline constexpr Rgb SEGMENT_FRAME{222, 222, 226};
inline constexpr Rgb SEGMENT_LABEL{30, 30, 32};

// Scanner table and status.
inline constexpr Rgb ALIVE_GREEN{60, 170, 70};
inline constexpr Rgb PORTS_BLUE{60, 110, 220};
inline constexpr Rgb BADGE_AMBER{220, 120, 0};
inline constexpr Rgb BANNER_FILL{255, 244, 214};

// Presence timeline.
inline constexpr Rgb TAKEOVER_RED{208, 59, 59};
inline constexpr Rgb HIGHLIGHT_FILL{227, 238, 251};
inline constexpr Rgb GONE_GREY{143, 142, 136};

} // namespace palette
