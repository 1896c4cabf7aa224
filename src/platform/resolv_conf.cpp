#include "platform/resolv_conf.h"

#include "platform/paths.h"

#include <algorithm>
#include <charconv>

namespace platform {

namespace {

constexpr std::uint16_t DNS_PORT = 53;
constexpr int MAX_TIMEOUT_S = 30; // the C library's RES_MAXRETRANS
constexpr int MAX_ATTEMPTS = 5;   // the C library's RES_MAXRETRY
// resolv.conf is a few hundred bytes; a larger file is read only this far.
constexpr std::size_t MAX_TEXT = 64 * 1024;

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The words of a line, split at blanks and tabs.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        std::size_t b = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (i > b) out.push_back(line.substr(b, i - b));
    }
    return out;
}

// "timeout:2" with key "timeout:" gives 2, clamped to [1, max].
std::optional<int> option_value(std::string_view word, std::string_view key, int max)
{
    if (!word.starts_with(key)) return std::nullopt;
    word.remove_prefix(key.size());
    int v = 0;
    auto r = std::from_chars(word.data(), word.data() + word.size(), v);
    if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return std::nullopt;
    return std::clamp(v, 1, max);
}

} // namespace

ResolvConf parse_resolv_conf(std::string_view text)
{
    ResolvConf out;
    if (text.size() > MAX_TEXT) text = text.substr(0, MAX_TEXT);
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        auto w = words(line);
        if (w.empty() || w[0].front() == '#' || w[0].front() == ';') continue;
        if (w[0] == "nameserver" && w.size() >= 2) {
            if (out.servers.size() >= MAX_NAMESERVERS) continue;
            // A scoped IPv6 address ("fe80::1%eth0") names an interface we
            // would have to look up; such lines are passed over.
            if (auto ip = IpAddr::parse(w[1])) out.servers.push_back(SockAddr{*ip, DNS_PORT});
        } else if (w[0] == "options") {
            for (std::size_t i = 1; i < w.size(); ++i) {
                if (auto t = option_value(w[i], "timeout:", MAX_TIMEOUT_S)) out.timeout_s = t;
                if (auto a = option_value(w[i], "attempts:", MAX_ATTEMPTS)) out.attempts = a;
            }
        }
    }
    return out;
}

ResolvConf resolv_conf()
{
    auto text = read_file("/etc/resolv.conf");
    if (!text) return {};
    return parse_resolv_conf(*text);
}

} // namespace platform
