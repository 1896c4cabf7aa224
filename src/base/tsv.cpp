#include "base/tsv.h"

#include "base/text.h"
#include "base/utf8.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

namespace tsv {

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            out.push_back(text.substr(start));
            break;
        }
        std::size_t end = lf;
        if (end > start && text[end - 1] == '\r') --end;
        out.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
    return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view text)
{
    return text::parse_unsigned(text);
}

std::optional<std::uint32_t> parse_u32(std::string_view text)
{
    auto v = text::parse_unsigned(text, std::numeric_limits<std::uint32_t>::max());
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

std::vector<std::string_view> fields(std::string_view line)
{
    return text::split(line, '\t');
}

std::optional<double> parse_f64(std::string_view text)
{
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (text::equal_ignore_case(body, "inf") || text::equal_ignore_case(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (text::equal_ignore_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // Digits with an optional fraction and exponent; from_chars would also
    // take "nan(…)" and hex-like words, so check the characters first.
    bool digit = false;
    for (char c : body) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-')
            return std::nullopt;
    }
    if (!digit || body.front() == '+' || body.front() == '-') return std::nullopt;
    double v = 0.0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (p != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero, as a decimal reader would.
        bool tiny = false;
        auto e = body.find_first_of("eE");
        if (e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-') tiny = true;
        v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

std::optional<double> parse_amount(std::string_view text)
{
    auto v = parse_f64(text);
    if (!v || !std::isfinite(*v) || *v < 0.0) return std::nullopt;
    return v;
}

std::string format_f64(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation without a precision is the shortest text that reads back
    // as the same value; large values need up to 309 digits before the point.
    char buf[400];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, p);
}

void append_field(std::string& out, std::string_view text)
{
    // Lines that are not UTF-8 are skipped when read back, so a net name with
    // broken bytes (a router's identity, say) is repaired rather than lost.
    std::string repaired;
    if (!utf8::valid(text)) text = repaired = utf8::repair(text);
    for (char c : text) out.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
}

std::string clean_field(std::string_view text)
{
    std::string out;
    append_field(out, text);
    return out;
}

} // namespace tsv
