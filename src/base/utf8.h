// UTF-8 text: the check and the repair used wherever outside bytes become
// text (files, names from the network, program output).
#pragma once

#include <string>
#include <string_view>

namespace utf8 {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool valid(std::string_view text);

// The text with every invalid sequence replaced by U+FFFD; valid text unchanged.
std::string repair(std::string_view bytes);

} // namespace utf8
