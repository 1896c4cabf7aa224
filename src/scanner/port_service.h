// Short lower-case service names of well-known TCP ports.
#pragma once

#include <cstdint>

// The name of the port, or "" when it has none.
const char* port_service(std::uint16_t port);
