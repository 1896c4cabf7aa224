// labels: unit
#include "wire/dns_name.h"

#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Pointers = wire::DnsNameRules::Pointers;

// The two sets of rules the program reads names with: a resolver's answers
// (RFC 1035 as written) and captured messages of any sender (every length
// byte below the pointer marks is a label).
constexpr wire::DnsNameRules STRICT{};
constexpr wire::DnsNameRules CAPTURE{.pointers = Pointers::Anywhere,
                                     .max_label = wire::DNS_MAX_LENGTH_BYTE,
                                     .max_pointers = 20,
                                     .max_labels = 64,
                                     .max_wire = wire::DNS_NO_LIMIT};

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes label(std::size_t n, char c)
{
    Bytes b(n + 1, static_cast<std::uint8_t>(c));
    b[0] = static_cast<std::uint8_t>(n);
    return b;
}

Bytes pointer(std::size_t to)
{
    return {static_cast<std::uint8_t>(0xC0 | to >> 8), static_cast<std::uint8_t>(to)};
}

Bytes repeat(const Bytes& b, int n)
{
    Bytes out;
    for (int i = 0; i < n; ++i) out = out + b;
    return out;
}

// "name@end" or "none", so one column of a table says all of a result.
std::string read(const Bytes& m, std::size_t off, const wire::DnsNameRules& rules)
{
    auto name = wire::read_dns_name(m, off, rules);
    return name ? *name + "@" + std::to_string(off) : "none";
}

std::string n_of(std::size_t n, char c)
{
    return std::string(n, c);
}

struct Case {
    const char* what;
    Bytes msg;
    std::size_t offset;
    std::string strict;
    std::string capture;
};

