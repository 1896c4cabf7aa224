// The UPnP client's parsers on arbitrary bytes: an SSDP answer, an HTTP
// response (status, chunked body), a device description and a SOAP answer.
#include "traffic/upnp.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace traffic::upnp;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto router = platform::IpAddr::v4(0x0A000001); // 10.0.0.1
    (void)ssdp_location(in, router);
    (void)parse_location(in);
    (void)dechunk(in);
    auto r = parse_response(in);
    if (auto* body = std::get_if<std::string>(&r)) {
        (void)control_url(*body, router);
        (void)gateway_name(*body);
        (void)soap_value(*body, "GetTotalBytesReceived", "NewTotalBytesReceived");
    }
    (void)control_url(in, router);
    (void)header(in, "Transfer-Encoding");
    return 0;
}
