// UPnP gateway client: SSDP (UPnP Device Architecture 1.0, section 1.2.2),
// HTTP/1.1 (RFC 9112, chunked transfer coding in section 7.1) and SOAP 1.1
// calls of the WANCommonInterfaceConfig:1 service.
//
// An HTTP response as read here:
//
//   HTTP/1.1 200 OK\r\n            status line: the second word must be "200"
//   Header: value\r\n              header lines, names without regard to case
//   \r\n                           end of head (the first CR LF CR LF)
//   body                           raw, or chunks: "<hex size>[;ext]\r\n<size bytes>\r\n" … "0\r\n"
//
// Every length (chunk sizes included) is compared with what remains before
// it is used; the whole response is capped at HTTP_CAP bytes and the whole
// call at HTTP_TOTAL_MS.
//
//   [SECTION] texts
//   [SECTION] HTTP
//   [SECTION] description
//   [SECTION] SOAP
#include "traffic/upnp.h"

#include "base/i18n.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/tcp_client.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace traffic::upnp {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::uint64_t> hex_u64(std::string_view s)
{
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        std::uint64_t d = 0;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<std::uint64_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<std::uint64_t>(c - 'A' + 10);
        else
            return std::nullopt;
        if (v > (UINT64_MAX >> 4)) return std::nullopt;
        v = (v << 4) | d;
    }
    return v;
}

std::optional<std::uint16_t> port_digits(std::string_view s)
{
    // Digits only: a URL's port takes no sign. Port 0 names no server.
    if (s.empty() || s.size() > 5 || s.front() == '+') return std::nullopt;
    auto port = text::port_number(s);
    if (!port || *port == 0) return std::nullopt;
    return port;
}

// A path that may stand in a request line as it is: no space and no control
// character (C0, DEL, C1), so a path from the network can never end the
// request line, add a header or start a second request.
bool request_path(std::string_view path)
{
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c <= 0x20 || c == 0x7F) return false;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) <= 0x9F) return false;
    }
    return true;
}

// host part of an http URL: "a.b.c.d", "a.b.c.d:p", "[v6]", "[v6]:p".
std::optional<platform::SockAddr> parse_host(std::string_view host)
{
    platform::SockAddr out;
    out.port = 80;
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        auto ip = platform::IpAddr::parse(host.substr(1, close - 1));
        if (!ip) return std::nullopt;
        out.ip = *ip;
        auto rest = host.substr(close + 1);
        if (rest.empty()) return out;
        if (rest.front() != ':') return std::nullopt;
        auto port = port_digits(rest.substr(1));
        if (!port) return std::nullopt;
        out.port = *port;
        return out;
    }
    if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
        auto ip = platform::IpAddr::parse(host.substr(0, colon));
        auto port = port_digits(host.substr(colon + 1));
        if (!ip || ip->v6 || !port) return std::nullopt; // an IPv6 literal needs brackets
        out.ip = *ip;
        out.port = *port;
        return out;
    }
    auto ip = platform::IpAddr::parse(host);
    if (!ip) return std::nullopt;
    out.ip = *ip;
    return out;
}

std::string lossy(std::string_view bytes)
{
    return utf8::repair(bytes);
}

} // namespace

// [SECTION] texts

std::optional<std::string> header(std::string_view text, std::string_view name)
{
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto lf = text.find('\n', pos);
        auto line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto colon = line.find(':'); colon != std::string_view::npos) {
            if (text::equal_ignore_case(text::trim(line.substr(0, colon)), name))
                return std::string(text::trim(line.substr(colon + 1)));
        }
        if (lf == std::string_view::npos) break;
        pos = lf + 1;
    }
    return std::nullopt;
}

std::optional<std::string> tag(std::string_view text, std::string_view name)
{
    std::string open = "<" + std::string(name) + ">";
    std::string close = "</" + std::string(name) + ">";
    auto a = text.find(open);
    if (a == std::string_view::npos) return std::nullopt;
    a += open.size();
    auto b = text.find(close, a);
    if (b == std::string_view::npos) return std::nullopt;
    return std::string(text::trim(text.substr(a, b - a)));
}

