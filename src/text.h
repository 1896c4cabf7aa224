// Small text helpers shared by the views: Unicode lower-casing and counting
// characters of UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Lower-cases UTF-8 text with the full Unicode simple case mapping (not only
// ASCII: "ÄRGER" gives "ärger", "ΣΟΦΊΑ" gives "σοφία"). Invalid bytes are kept.
std::string lower(std::string_view s);

// The number of characters (code points) of UTF-8 text.
std::size_t chars(std::string_view s);

// The first n characters of UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n);

} // namespace text
