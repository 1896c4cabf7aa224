// Small helpers for the tab-separated statistics files: line and field
// splitting, strict number fields, shortest float texts. Files are read and
// written through base/data_dir.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsv {

// Lines split at each line feed; a carriage return right before a line feed
// goes with it. A text ending in a line feed gives no empty last line.
std::vector<std::string_view> lines(std::string_view text);

// Fields split at every tab.
std::vector<std::string_view> fields(std::string_view line);

// Decimal digits with an optional leading '+', nothing else, fitting the type.
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);

// Optional sign, digits with an optional fraction, optional exponent; or
// inf, infinity, nan in any case. The whole text must be the number.
std::optional<double> parse_f64(std::string_view text);

// A stored amount (a sum of bytes, counts or seconds): parse_f64, finite and
// not below zero ("-0" reads as zero). Anything else marks a damaged line:
// one NaN or infinity read into a sum would stay in it after every later add.
std::optional<double> parse_amount(std::string_view text);

// The shortest decimal text that reads back as the same value, positional,
// without exponent and without a fraction for whole values; "inf", "-inf",
// "NaN" for the non-finite ones.
std::string format_f64(double value);

// Appends text with tabs, line feeds and carriage returns replaced by spaces,
// so a free text cannot break a line of the file apart; invalid UTF-8 becomes
// U+FFFD so the line reads back.
void append_field(std::string& out, std::string_view text);

// The text as append_field writes it. A store keeps its text keys in this
// form, whether they come from a caller or from its file, so that what it
// writes reads back as the same keys.
std::string clean_field(std::string_view text);

} // namespace tsv