std::optional<std::pair<platform::SockAddr, std::string>> parse_location(std::string_view value)
{
    value = text::trim(value);
    constexpr std::string_view scheme = "http://";
    if (value.size() <= 6 || !value.starts_with(scheme)) return std::nullopt;
    auto rest = value.substr(scheme.size());
    auto slash = rest.find('/');
    auto host = rest.substr(0, slash);
    std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (!request_path(path)) return std::nullopt;
    auto addr = parse_host(host);
    if (!addr) return std::nullopt;
    return std::make_pair(*addr, path);
}

std::optional<std::pair<platform::SockAddr, std::string>> ssdp_location(std::string_view datagram,
                                                                        const platform::IpAddr& router)
{
    auto loc = header(lossy(datagram), "LOCATION");
    if (!loc) return std::nullopt;
    auto parsed = parse_location(*loc);
    if (!parsed || !(parsed->first.ip == router)) return std::nullopt;
    return parsed;
}

// [SECTION] HTTP

std::string dechunk(std::string_view raw)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < raw.size() && raw.size() - pos > 1) {
        auto crlf = raw.find("\r\n", pos);
        if (crlf == std::string_view::npos) break;
        auto line = raw.substr(pos, crlf - pos);
        line = line.substr(0, line.find(';'));
        auto size = hex_u64(text::trim(line));
        if (!size || *size == 0) break;
        std::size_t start = crlf + 2;          // <= raw.size(): the CR LF was found inside raw
        if (raw.size() - start < *size) break; // a partial chunk is not taken
        auto n = static_cast<std::size_t>(*size);
        out.append(raw.substr(start, n));
        // The chunk's closing CR LF is skipped unexamined; it may be missing
        // at the very end, so the position never passes the end.
        pos = start + n + std::min<std::size_t>(2, raw.size() - start - n);
    }
    return out;
}

Result<std::string> parse_response(std::string_view response)
{
    auto end = response.find("\r\n\r\n");
    if (response.size() < 4 || end == std::string_view::npos) return Error{"bad HTTP answer"};
    std::string head = lossy(response.substr(0, end));
    auto raw = response.substr(end + 4);
    std::string body;
    auto te = header(head, "Transfer-Encoding");
    if (te && text::lower(*te).find("chunked") != std::string::npos)
        body = dechunk(raw);
    else
        body = std::string(raw);

    // The status code is the head's second word.
    std::vector<std::string_view> words;
    std::string_view h = head;
    std::size_t i = 0;
    while (i < h.size() && words.size() < 2) {
        while (i < h.size() && text::is_space(h[i])) ++i;
        auto j = i;
        while (j < h.size() && !text::is_space(h[j])) ++j;
        if (j > i) words.push_back(h.substr(i, j - i));
        i = j;
    }
    if (words.size() == 2 && words[1] == "200") return lossy(body);
    if (head.empty()) return Error{"HTTP error"};
    auto first = h.substr(0, h.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    // The status line is shown: cleaned and capped as the gateway's name is
    // (cut before the cleaning, so a huge line costs nothing).
    return Error{text::clean_name(first.substr(0, 4 * text::MAX_NAME))};
}

Result<std::string> http(const platform::SockAddr& addr, std::string_view request)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(HTTP_TOTAL_MS);
    platform::TcpClient conn;
    if (auto err = conn.connect_to(addr, std::chrono::milliseconds(HTTP_CONNECT_MS), deadline))
        return Error{*err};
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(request.data()),
                                        request.size());
    if (auto err = conn.write_all(bytes, std::chrono::milliseconds(HTTP_READ_MS), deadline))
        return Error{*err};

    // Read until the server closes, the cap is reached, or the time runs out;
    // what arrived until then is the response.
    std::string response(HTTP_CAP, '\0');
    std::size_t have = 0;
    while (have < HTTP_CAP) {
        std::span<std::uint8_t> room(reinterpret_cast<std::uint8_t*>(response.data()) + have,
                                     HTTP_CAP - have);
        auto r = conn.read_some(room, std::chrono::milliseconds(HTTP_READ_MS), deadline);
        auto* n = std::get_if<std::size_t>(&r);
        if (!n || *n == 0) break;
        have += *n;
    }
    conn.close();
    response.resize(have);
    return parse_response(response);
}

// [SECTION] description

