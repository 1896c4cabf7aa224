// UTF-8 text: the check and the repair used wherever outside bytes become
// text (files, names from the network, program output).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool valid(std::string_view text);

// The text with every invalid sequence replaced by U+FFFD; valid text unchanged.
std::string repair(std::string_view bytes);

// The code point of valid UTF-8 text (repair's output) that starts at byte i,
// with its length in bytes; a sequence cut off by the end of the text gives
// U+FFFD and the bytes left. i must be below s.size().
char32_t decode(std::string_view s, std::size_t i, std::size_t& len);

} // namespace utf8
