#include "base/text.h"

#include "base/utf8.h"

#include <algorithm>

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <vector>

namespace text {

namespace {

// C.UTF-8 is built into glibc and carries the full Unicode case tables; the
// locale object is made once and never freed (it serves every thread).
locale_t utf8_locale()
{
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

// Decodes one code point at s[i]; gives its length, 0 for an invalid byte.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp)
{
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80             ? 1
                      : (c & 0xE0) == 0xC0 ? 2
                      : (c & 0xF0) == 0xE0 ? 3
                      : (c & 0xF8) == 0xF0 ? 4
                                           : 0;
    if (len == 0 || i + len > s.size()) return 0;
    cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3Fu);
    }
    return len;
}

void encode(char32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string one_line(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return out;
}

std::string no_breaks(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max)
{
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        if (d > max || v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<std::uint16_t> port_number(std::string_view s)
{
    auto v = parse_unsigned(s, 65535);
    if (!v) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

void split_into(std::string_view s, char sep, std::vector<std::string_view>& out)
{
    out.clear();
    for (;;) {
        auto p = s.find(sep);
        out.push_back(s.substr(0, p));
        if (p == std::string_view::npos) break;
        s.remove_prefix(p + 1);
    }
}

std::vector<std::string_view> split(std::string_view s, char sep)
{
    std::vector<std::string_view> out;
    split_into(s, sep, out);
    return out;
}

bool equal_ignore_case(std::string_view a, std::string_view b)
{
    auto lower_ascii = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

std::string lower(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    locale_t loc = utf8_locale();
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
            ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t len = decode(s, i, cp);
        if (len == 0) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        char32_t lc = cp;
        if (loc != static_cast<locale_t>(nullptr))
            lc = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
        encode(lc, out);
        i += len;
    }
    return out;
}

std::size_t chars(std::string_view s)
{
    std::size_t n = 0;
    for (char ch : s)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

std::string_view first_chars(std::string_view s, std::size_t n)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == n) return s.substr(0, i);
            ++seen;
        }
    }
    return s;
}

std::vector<std::string_view> words(std::string_view s)
{
    std::vector<std::string_view> out;
    while (!s.empty()) {
        const auto start = s.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        s.remove_prefix(start);
        const auto end = s.find(' ');
        out.push_back(s.substr(0, end));
        s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    }
    return out;
}

std::vector<Placed> wrap_words(const std::vector<float>& widths, float space, float line_w)
{
    std::vector<Placed> out;
    out.reserve(widths.size());
    Placed at;
    float end = 0; // right end of the last word on the current line
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (i > 0) {
            if (end + space + widths[i] <= line_w) {
                at.x = end + space;
            } else {
                ++at.line;
                at.x = 0;
            }
        }
        out.push_back(at);
        end = at.x + widths[i];
    }
    return out;
}

std::string fit(std::string_view s, float max_w, const Width& width)
{
    if (width(s) <= max_w) return std::string(s);
    static constexpr std::string_view ELLIPSIS = "\u2026";
    std::size_t lo = 0, hi = chars(s);
    while (lo < hi) { // the largest n whose cut fits; widths grow with n
        const std::size_t mid = (lo + hi + 1) / 2;
        if (width(std::string(first_chars(s, mid)) + std::string(ELLIPSIS)) <= max_w)
            lo = mid;
        else
            hi = mid - 1;
    }
    return std::string(first_chars(s, lo)) + std::string(ELLIPSIS);
}

std::string fit_list(std::string_view s, float max_w, const Width& width)
{
    if (width(s) <= max_w) return std::string(s);
    static constexpr std::string_view ELLIPSIS = "\u2026";
    // Ends of the leading pieces: every comma position.
    std::vector<std::size_t> ends;
    for (std::size_t i = s.find(','); i != std::string_view::npos; i = s.find(',', i + 1)) ends.push_back(i);
    auto cut = [&](std::size_t k) { return std::string(s.substr(0, ends[k])) + "," + std::string(ELLIPSIS); };
    std::size_t lo = 0, hi = ends.size(); // lo pieces known to fit (0: none)
    while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        if (width(cut(mid - 1)) <= max_w)
            lo = mid;
        else
            hi = mid - 1;
    }
    if (lo > 0) return cut(lo - 1);
    return std::string(ELLIPSIS);
}

namespace {

// Characters a name must not carry: they would hide or reorder the text
// around it where it is shown.
bool unsafe_in_name(char32_t c)
{
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string clean_name(std::string_view name, Breaks breaks)
{
    const std::string repaired = utf8::repair(name);
    // White space the ends would lose anyway takes no room under the cap.
    const std::string_view valid = breaks == Breaks::drop ? std::string_view(repaired) : trim(repaired);
    std::string out;
    out.reserve(std::min(valid.size(), MAX_NAME));
    for (std::size_t i = 0; i < valid.size();) {
        char32_t c = 0;
        // The text is valid UTF-8 now, so every character decodes.
        const std::size_t len = decode(valid, i, c);
        if (len == 0) {
            ++i;
            continue;
        }
        const bool brk = c == U'\t' || c == U'\r' || c == U'\n' || c == 0x85; // 0x85: next line (C1)
        if (brk && breaks == Breaks::space) {
            if (out.size() + 1 > MAX_NAME) break;
            out.push_back(' ');
        } else if (c == U'\n' && breaks == Breaks::keep_lines) {
            if (out.size() + 1 > MAX_NAME) break;
            out.push_back('\n');
        } else if (!unsafe_in_name(c)) {
            if (out.size() + len > MAX_NAME) break;
            out.append(valid.substr(i, len));
        }
        i += len;
    }
    if (breaks == Breaks::drop) return out;
    return std::string(trim(out));
}

namespace {

bool invisible(char32_t cp)
{
    // Format characters that iswprint may pass: soft hyphen, zero-width and
    // direction marks, bidi embeddings, overrides and isolates, word joiners, BOM.
    return cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF;
}

void hex_escape(char32_t cp, std::string& out)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), HEX[cp & 0xF]);
        cp >>= 4;
    } while (cp != 0);
    out += "\\u{" + digits + "}";
}

} // namespace

std::string debug_quoted(std::string_view s)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t len = decode(s, i, cp);
        if (len == 0) {
            out += "\xEF\xBF\xBD"; // U+FFFD, as a lossy decoding would give
            ++i;
            continue;
        }
        switch (cp) {
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        case U'\0':
            out += "\\0";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\t':
            out += "\\t";
            break;
        default:
            if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || invisible(cp) ||
                !iswprint_l(static_cast<wint_t>(cp), utf8_locale()))
                hex_escape(cp, out);
            else
                out.append(s.substr(i, len));
        }
        i += len;
    }
    out += '"';
    return out;
}

} // namespace text
