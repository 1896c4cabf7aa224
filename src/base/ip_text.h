// IPv4 addresses as dotted-decimal texts. Addresses are 32-bit in host order
// (first octet in the high byte).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The dotted texts of the addresses, in the same order. Lists shown to the user
// join them with ", ".
std::vector<std::string> ip_texts(std::span<const std::uint32_t> ips);

namespace ip_text {

// "a.b.c.d".
std::string dotted(std::uint32_t ip);

// Strict dotted decimal: four parts of 1-3 digits, each 0-255, no sign, no blank,
// no leading zero (so "010.0.0.1" is not an address).
std::optional<std::uint32_t> parse(std::string_view text);

} // namespace ip_text
