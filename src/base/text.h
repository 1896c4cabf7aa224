// Small text helpers: trimming, one-line cleaning, port numbers, Unicode
// lower-casing and counting characters of UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Space, tab, line feed, carriage return, vertical tab and form feed.
inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The text without white space at either end.
std::string_view trim(std::string_view s);

// Every tab, carriage return and line feed becomes one space, so a free text
// stays one field of one line.
std::string one_line(std::string_view s);

// The text without its carriage returns and line feeds.
std::string no_breaks(std::string_view s);

// Decimal digits with one optional leading "+", at most `max`; none for
// anything else (empty, a sign alone, other characters, overflow). The text is
// not trimmed. The one unsigned parser of the program: files, command line,
// device descriptions.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max = UINT64_MAX);

// A port number as parse_unsigned reads it, at most 65535.
std::optional<std::uint16_t> port_number(std::string_view s);

// The pieces between each `sep`: "a,,b" gives "a", "", "b"; "" gives one
// empty piece. The pieces point into `s`.
std::vector<std::string_view> split(std::string_view s, char sep);

// The same into a vector the caller reuses, so reading a file line by line
// does not allocate per line.
void split_into(std::string_view s, char sep, std::vector<std::string_view>& out);

// Lower-cases UTF-8 text with the full Unicode simple case mapping (not only
// ASCII: "ÄRGER" gives "ärger", "ΣΟΦΊΑ" gives "σοφία"). Invalid bytes are kept.
std::string lower(std::string_view s);

// The number of characters (code points) of UTF-8 text.
std::size_t chars(std::string_view s);

// The first n characters of UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n);

// A text in debug notation for the diagnostic reports: between double quotes,
// '"' and '\\' preceded by a backslash, NUL, line feed, carriage return and tab
// as \0 \n \r \t, other characters that are not printable (controls, format
// and bidi characters) as \u{hex} with lower-case digits. An invalid byte
// becomes U+FFFD.
std::string debug_quoted(std::string_view s);

} // namespace text