std::optional<Control> control_url(std::string_view description, const platform::IpAddr& router)
{
    constexpr std::string_view open = "<service>";
    constexpr std::string_view close = "</service>";
    std::optional<std::string_view> block;
    std::size_t from = 0;
    while (true) {
        auto at = description.find(open, from);
        if (at == std::string_view::npos) break;
        auto start = at + open.size();
        auto end = description.find(close, start);
        auto b =
            description.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        auto type = tag(b, "serviceType");
        if (type && *type == SERVICE) {
            block = b;
            break;
        }
        from = start;
    }
    if (!block) return std::nullopt;
    auto url = tag(*block, "controlURL");
    if (!url) return std::nullopt;
    if (!request_path(*url)) return std::nullopt;
    if (!url->empty() && url->front() == '/') return Control{*url, std::nullopt};
    // Some gateways give an absolute URL; when it names the router itself,
    // its path (and its address, which may have another port) is what we call.
    if (auto abs = parse_location(*url); abs && abs->first.ip == router)
        return Control{abs->second, abs->first};
    return Control{"/" + *url, std::nullopt};
}

std::string gateway_name(std::string_view description)
{
    auto name = tag(description, "modelName");
    if (!name) name = tag(description, "friendlyName");
    if (!name) return {};
    return text::clean_name(*name);
}

Result<Igd> discover(const platform::IpAddr& router)
{
    auto opened = platform::UdpSocket::open(false);
    if (auto* err = std::get_if<std::string>(&opened)) return Error{*err};
    auto& sock = std::get<platform::UdpSocket>(opened);

    std::span<const std::uint8_t> search(reinterpret_cast<const std::uint8_t*>(SEARCH.data()), SEARCH.size());
    platform::SockAddr group{*platform::IpAddr::parse(MULTICAST), SSDP_PORT};
    (void)sock.send_to(group, search);
    (void)sock.send_to(platform::SockAddr{router, SSDP_PORT}, search);

    auto deadline = Clock::now() + std::chrono::milliseconds(2500);
    while (Clock::now() < deadline) {
        auto slice = std::min(Clock::now() + std::chrono::milliseconds(300), deadline);
        auto d = sock.receive(slice, 2048);
        if (!d) {
            // A receive error (not the slice's time-out) must not spin.
            std::this_thread::sleep_until(slice);
            continue;
        }
        if (!(d->from.ip == router)) continue;
        std::string_view text(reinterpret_cast<const char*>(d->data.data()), d->data.size());
        auto loc = ssdp_location(text, router);
        if (!loc) continue;
        std::string request = "GET " + loc->second + " HTTP/1.1\r\nHost: " + loc->first.text() +
                              "\r\nConnection: close\r\n\r\n";
        auto desc = http(loc->first, request);
        if (auto* err = std::get_if<Error>(&desc)) return *err;
        auto& body = std::get<std::string>(desc);
        auto ctl = control_url(body, router);
        if (!ctl) continue;
        return Igd{ctl->path, gateway_name(body), ctl->addr.value_or(loc->first)};
    }
    return Error{i18n::tr("Router bietet kein UPnP-Internet-Gateway an (oder UPnP ist ausgeschaltet).",
                          "Router offers no UPnP internet gateway (or UPnP is switched off).")};
}

// [SECTION] SOAP

std::string soap_body(std::string_view action)
{
    std::string a(action);
    return "<?xml version=\"1.0\"?>"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
           "<s:Body><u:" +
           a + " xmlns:u=\"" + std::string(SERVICE) + "\"></u:" + a + "></s:Body></s:Envelope>";
}

std::string soap_request(const Igd& igd, std::string_view action)
{
    std::string body = soap_body(action);
    return "POST " + igd.control + " HTTP/1.1\r\nHost: " + igd.addr.text() +
           "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" + std::string(SERVICE) + "#" +
           std::string(action) + "\"\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

Result<std::uint64_t> soap_value(std::string_view body, std::string_view action, std::string_view out_arg)
{
    auto v = tag(body, out_arg);
    if (v) {
        if (auto n = text::parse_unsigned(*v)) return *n;
    }
    return Error{std::string(action) + ": no " + std::string(out_arg)};
}

Result<std::uint64_t> soap(const Igd& igd, std::string_view action, std::string_view out_arg)
{
    auto r = http(igd.addr, soap_request(igd, action));
    if (auto* err = std::get_if<Error>(&r)) return *err;
    return soap_value(std::get<std::string>(r), action, out_arg);
}

} // namespace traffic::upnp
