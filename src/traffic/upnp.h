// UPnP Internet Gateway Device client: finds the router's gateway with one
// SSDP search, reads its device description over HTTP/1.1 and asks the
// WANCommonInterfaceConfig:1 service for the internet byte totals over SOAP 1.1.
//
// Everything runs on the calling thread (the router poll thread); nothing is
// kept between calls. Only answers from the router's own address are believed.
// HTTP is spoken by hand over one TCP connection per call ("Connection:
// close"); elements are found by text search, there is no XML parser.
//
//   [SECTION] parsing, without sockets (the functions above and the fuzz target)
#pragma once

#include "platform/udp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace traffic::upnp {

// The gateway found by discover.
struct Igd {
    // Control path of the WANCommonInterfaceConfig:1 service, always beginning with '/'.
    std::string control;
    // The description's modelName, else its friendlyName, else empty; cleaned
    // of control and bidi characters and capped (it is shown and stored).
    std::string name;
    // The HTTP server of the SSDP answer's LOCATION; every SOAP call goes there.
    platform::SockAddr addr;
};

// A failure: the text shown in the router's status line.
struct Error {
    std::string text;
};

template <class T> using Result = std::variant<T, Error>;

// The fixed protocol texts.
inline constexpr std::string_view SEARCH = "M-SEARCH * HTTP/1.1\r\n"
                                           "HOST: 239.255.255.250:1900\r\n"
                                           "MAN: \"ssdp:discover\"\r\n"
                                           "MX: 2\r\n"
                                           "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                                           "\r\n";
inline constexpr std::string_view MULTICAST = "239.255.255.250";
inline constexpr std::uint16_t SSDP_PORT = 1900;
inline constexpr std::string_view SERVICE = "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1";

// Limits of one HTTP call.
inline constexpr std::size_t HTTP_CAP = 524288; // bytes of response read at most
inline constexpr int HTTP_CONNECT_MS = 3000;
inline constexpr int HTTP_READ_MS = 4000;  // per read
inline constexpr int HTTP_TOTAL_MS = 7000; // the whole call, so a trickling peer cannot hold us

// One SSDP search, up to 2.5 s of listening, one description fetch.
Result<Igd> discover(const platform::IpAddr& router);

// One SOAP action; the out-argument's value as a decimal u64.
Result<std::uint64_t> soap(const Igd& igd, std::string_view action, std::string_view out_arg);

// One HTTP/1.1 exchange: the body of a 200 answer (de-chunked when chunked).
Result<std::string> http(const platform::SockAddr& addr, std::string_view request);

// [SECTION] parsing, without sockets (the functions above and the fuzz target)

// The value of the first header line with that name (ASCII case ignored), trimmed.
std::optional<std::string> header(std::string_view text, std::string_view name);
// The trimmed text between the first "<name>" and the "</name>" after it.
std::optional<std::string> tag(std::string_view text, std::string_view name);

// A LOCATION value: "http://host[:port][/path]"; the address and the path.
// host is IPv4 with or without a port, or an IPv6 literal in brackets with or
// without a port; port 80 when none is given.
std::optional<std::pair<platform::SockAddr, std::string>> parse_location(std::string_view value);

// Removes the chunked transfer coding; stops at the last whole chunk.
std::string dechunk(std::string_view raw);

// Steps after reading a whole response: status check and de-chunking.
Result<std::string> parse_response(std::string_view response);

// From a device description: the control URL of the service, reduced to a
// path ('/' put in front when missing; an absolute URL naming `router` gives
// its path and its address), or none when no service block matches.
struct Control {
    std::string path;
    std::optional<platform::SockAddr> addr; // set when the URL named the router with its own port
};
std::optional<Control> control_url(std::string_view description, const platform::IpAddr& router);
// modelName, else friendlyName, else empty; cleaned and capped.
std::string gateway_name(std::string_view description);

// One SSDP answer from `router`: the LOCATION's address and path when it is
// usable (http://, pointing at the router).
std::optional<std::pair<platform::SockAddr, std::string>> ssdp_location(std::string_view datagram,
                                                                        const platform::IpAddr& router);

std::string soap_body(std::string_view action);
std::string soap_request(const Igd& igd, std::string_view action);
// The out-argument of a SOAP answer body as a decimal u64; "{action}: no {arg}" otherwise.
Result<std::uint64_t> soap_value(std::string_view body, std::string_view action, std::string_view out_arg);

} // namespace traffic::upnp
