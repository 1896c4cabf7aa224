#include "scanner/lladdr.h"

#include "platform/net.h"

#include <algorithm>

namespace lladdr {

std::vector<Interface> interfaces()
{
    std::vector<Interface> out;
    for (auto& i : platform::interfaces())
        out.push_back(Interface{std::move(i.name), std::move(i.ipv4), std::move(i.mac)});
    return out;
}

std::optional<std::string> dl_mac(const std::uint8_t* bytes, std::size_t length)
{
    return platform::mac_from_sockaddr_ll(bytes, length);
}

std::optional<std::string> own_mac(const std::vector<Interface>& table, std::uint32_t ip)
{
    for (const auto& i : table)
        if (std::find(i.ipv4.begin(), i.ipv4.end(), ip) != i.ipv4.end()) return i.mac;
    return std::nullopt;
}

std::optional<std::string> own_mac(std::uint32_t ip)
{
    return own_mac(interfaces(), ip);
}

std::vector<std::pair<std::uint32_t, std::string>> arp_table()
{
    std::vector<std::pair<std::uint32_t, std::string>> out;
    for (auto& r : platform::arp_rows()) out.emplace_back(r.ip, std::move(r.mac));
    return out;
}

bool blocked(const std::vector<Interface>& table)
{
    bool any = false;
    for (const auto& i : table) {
        if (!i.mac) continue;
        any = true;
        if (*i.mac != "02:00:00:00:00:00") return false;
    }
    return any;
}

bool blocked()
{
    return blocked(interfaces());
}

} // namespace lladdr
