// A remembered device for the window tests' inventories: seen once, at a
// fixed time, with one address; a key starting "ip:" has no MAC.
#pragma once

#include "base/ip_text.h"
#include "inventory/watch.h"

#include <string>

namespace device_fixture {

inline watch::Device device(const char* key, const char* ip, bool online, bool trusted, const char* label,
                            const char* ports, const char* known)
{
    watch::Device d;
    d.key = key;
    if (std::string(key).rfind("ip:", 0) != 0) d.mac = key;
    d.ip = *ip_text::parse(ip);
    d.ips = {d.ip};
    d.online = online;
    d.trusted = trusted;
    d.label = label;
    d.ports = ports;
    d.known_ports = known;
    d.first_seen = 1'700'000'000;
    d.last_seen = 1'700'000'000;
    return d;
}

} // namespace device_fixture
