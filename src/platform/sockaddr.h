// Conversions between SockAddr and the system's socket address, shared by the
// UDP socket and the TCP client (both in platform/).
#pragma once

#include "platform/udp.h"

#include <optional>
#include <sys/socket.h>

namespace platform {

// Fills `ss` (cleared first) with an AF_INET or AF_INET6 address; gives its length.
socklen_t to_sockaddr(const SockAddr& a, sockaddr_storage& ss);

// The address of an AF_INET or AF_INET6 socket address; none for other families.
std::optional<SockAddr> from_sockaddr(const sockaddr_storage& ss);

} // namespace platform
