// The maker of a network device from the first three octets of its MAC, from
// the IEEE registry embedded in the program (no network access).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vendor {

// The marker for a locally administered address whose prefix is not registered.
inline constexpr std::string_view PRIVATE = "<private>";

// The registered organisation name, PRIVATE, or none. Accepts any common
// notation (colons, dashes, dots, none, either case); groups written without
// their leading zero ("0:1b:63:…") are padded first. Safe from any thread; the
// first call builds the process-wide map.
std::optional<std::string> lookup(std::string_view mac);

// The name without its company-form suffixes ("Apple, Inc." -> "Apple").
// (`short` itself is a keyword in C++.)
std::string short_name(std::string_view name);

// The stored vendor text as shown: PRIVATE becomes "Random MAC (private)" /
// "Zufällige MAC (privat)" in the current language, anything else is unchanged.
std::string display(std::string_view stored);

// The embedded registry text ("PPPPPP\tName\n" lines, sorted, unique).
std::string_view registry_text();

// The number of prefixes in the map (builds it when needed).
std::size_t table_size();

// Builds a map from the embedded text as the first lookup does, gives its size
// and frees it again (the process-wide map is not touched): the first-use cost.
std::size_t build_fresh();

} // namespace vendor
