#include "support/snmp_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <span>

namespace testnet {

namespace snmp = traffic::snmp;

ScriptedAgent::ScriptedAgent(const char* addr, Answer answer, std::uint16_t port) : answer_(std::move(answer))
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, addr, &sa.sin_addr);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    // The loop looks at its stop flag at least every 100 ms.
    timeval tv{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { loop(); });
}

ScriptedAgent::~ScriptedAgent()
{
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

void ScriptedAgent::loop()
{
    std::vector<std::uint8_t> buf(65535);
    while (!stop_) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        // Message: version, community, PDU (request-id, two integers, bindings).
        snmp::Reader top(std::span(buf.data(), static_cast<std::size_t>(n)));
        auto msg = top.tlv();
        if (!msg) continue;
        snmp::Reader m(msg->content);
        m.tlv();
        auto community = m.tlv();
        auto pdu = m.tlv();
        if (!community || !pdu) continue;
        snmp::Reader p(pdu->content);
        auto id = p.tlv();
        p.tlv();
        p.tlv();
        auto vb = p.tlv();
        if (!id || !vb) continue;
        snmp::Reader b(vb->content);
        auto first = b.tlv();
        if (!first) continue;
        snmp::Reader x(first->content);
        auto oid = x.tlv();
        if (!oid) continue;
        snmp::Bytes binds;
        auto answered = answer_(pdu->tag, snmp::dec_oid(oid->content));
        snmp::Bytes status = snmp::int_(0);
        if (answered.size() == 1 && answered[0].first.empty()) { // silence() or error()
            if (answered[0].second.empty()) continue;
            status = answered[0].second;
            answered.clear();
        }
        for (const auto& [o, value] : answered) {
            snmp::Bytes one = snmp::tlv(0x06, snmp::enc_oid(o));
            one.insert(one.end(), value.begin(), value.end());
            one = snmp::tlv(0x30, one);
            binds.insert(binds.end(), one.begin(), one.end());
        }
        snmp::Bytes body = snmp::tlv(0x02, id->content);
        for (const auto& part : {status, snmp::int_(0), snmp::tlv(0x30, binds)})
            body.insert(body.end(), part.begin(), part.end());
        snmp::Bytes out = snmp::int_(1);
        for (const auto& part : {snmp::tlv(0x04, community->content), snmp::tlv(0xA2, body)})
            out.insert(out.end(), part.begin(), part.end());
        out = snmp::tlv(0x30, out);
        if (::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len) >= 0) ++sent_;
    }
}

ScriptedAgent::Binds next_rows(const std::map<snmp::Oid, snmp::Bytes>& table, const snmp::Oid& at,
                               std::size_t most)
{
    ScriptedAgent::Binds out;
    for (auto it = table.upper_bound(at); it != table.end() && out.size() < most; ++it) out.push_back(*it);
    if (out.size() < most) out.push_back({at, snmp::tlv(0x82, snmp::Bytes{})});
    return out;
}

} // namespace testnet
