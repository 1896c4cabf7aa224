#include "wire/dns_name.h"

namespace wire {

std::optional<std::string> read_dns_name(std::span<const std::uint8_t> msg, std::size_t& offset,
                                         const DnsNameRules& rules)
{
    std::string out;
    const auto end = walk_dns_name(msg, offset, rules, [&](std::span<const std::uint8_t> label, bool first) {
        if (!first) out += '.';
        out.append(label.begin(), label.end());
    });
    if (!end) return std::nullopt;
    offset = *end;
    return out;
}

} // namespace wire
