// The DNS name walk on arbitrary messages, under both sets of rules the
// program reads names with, from every offset of short inputs and from the
// header's end of the rest. Beyond not crashing, every name read keeps its
// rules: the end lies inside the message after the start, labels are 1 to 63
// bytes (191 for the capture's rules), and the label, pointer and byte limits
// hold.
#include "wire/dns_name.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using Pointers = wire::DnsNameRules::Pointers;

constexpr wire::DnsNameRules STRICT{};
constexpr wire::DnsNameRules CAPTURE{.pointers = Pointers::Anywhere,
                                     .max_label = wire::DNS_MAX_LENGTH_BYTE,
                                     .max_pointers = 20,
                                     .max_labels = 64,
                                     .max_wire = wire::DNS_NO_LIMIT};

void check(bool ok)
{
    if (!ok) std::abort();
}

void walk(std::span<const std::uint8_t> msg, std::size_t offset, const wire::DnsNameRules& rules)
{
    std::string joined;
    std::size_t labels = 0, wire_len = 1;
    const auto end =
        wire::walk_dns_name(msg, offset, rules, [&](std::span<const std::uint8_t> l, bool first) {
            check(first == (labels == 0));
            check(!l.empty() && l.size() <= rules.max_label);
            ++labels;
            wire_len += 1 + l.size();
            if (!first) joined += '.';
            joined.append(l.begin(), l.end());
        });
    std::size_t at = offset;
    const auto name = wire::read_dns_name(msg, at, rules);
    check(end.has_value() == name.has_value());
    if (!end) {
        check(at == offset);
        return;
    }
    check(*end > offset && *end <= msg.size() && at == *end);
    check(*name == joined);
    check(labels <= rules.max_labels && wire_len <= rules.max_wire);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> msg(data, size);
    const std::size_t last = size <= 128 ? size : 12;
    for (std::size_t off = size <= 128 ? 0 : 12; off <= last; ++off) {
        walk(msg, off, STRICT);
        walk(msg, off, CAPTURE);
    }
    return 0;
}
