// Small text helpers: trimming, one-line cleaning, port numbers, Unicode
// lower-casing and counting characters of UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Equal when ASCII letters are compared without case; other bytes compare as
// they are (for protocol words: header names, "inf", "NaN").
bool equal_ignore_case(std::string_view a, std::string_view b);

// Names learned from the network are kept to this many bytes at most (the
// longest DNS name written as text).
inline constexpr std::size_t MAX_NAME = 253;

// What clean_name does with tabs and line breaks (CR, LF, NEL): drop them
// as every other control character (host names), make each one space so the
// words around it stay apart (names an agent may write on several lines:
// SNMP sysName, interface names), or keep the line feeds (descriptions, of
// which the first line is shown; tabs and carriage returns are dropped).
enum class Breaks { drop, space, keep_lines };

// A text from the network made safe to keep and show: invalid UTF-8 replaced
// by U+FFFD, control characters (C0, DEL, C1) and bidirectional marks,
// embeddings, overrides and isolates removed (tabs and line breaks as
// `breaks` says), then cut to at most MAX_NAME bytes at a character boundary.
// With Breaks::space or keep_lines, white space at either end is trimmed too.
// The one rule for every name and text a peer gives us, where it enters.
std::string clean_name(std::string_view name, Breaks breaks = Breaks::drop);

// The number of characters (code points) of UTF-8 text.
std::size_t chars(std::string_view s);

// The first n characters of UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t n);

// Texts cut to a width, for cells and painted labels. `width` gives the
// drawn width of a text (in whatever unit max_w has); both cut only between
// characters, never inside a UTF-8 sequence.
using Width = std::function<float(std::string_view)>;

// The text when it fits whole, else its longest start that, followed by "…",
// fits; just "…" when no character does.
std::string fit(std::string_view s, float max_w, const Width& width);

// A comma-separated list (a ports text) cut at a list boundary: the text when
// it fits whole, else the most leading pieces, followed by ",…", that fit; "…"
// when not even the first piece does. A cut list never ends in part of a piece
// ("…,631,1883,20" would read as port 20).
std::string fit_list(std::string_view s, float max_w, const Width& width);

// The words of a text: the pieces between blanks (spaces), blanks dropped.
std::vector<std::string_view> words(std::string_view s);

// Words of the given widths set on lines of width line_w, `space` apart,
// breaking only between words: each word's line (from 0) and its x on that
// line. A word wider than a line stands alone on its own line.
struct Placed {
    std::size_t line = 0;
    float x = 0;
    bool operator==(const Placed&) const = default;
};
std::vector<Placed> wrap_words(const std::vector<float>& widths, float space, float line_w);

// A text in debug notation for the diagnostic reports: between double quotes,
// '"' and '\\' preceded by a backslash, NUL, line feed, carriage return and tab
// as \0 \n \r \t, other characters that are not printable (controls, format
// and bidi characters) as \u{hex} with lower-case digits. An invalid byte
// becomes U+FFFD.
std::string debug_quoted(std::string_view s);

} // namespace text
