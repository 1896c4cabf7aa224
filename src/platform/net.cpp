#include "platform/net.h"

#include "platform/paths.h"
#include "platform/process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <iterator>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

namespace platform {

namespace {

// Whitespace-separated fields of one line.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

template <typename F> void each_line(std::string_view text, F&& f)
{
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

std::optional<std::uint32_t> parse_hex32(std::string_view s)
{
    if (s.empty() || s.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return v;
}

std::optional<std::uint32_t> parse_dec(std::string_view s)
{
    if (s.empty() || s.size() > 10) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s)
{
    in_addr a{};
    if (s.size() > 15 || inet_pton(AF_INET, std::string(s).c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

// "0a:1b:2c:3d:4e:5f" in upper case; none unless six pairs of hex digits.
std::optional<std::string> parse_mac(std::string_view s)
{
    if (s.size() != 17) return std::nullopt;
    std::string out(s);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        if (i % 3 == 2) {
            if (c != ':') return std::nullopt;
            continue;
        }
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    }
    return out;
}

} // namespace

std::string mac_text(const std::uint8_t* b)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(17);
    for (int i = 0; i < 6; ++i) {
        if (i) out.push_back(':');
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0xF]);
    }
    return out;
}

// /proc/net/arp: "IP address  HW type  Flags  HW address  Mask  Device", one
// header line. Flags 0x2 (ATF_COM) marks a complete entry; incomplete ones have
// flags 0x0 and an all-zero address and are left out.
std::vector<ArpRow> parse_proc_arp(std::string_view text)
{
    std::vector<ArpRow> rows;
    bool header = true;
    each_line(text, [&](std::string_view line) {
        if (header) {
            header = false;
            return;
        }
        auto f = fields(line);
        if (f.size() < 4) return;
        auto ip = parse_ipv4(f[0]);
        auto flags = f[2].starts_with("0x") ? parse_hex32(f[2].substr(2)) : std::nullopt;
        auto mac = parse_mac(f[3]);
        if (!ip || !flags || !mac || !(*flags & 0x2u)) return;
        rows.push_back({*ip, std::move(*mac)});
    });
    return rows;
}

std::vector<ArpRow> arp_rows()
{
    auto text = read_file("/proc/net/arp");
    if (!text) return {};
    return parse_proc_arp(*text);
}

// /proc/net/route: "Iface Destination Gateway Flags RefCnt Use Metric Mask ...",
// addresses as the kernel's in-memory (network order) value printed in hex.
std::optional<DefaultRoute> parse_proc_route(std::string_view text)
{
    std::optional<DefaultRoute> best;
    std::uint32_t best_metric = 0;
    bool header = true;
    each_line(text, [&](std::string_view line) {
        if (header) {
            header = false;
            return;
        }
        auto f = fields(line);
        if (f.size() < 8) return;
        auto dest = parse_hex32(f[1]);
        auto gw = parse_hex32(f[2]);
        auto flags = parse_hex32(f[3]);
        auto metric = parse_dec(f[6]);
        auto mask = parse_hex32(f[7]);
        if (!dest || !gw || !flags || !metric || !mask) return;
        constexpr std::uint32_t kUp = 0x1, kGateway = 0x2;
        if (*dest != 0 || *mask != 0 || (*flags & (kUp | kGateway)) != (kUp | kGateway)) return;
        if (!best || *metric < best_metric) {
            best = DefaultRoute{ntohl(*gw), std::string(f[0])};
            best_metric = *metric;
        }
    });
    return best;
}

std::optional<DefaultRoute> default_route()
{
    auto text = read_file("/proc/net/route");
    if (!text) return std::nullopt;
    return parse_proc_route(*text);
}

std::optional<std::string> mac_from_sockaddr_ll(const std::uint8_t* bytes, std::size_t length)
{
    if (!bytes || length < sizeof(sockaddr_ll)) return std::nullopt;
    sockaddr_ll ll{};
    std::memcpy(&ll, bytes, sizeof ll);
    if (ll.sll_family != AF_PACKET || ll.sll_halen != 6 || ll.sll_hatype == ARPHRD_LOOPBACK)
        return std::nullopt;
    bool zero = true;
    for (int i = 0; i < 6; ++i) zero = zero && ll.sll_addr[i] == 0;
    if (zero) return std::nullopt;
    return mac_text(ll.sll_addr);
}

std::vector<IfAddr> interfaces()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::vector<IfAddr> out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_name) continue;
        std::string name = utf8_lossy(a->ifa_name);
        // IPv4 aliases ("eth0:1") belong to their interface.
        if (auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
        auto it = std::find_if(out.begin(), out.end(), [&](const IfAddr& e) { return e.name == name; });
        if (it == out.end()) {
            out.push_back(IfAddr{name, {}, std::nullopt});
            it = std::prev(out.end());
        }
        if (a->ifa_addr->sa_family == AF_INET) {
            sockaddr_in sin{};
            std::memcpy(&sin, a->ifa_addr, sizeof sin);
            it->ipv4.push_back(ntohl(sin.sin_addr.s_addr));
        } else if (a->ifa_addr->sa_family == AF_PACKET) {
            it->mac =
                mac_from_sockaddr_ll(reinterpret_cast<const std::uint8_t*>(a->ifa_addr), sizeof(sockaddr_ll));
        }
    }
    freeifaddrs(list);
    return out;
}

std::vector<IfIp> interface_addresses()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::vector<IfIp> out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr) continue;
        IfIp ip;
        if (a->ifa_addr->sa_family == AF_INET) {
            sockaddr_in sin{};
            std::memcpy(&sin, a->ifa_addr, sizeof sin);
            std::memcpy(ip.bytes.data(), &sin.sin_addr, 4);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            sockaddr_in6 sin6{};
            std::memcpy(&sin6, a->ifa_addr, sizeof sin6);
            std::memcpy(ip.bytes.data(), &sin6.sin6_addr, 16);
            ip.v6 = true;
        } else {
            continue;
        }
        out.push_back(ip);
    }
    freeifaddrs(list);
    return out;
}

std::string default_interface()
{
    if (auto r = default_route(); r && !r->iface.empty()) return r->iface;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "lo";
    std::string found = "lo";
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        found = utf8_lossy(a->ifa_name);
        if (auto colon = found.find(':'); colon != std::string::npos) found.resize(colon);
        break;
    }
    freeifaddrs(list);
    return found;
}

std::string preferred_language()
{
    const char* language = std::getenv("LANGUAGE");
    if (language && *language) {
        std::string_view v(language);
        auto first = v.substr(0, v.find(':'));
        if (!first.empty()) return std::string(first);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return v;
    }
    return {};
}

} // namespace platform