TEST(DnsName, RulesTable)
{
    // 255 bytes on the wire: three 63-byte labels and one of 61, each with its
    // length byte (4 × 64 − 2 = 254) and the closing zero.
    const Bytes wire255 = label(63, 'a') + label(63, 'b') + label(63, 'c') + label(61, 'd') + Bytes{0};
    const Bytes wire256 = label(63, 'a') + label(63, 'b') + label(63, 'c') + label(62, 'd') + Bytes{0};
    const std::string name255 =
        n_of(63, 'a') + "." + n_of(63, 'b') + "." + n_of(63, 'c') + "." + n_of(61, 'd');
    const std::string name256 =
        n_of(63, 'a') + "." + n_of(63, 'b') + "." + n_of(63, 'c') + "." + n_of(62, 'd');
    // 64 and 65 one-byte labels: 129 and 131 bytes, under the strict byte limit.
    std::string a64 = "a";
    for (int i = 1; i < 64; ++i) a64 += ".a";
    // Chains of 20 and 21 pointers, each to the next, ending in "z".
    Bytes chain20, chain21;
    for (std::size_t i = 0; i < 20; ++i) chain20 = chain20 + pointer(2 * i + 2);
    for (std::size_t i = 0; i < 21; ++i) chain21 = chain21 + pointer(2 * i + 2);
    chain20 = chain20 + label(1, 'z') + Bytes{0};
    chain21 = chain21 + label(1, 'z') + Bytes{0};
    // The same chains pointing backwards: "z" first, each pointer to the one before.
    Bytes back21 = label(1, 'z') + Bytes{0};
    for (std::size_t i = 0; i < 21; ++i) back21 = back21 + pointer(i == 0 ? 0 : 3 + 2 * (i - 1));

    const std::vector<Case> cases = {
        {"root", {0}, 0, "@1", "@1"},
        {"two labels", label(3, 'w') + label(2, 'e') + Bytes{0}, 0, "www.ee@8", "www.ee@8"},
        {"offset at the end", {0}, 1, "none", "none"},
        {"offset past the end", {0}, 5, "none", "none"},
        {"no closing zero", label(1, 'a'), 0, "none", "none"},
        {"label past the end", {3, 'a', 'b'}, 0, "none", "none"},
        {"63-byte label", label(63, 'x') + Bytes{0}, 0, n_of(63, 'x') + "@65", n_of(63, 'x') + "@65"},
        {"64-byte label: another label type", label(64, 'y') + Bytes{0}, 0, "none", n_of(64, 'y') + "@66"},
        {"extended label type 01", label(65, 'x') + Bytes{0}, 0, "none", n_of(65, 'x') + "@67"},
        {"reserved label type 10", label(128, 'r') + label(1, 's') + Bytes{0}, 0, "none",
         n_of(128, 'r') + ".s@132"},
        {"191-byte label", label(191, 'm') + Bytes{0}, 0, "none", n_of(191, 'm') + "@193"},
        {"191-byte label one byte short", Bytes{191} + Bytes(190, 'm'), 0, "none", "none"},
        {"255 bytes on the wire", wire255, 0, name255 + "@255", name255 + "@255"},
        {"256 bytes on the wire", wire256, 0, "none", name256 + "@256"},
        {"64 labels", repeat(label(1, 'a'), 64) + Bytes{0}, 0, a64 + "@129", a64 + "@129"},
        {"65 labels", repeat(label(1, 'a'), 65) + Bytes{0}, 0, a64 + ".a@131", "none"},
        {"pointer back: offset after the pointer", label(2, 'a') + Bytes{0} + label(1, 'x') + pointer(0), 4,
         "x.aa@8", "x.aa@8"},
        {"pointer straight to a root", Bytes{0} + pointer(0), 1, "@3", "@3"},
        {"pointer without its second byte", {0xC0}, 0, "none", "none"},
        {"pointer past the end", pointer(9), 0, "none", "none"},
        {"pointer to itself", pointer(0), 0, "none", "none"},
        {"pointer into its own labels", label(1, 'a') + pointer(0), 0, "none", "none"},
        {"forward pointer", pointer(2) + label(1, 'f') + Bytes{0}, 0, "none", "f@2"},
        {"ring of two pointers", pointer(2) + pointer(0), 0, "none", "none"},
        {"ring through labels", label(1, 'a') + pointer(4) + label(1, 'b') + pointer(0), 4, "none", "none"},
        {"20 pointers forward", chain20, 0, "none", "z@2"},
        {"21 pointers forward", chain21, 0, "none", "none"},
        {"21 pointers backward", back21, back21.size() - 2, "z@" + std::to_string(back21.size()), "none"},
        // Bytes are taken as they are: a dot or invalid UTF-8 in a label is
        // the caller's to clean.
        {"raw bytes", {3, 'a', '.', 0xFF, 0}, 0, "a.\xFF@5", "a.\xFF@5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.msg, c.offset, STRICT), c.strict) << c.what;
        EXPECT_EQ(read(c.msg, c.offset, CAPTURE), c.capture) << c.what;
    }
}

TEST(DnsName, FailureLeavesTheOffsetAndDropsTheName)
{
    const Bytes m = label(1, 'a') + Bytes{9, 'y', 'y'} + Bytes{0}; // second label past the end
    std::size_t off = 0;
    EXPECT_EQ(wire::read_dns_name(m, off, STRICT), std::nullopt);
    EXPECT_EQ(off, 0u);
    // The walk hands over the labels before the fault; its result says drop them.
    std::vector<std::string> seen;
    auto end = wire::walk_dns_name(m, 0, CAPTURE, [&](std::span<const std::uint8_t> l, bool first) {
        seen.emplace_back(std::string(first ? "^" : "") + std::string(l.begin(), l.end()));
    });
    EXPECT_EQ(end, std::nullopt);
    EXPECT_EQ(seen, std::vector<std::string>{"^a"});
}

TEST(DnsName, EveryCutOfACompressedMessageReadsWholeOrNot)
{
    // A response: "www.example.com" at 12, then an answer named by a pointer
    // to it and a CNAME target "cdn" + pointer to "example.com".
    Bytes m = Bytes(12, 0) + label(3, 'w') + label(7, 'e') + label(3, 'c') + Bytes{0} + Bytes{0, 5, 0, 1};
    const std::size_t owner = m.size();
    m = m + pointer(12) + Bytes{0, 5, 0, 1, 0, 0, 0, 60, 0, 6};
    const std::size_t target = m.size();
    m = m + label(3, 'x') + pointer(16);
    struct Name {
        std::size_t at;
        std::string full;  // as read from the whole message
        std::size_t needs; // bytes of the message the name needs to read
    };
    const std::vector<Name> names = {
        {12, "www.eeeeeee.ccc@29", 29},
        {owner, "www.eeeeeee.ccc@" + std::to_string(owner + 2), owner + 2},
        {target, "xxx.eeeeeee.ccc@" + std::to_string(target + 6), target + 6},
    };
    for (const auto& n : names) {
        for (std::size_t cut = 0; cut <= m.size(); ++cut) {
            const Bytes part(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(cut));
            for (const auto* rules : {&STRICT, &CAPTURE}) {
                EXPECT_EQ(read(part, n.at, *rules), cut >= n.needs ? n.full : "none")
                    << "name at " << n.at << ", cut at " << cut;
            }
        }
    }
}

} // namespace
