#include "scanner/vendor.h"

#include "base/i18n.h"

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

// The registry text, embedded by the build (cmake/vendor_registry.cmake).
extern "C" const char ombrix_vendor_registry_begin[];
extern "C" const char ombrix_vendor_registry_end[];

namespace vendor {

namespace {

using Table = std::unordered_map<std::uint32_t, std::string_view>;

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Names point into the embedded text; nothing is copied here.
Table* build()
{
    auto* t = new Table();
    std::string_view text = registry_text();
    t->reserve(text.size() / 28);
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos || tab == 0 || tab > 8) continue;
        std::uint32_t prefix = 0;
        bool ok = true;
        for (char c : line.substr(0, tab)) {
            int v = hex_value(c);
            if (v < 0) {
                ok = false;
                break;
            }
            prefix = (prefix << 4) | static_cast<std::uint32_t>(v);
        }
        if (!ok) continue;
        (*t)[prefix] = line.substr(tab + 1);
    }
    return t;
}

// Built once under the static-initialisation guard; never freed, so detached
// workers may look up until the process ends.
const Table& table()
{
    static const Table* T = build();
    return *T;
}

// The six leading hex digits of a MAC text. Octets written without their
// leading zero ("0:1b:63:…": six groups joined by one ':' or '-') and dotted
// groups without theirs ("1b.6384.45e6": three groups joined by '.') are
// padded; otherwise digits are collected from the left, skipping everything else.
std::optional<std::uint32_t> prefix_of(std::string_view mac)
{
    std::array<std::string_view, 6> groups{};
    std::size_t n = 0;
    char sep = 0;
    bool uniform = true; // one and the same separator character between all groups
    std::size_t last_end = 0;
    for (std::size_t i = 0; i < mac.size() && uniform;) {
        if (hex_value(mac[i]) < 0) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < mac.size() && hex_value(mac[i]) >= 0) ++i;
        if (n > 0) {
            if (start - last_end != 1 || (sep && mac[last_end] != sep)) uniform = false;
            sep = mac[last_end];
        }
        if (n == groups.size())
            uniform = false;
        else
            groups[n++] = mac.substr(start, i - start);
        last_end = i;
    }
    // Padded groups, when the text has one of the two grouped forms.
    std::size_t width = 0;
    if (uniform && n == 6 && (sep == ':' || sep == '-'))
        width = 2;
    else if (uniform && n == 3 && sep == '.')
        width = 4;
    for (std::size_t g = 0; g < n && width; ++g)
        if (groups[g].size() > width) width = 0;
    std::uint32_t v = 0;
    int digits = 0;
    if (width) {
        for (std::size_t g = 0; g < n && digits < 6; ++g) {
            for (std::size_t k = groups[g].size(); k < width && digits < 6; ++k, ++digits) v <<= 4;
            for (std::size_t k = 0; k < groups[g].size() && digits < 6; ++k, ++digits)
                v = (v << 4) | static_cast<std::uint32_t>(hex_value(groups[g][k]));
        }
        return v;
    }
    for (char c : mac) {
        int h = hex_value(c);
        if (h < 0) continue;
        v = (v << 4) | static_cast<std::uint32_t>(h);
        if (++digits == 6) return v;
    }
    return std::nullopt;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::string_view registry_text()
{
    return std::string_view(
        ombrix_vendor_registry_begin,
        static_cast<std::size_t>(ombrix_vendor_registry_end - ombrix_vendor_registry_begin));
}

std::size_t table_size()
{
    return table().size();
}

std::size_t build_fresh()
{
    std::unique_ptr<Table> t(build());
    return t->size();
}

std::optional<std::string> lookup(std::string_view mac)
{
    auto prefix = prefix_of(mac);
    if (!prefix) return std::nullopt;
    const Table& t = table();
    if (auto it = t.find(*prefix); it != t.end()) return std::string(it->second);
    if (*prefix & 0x020000) return std::string(PRIVATE);
    return std::nullopt;
}

std::string short_name(std::string_view name)
{
    static constexpr std::array<std::string_view, 42> SUFFIXES = {
        "co., ltd.", "co.,ltd.",      "co., ltd",    "co.,ltd", "co. ltd.", "co ltd",  "& co. kg",
        "& co kg",   "gmbh & co. kg", "inc.",        "inc",     "gmbh",     "ltd.",    "ltd",
        "llc",       "l.l.c.",        "corporation", "corp.",   "corp",     "co.",     "ag",
        "s.a.",      "s.a",           "b.v.",        "bv",      "se",       "limited", "kg",
        "s.r.l.",    "srl",           "s.p.a.",      "spa",     "a/s",      "ab",      "oy",
        "plc",       "pte.",          "pte",         "sas",     "s.a.s.",   "nv",      "n.v."};
    std::string_view s = name;
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    for (;;) {
        while (!s.empty() && (s.back() == ' ' || s.back() == ',' || s.back() == '.')) s.remove_suffix(1);
        std::string lower(s);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        std::string_view l = lower;
        bool cut = false;
        for (std::string_view suf : SUFFIXES) {
            if (!l.ends_with(suf)) continue;
            if (l.size() == suf.size()) break; // the company form alone stays
            char before = l[l.size() - suf.size() - 1];
            if (before != ' ' && before != ',') continue;
            s.remove_suffix(suf.size());
            cut = true;
            break;
        }
        if (!cut) break;
    }
    if (s.empty()) return std::string(name);
    return std::string(s);
}

std::string display(std::string_view stored)
{
    if (stored == PRIVATE) return i18n::tr("Zufällige MAC (privat)", "Random MAC (private)");
    return std::string(stored);
}

} // namespace vendor
