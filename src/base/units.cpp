#include "base/units.h"

#include <charconv>

namespace units {

namespace {

// to_chars rounds the exact binary value, so a true half goes to the even digit.
std::string fixed(double v, int decimals, const char* unit)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string s(buf, r.ptr);
    s += ' ';
    s += unit;
    return s;
}

} // namespace

std::string bytes(std::uint64_t n)
{
    return bytes(n, 0);
}

std::string bytes(std::uint64_t n, int extra)
{
    if (n < 1000) return std::to_string(n) + " B";
    const double d = static_cast<double>(n);
    if (n < 1000000) return fixed(d / 1e3, 0 + extra, "KB");
    if (n < 1000000000) return fixed(d / 1e6, 1 + extra, "MB");
    return fixed(d / 1e9, 2 + extra, "GB");
}

} // namespace units
