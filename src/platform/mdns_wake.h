// The multicast DNS wake-up datagram sent once when the window starts.
#pragma once

namespace platform {

// Sends one empty DNS header (12 zero bytes) from 0.0.0.0 on a system-chosen
// port to 224.0.0.251:5353 and closes the socket; every failure is ignored and
// nothing is awaited. Blocking only for the send itself.
void mdns_wake();

} // namespace platform
