// The UPnP client's texts without sockets: header and tag search, LOCATION
// forms, de-chunking, response status, the description's service block and
// the SOAP value.
#include "traffic/upnp.h"

#include <gtest/gtest.h>

using namespace traffic::upnp;

namespace {

platform::IpAddr addr(const char* t)
{
    return *platform::IpAddr::parse(t);
}

std::string error_of(const Result<std::string>& r)
{
    auto* e = std::get_if<Error>(&r);
    return e ? e->text : "<ok>";
}

} // namespace

TEST(UpnpTexts, FixedTexts)
{
    EXPECT_EQ(SEARCH.size(), 137u);
    Igd igd{"/ctl/CmnIfCfg", "", {addr("10.0.0.1"), 5000}};
    auto req = soap_request(igd, "GetTotalBytesSent");
    auto body = soap_body("GetTotalBytesSent");
    EXPECT_EQ(body,
              "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:GetTotalBytesSent "
              "xmlns:u=\"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1\"></u:GetTotalBytesSent>"
              "</s:Body></s:Envelope>");
    EXPECT_EQ(req, "POST /ctl/CmnIfCfg HTTP/1.1\r\nHost: 10.0.0.1:5000\r\nContent-Type: text/xml; "
                   "charset=\"utf-8\"\r\nSOAPAction: "
                   "\"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1#GetTotalBytesSent\"\r\n"
                   "Content-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

TEST(UpnpTexts, HeaderAndTag)
{
    std::string_view text = "HTTP/1.1 200 OK\r\nlocation:  http://x/ \r\nNoColon\r\nLOCATION: second\r\n";
    EXPECT_EQ(header(text, "Location"), std::optional<std::string>("http://x/"));
    EXPECT_EQ(header(text, "HTTP/1.1 200 OK"), std::nullopt);
    EXPECT_EQ(header("a: 1\nb : 2", "B"), std::optional<std::string>("2"));
    EXPECT_EQ(tag("<a> x </a><a>y</a>", "a"), std::optional<std::string>("x"));
    EXPECT_EQ(tag("<a x=1>v</a>", "a"), std::nullopt);
    EXPECT_EQ(tag("<a>v", "a"), std::nullopt);
    EXPECT_EQ(tag("<a></a>", "a"), std::optional<std::string>(""));
}

TEST(UpnpTexts, Locations)
{
    struct {
        const char* in;
        std::optional<std::string> addr, path;
    } cases[] = {
        {"http://10.0.0.1:5000/rootDesc.xml", "10.0.0.1:5000", "/rootDesc.xml"},
        {" http://10.0.0.1/d ", "10.0.0.1:80", "/d"},
        {"http://10.0.0.1", "10.0.0.1:80", "/"},
        {"http://[fe80::1]/d", "[fe80::1]:80", "/d"},
        {"http://[fe80::1]:8080/d", "[fe80::1]:8080", "/d"}, // parses (it did not before)
        {"HTTP://10.0.0.1/d", std::nullopt, std::nullopt},
        {"https://10.0.0.1/d", std::nullopt, std::nullopt},
        {"http://fe80::1/d", std::nullopt, std::nullopt},
        {"http://router.lan/d", std::nullopt, std::nullopt},
        {"http://10.0.0.1:99999/d", std::nullopt, std::nullopt},
        {"http://[fe80::1/d", std::nullopt, std::nullopt},
        {"http://", std::nullopt, std::nullopt},
        {"http://10.0.0.1:0/d", std::nullopt, std::nullopt},
        {"http://[fe80::1]:0/d", std::nullopt, std::nullopt},
        {"http://10.0.0.1/d x", std::nullopt, std::nullopt},
        {"http://10.0.0.1/d\rX-Injected: yes", std::nullopt, std::nullopt},
    };
    for (auto& c : cases) {
        auto r = parse_location(c.in);
        ASSERT_EQ(r.has_value(), c.addr.has_value()) << c.in;
        if (!r) continue;
        EXPECT_EQ(r->first.text(), *c.addr) << c.in;
        EXPECT_EQ(r->second, *c.path) << c.in;
    }
    auto router = addr("10.0.0.1");
    EXPECT_TRUE(ssdp_location("HTTP/1.1 200 OK\r\nLocation: http://10.0.0.1:1/x\r\n\r\n", router));
    EXPECT_FALSE(ssdp_location("HTTP/1.1 200 OK\r\nLocation: http://10.0.0.2:1/x\r\n\r\n", router));
    EXPECT_FALSE(ssdp_location("HTTP/1.1 200 OK\r\nST: x\r\n\r\n", router));
}

TEST(UpnpHttp, ChunksAndStatus)
{
    struct {
        std::string raw, body;
    } chunks[] = {
        {"4;name=v\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", "Wikipedia"},
        {"4\r\nWiki\r\n5\r\nped", "Wiki"},     // cut off inside a chunk
        {"4\r\nWiki\r\nzz\r\nxx\r\n", "Wiki"}, // size that does not read
        {"4\r\nWiki", "Wiki"},                 // last chunk without its CR LF: no underflow
        {"+3\r\nabc\r\n0\r\n", "abc"},
        {"ffffffffffffffff\r\nab", ""},  // a huge size is not taken
        {"10000000000000000\r\nab", ""}, // overflowing size
        {"", ""},
    };
    for (auto& c : chunks) EXPECT_EQ(dechunk(c.raw), c.body) << c.raw;

    auto ok = parse_response("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    ASSERT_TRUE(std::holds_alternative<std::string>(ok));
    EXPECT_EQ(std::get<std::string>(ok), "abc");
    EXPECT_EQ(error_of(parse_response("HTTP/1.1 404 Not Found\r\nX: y\r\n\r\nbody")),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(error_of(parse_response("\r\n\r\nbody")), "HTTP error");
    EXPECT_EQ(error_of(parse_response("HTTP/1.1 200 OK\r\n")), "bad HTTP answer");
    EXPECT_EQ(error_of(parse_response("abc")), "bad HTTP answer");
    EXPECT_EQ(error_of(parse_response("HTTP/1.1 2000 OK\r\n\r\n")), "HTTP/1.1 2000 OK");
    EXPECT_EQ(
        error_of(parse_response("HTTP/1.1 500 \x1b[2J\x07\u202e" + std::string(1000, 'E') + "\r\n\r\n")),
        "HTTP/1.1 500 [2J" + std::string(253 - 16, 'E'));
}

TEST(UpnpDescription, ServiceBlockAndName)
{
    auto router = addr("10.0.0.1");
    const std::string l3 =
        "<service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>"
        "<controlURL>/ctl/L3F</controlURL></service>";
    auto cmn = [](const std::string& url) {
        return "<service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
               "<controlURL>" +
               url + "</controlURL></service>";
    };
    struct {
        std::string desc;
        std::optional<std::string> path;
        std::optional<std::string> addr;
    } cases[] = {
        {l3 + cmn("/ctl/CmnIfCfg"), "/ctl/CmnIfCfg", std::nullopt},
        {cmn("ctl/x"), "/ctl/x", std::nullopt},
        {cmn(""), "/", std::nullopt},
        {cmn("http://10.0.0.1:49000/upnp/control/wancommon"), "/upnp/control/wancommon", "10.0.0.1:49000"},
        {cmn("http://10.0.0.9/x"), "/http://10.0.0.9/x", std::nullopt}, // another host: left as it was
        {l3, std::nullopt, std::nullopt},
        {"<service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>",
         std::nullopt, std::nullopt}, // no controlURL
        {cmn("/ctl HTTP/1.1\r\nX-Injected: yes\r\n\r\nGET /smuggled"), std::nullopt, std::nullopt},
        {cmn("/ctl x"), std::nullopt, std::nullopt},
        {cmn("ctl\x01x"), std::nullopt, std::nullopt},
        {cmn("/ctl/\xc2\x85"), std::nullopt, std::nullopt}, // NEL, a C1 control
        {cmn("/ctl/\xc3\xa4"), "/ctl/\xc3\xa4", std::nullopt},
        {cmn("http://10.0.0.1:0/x"), "/http://10.0.0.1:0/x", std::nullopt}, // port 0 is no address
        {cmn("http://10.0.0.1:49000/a b"), std::nullopt, std::nullopt},
    };
    for (auto& c : cases) {
        auto r = control_url(c.desc, router);
        ASSERT_EQ(r.has_value(), c.path.has_value()) << c.desc;
        if (!r) continue;
        EXPECT_EQ(r->path, *c.path);
        EXPECT_EQ(r->addr ? std::optional<std::string>(r->addr->text()) : std::nullopt, c.addr);
    }
    EXPECT_EQ(gateway_name("<friendlyName>F</friendlyName><modelName>M</modelName>"), "M");
    EXPECT_EQ(gateway_name("<friendlyName>F</friendlyName><modelName></modelName>"), "");
    EXPECT_EQ(gateway_name("<friendlyName>F</friendlyName>"), "F");
    EXPECT_EQ(gateway_name("<modelName>A\x1b[31m\u202eB</modelName>"), "A[31mB");
    EXPECT_LE(gateway_name("<modelName>" + std::string(1000, 'x') + "</modelName>").size(), 253u);
}

TEST(UpnpSoap, Values)
{
    struct {
        const char* body;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"<NewTotalBytesSent>18446744073709551615</NewTotalBytesSent>", 18446744073709551615ull},
        {"<NewTotalBytesSent> +42 </NewTotalBytesSent>", 42},
        {"<NewTotalBytesSent>18446744073709551616</NewTotalBytesSent>", std::nullopt},
        {"<NewTotalBytesSent>-1</NewTotalBytesSent>", std::nullopt},
        {"<NewTotalBytesSent>12a</NewTotalBytesSent>", std::nullopt},
        {"<NewTotalBytesSent></NewTotalBytesSent>", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& c : cases) {
        auto r = soap_value(c.body, "GetTotalBytesSent", "NewTotalBytesSent");
        if (c.value) {
            ASSERT_TRUE(std::holds_alternative<std::uint64_t>(r)) << c.body;
            EXPECT_EQ(std::get<std::uint64_t>(r), *c.value);
        } else {
            ASSERT_TRUE(std::holds_alternative<Error>(r)) << c.body;
            EXPECT_EQ(std::get<Error>(r).text, "GetTotalBytesSent: no NewTotalBytesSent");
        }
    }
}
