#include "base/ip_text.h"

std::vector<std::string> ip_texts(std::span<const std::uint32_t> ips)
{
    std::vector<std::string> out;
    out.reserve(ips.size());
    for (auto ip : ips) out.push_back(ip_text::dotted(ip));
    return out;
}

namespace ip_text {

// Written into a buffer first: "255.255.255.255" fits a string's own
// storage, so the text costs no allocation (the traffic tab makes thousands
// a frame). The digits are written by hand: each octet has at most three, so
// the 15 bytes can never overflow, and the compiler can see that too.
std::string dotted(std::uint32_t ip)
{
    char buf[15];
    std::size_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned v = (ip >> shift) & 0xFFu;
        if (shift != 24) buf[n++] = '.';
        if (v >= 100) buf[n++] = static_cast<char>('0' + v / 100);
        if (v >= 10) buf[n++] = static_cast<char>('0' + v / 10 % 10);
        buf[n++] = static_cast<char>('0' + v % 10);
    }
    return std::string(buf, n);
}

std::optional<std::uint32_t> parse(std::string_view text)
{
    std::uint32_t ip = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        std::size_t start = i;
        unsigned v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            v = v * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        std::size_t len = i - start;
        if (len == 0 || v > 255 || (len > 1 && text[start] == '0')) return std::nullopt;
        ip = (ip << 8) | v;
    }
    if (i != text.size()) return std::nullopt;
    return ip;
}

} // namespace ip_text
