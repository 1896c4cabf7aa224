// Characters above U+FFFF (emoji) drawn inline with text. Dear ImGui's 16-bit
// characters cannot hold them, so each one is rasterised from the colour emoji
// font with FreeType once, kept as a texture, and drawn as an image the height
// of the current font. GUI thread only.
#pragma once

#include "kit/window.h"

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emoji_ui {

// A piece of text: plain text (characters up to U+FFFF) or one emoji.
struct Run {
    bool emoji = false;
    std::string text; // the plain text (empty for an emoji)
    char32_t cp = 0;  // the emoji's code point
    bool operator==(const Run&) const = default;
};
// Splits UTF-8 text into runs; variation selector 16 (U+FE0F) and the
// zero-width joiner after an emoji are dropped, invalid bytes stay in the text.
std::vector<Run> split(std::string_view utf8);

// The colour image of a code point from the emoji font (unmultiplied RGBA,
// the font's one strike); none when the font lacks it or cannot be read.
std::optional<window::Image> rasterise(char32_t cp);

// Draws the text as one line at the cursor, emoji as images of the font's
// height (a missing one as U+FFFD). Size as calc_size gives it.
void text(std::string_view utf8);
ImVec2 calc_size(std::string_view utf8);

} // namespace emoji_ui
