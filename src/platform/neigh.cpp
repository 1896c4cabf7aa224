#include "platform/neigh.h"

#include "platform/net.h"
#include "platform/process.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform {

std::string neigh_show(const std::string& address)
{
    RunResult r =
        run({"/usr/sbin/ip", "-4", "neigh", "show", address}, RunOptions{std::chrono::milliseconds(5000)});
    if (!r.started) return {};
    std::string_view s = r.output;
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

namespace {

// rtnetlink messages are in host byte order and come from the kernel; still
// every header and attribute length is checked against what arrived, and
// every field is copied out with memcpy rather than read through a cast.

// The MAC probe asks twice per silent address from every sweep worker: each
// thread keeps one rtnetlink socket for its look-ups instead of opening and
// closing one per look-up. It is closed when the thread ends, or dropped
// after a failed exchange so that the next look-up starts afresh.
struct Socket {
    int fd = -1;
    std::vector<std::uint8_t> buf;
    ~Socket() { reset(); }
    void reset()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

Socket& thread_socket()
{
    thread_local Socket s;
    if (s.fd < 0) s.fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s.buf.empty()) s.buf.resize(16384);
    return s;
}

std::atomic<std::uint32_t> g_seq{1};

void put_attr(std::vector<std::uint8_t>& msg, std::uint16_t type, const void* data, std::uint16_t len)
{
    rtattr a{};
    a.rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
    a.rta_type = type;
    const std::size_t at = msg.size();
    msg.resize(at + RTA_SPACE(len));
    std::memcpy(msg.data() + at, &a, sizeof a);
    std::memcpy(msg.data() + at + RTA_LENGTH(0), data, len);
}

template <class Body>
std::vector<std::uint8_t> request(std::uint16_t type, const Body& body, std::uint32_t seq)
{
    std::vector<std::uint8_t> msg(NLMSG_SPACE(sizeof(Body)));
    std::memcpy(msg.data() + NLMSG_HDRLEN, &body, sizeof body);
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_flags = NLM_F_REQUEST;
    h.nlmsg_seq = seq;
    std::memcpy(msg.data(), &h, sizeof h);
    return msg;
}

void finish(std::vector<std::uint8_t>& msg)
{
    nlmsghdr h{};
    std::memcpy(&h, msg.data(), sizeof h);
    h.nlmsg_len = static_cast<std::uint32_t>(msg.size());
    std::memcpy(msg.data(), &h, sizeof h);
}

// One reply message of ours: its type, or the negative errno of an error
// message; the body (after the netlink header) in `body`.
struct Reply {
    bool ok = false;
    std::uint16_t type = 0;
    int error = 0;
    std::vector<std::uint8_t> body;
};

Reply exchange(Socket& s, std::vector<std::uint8_t> msg, std::uint32_t seq)
{
    Reply out;
    finish(msg);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(s.fd, msg.data(), msg.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return out;
    // The kernel answers a request inside sendto, so the reply is read at
    // once; poll() only when it is not there yet.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::vector<std::uint8_t>& buf = s.buf;
    bool wait = false;
    while (!wait || std::chrono::steady_clock::now() < end) {
        if (wait) {
            pollfd p{s.fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
        }
        wait = true;
        sockaddr_nl from{};
        socklen_t fl = sizeof from;
        ssize_t n =
            ::recvfrom(s.fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) {
            // ENOBUFS: replies were lost to a full buffer; ours may still come.
            if (errno == EINTR || errno == EAGAIN || errno == ENOBUFS) continue;
            return out;
        }
        if (from.nl_pid != 0) continue; // only the kernel answers
        std::size_t size = static_cast<std::size_t>(n), pos = 0;
        while (size - pos >= NLMSG_HDRLEN) {
            nlmsghdr h{};
            std::memcpy(&h, buf.data() + pos, sizeof h);
            if (h.nlmsg_len < NLMSG_HDRLEN || h.nlmsg_len > size - pos) break;
            const std::uint8_t* body = buf.data() + pos + NLMSG_HDRLEN;
            const std::size_t body_len = h.nlmsg_len - NLMSG_HDRLEN;
            pos += std::min<std::size_t>(NLMSG_ALIGN(h.nlmsg_len), size - pos);
            // A reply to an earlier request of this thread that came after
            // its exchange gave up carries that request's number.
            if (h.nlmsg_seq != seq) continue;
            out.ok = true;
            out.type = h.nlmsg_type;
            if (h.nlmsg_type == NLMSG_ERROR) {
                if (body_len < sizeof(int)) return Reply{};
                std::memcpy(&out.error, body, sizeof(int));
                return out;
            }
            out.body.assign(body, body + body_len);
            return out;
        }
    }
    return out;
}

// Walks the attributes that follow a fixed header of `fixed` bytes.
template <class Fn> void each_attr(const std::vector<std::uint8_t>& body, std::size_t fixed, Fn fn)
{
    std::size_t pos = NLMSG_ALIGN(fixed);
    while (pos < body.size() && body.size() - pos >= sizeof(rtattr)) {
        rtattr a{};
        std::memcpy(&a, body.data() + pos, sizeof a);
        if (a.rta_len < sizeof(rtattr) || a.rta_len > body.size() - pos) return;
        fn(a.rta_type, body.data() + pos + RTA_LENGTH(0),
           static_cast<std::size_t>(a.rta_len - RTA_LENGTH(0)));
        pos += RTA_ALIGN(a.rta_len);
    }
}

} // namespace

NeighAnswer neigh_lookup(std::uint32_t ip, int ifindex)
{
    NeighAnswer answer;
    Socket& s = thread_socket();
    if (s.fd < 0) return answer;
    // A look-up that gets no reply leaves the socket to the next one closed.
    struct DropOnFailure {
        Socket& s;
        const NeighAnswer& a;
        ~DropOnFailure()
        {
            if (!a.answered) s.reset();
        }
    } drop{s, answer};
    const std::uint32_t dst = htonl(ip);
    std::uint32_t seq = 0;

    // The interface the kernel would send to the address through, unless
    // the caller names it.
    std::uint32_t oif = ifindex > 0 ? static_cast<std::uint32_t>(ifindex) : 0;
    if (oif == 0) {
        rtmsg rt{};
        rt.rtm_family = AF_INET;
        rt.rtm_dst_len = 32;
        seq = g_seq.fetch_add(1);
        auto route_req = request(RTM_GETROUTE, rt, seq);
        put_attr(route_req, RTA_DST, &dst, sizeof dst);
        Reply route = exchange(s, std::move(route_req), seq);
        if (!route.ok) return answer;
        if (route.type == NLMSG_ERROR) {
            // No route at all: there is no neighbour either.
            answer.answered = route.error == -ENETUNREACH || route.error == -EHOSTUNREACH;
            return answer;
        }
        if (route.type != RTM_NEWROUTE || route.body.size() < sizeof(rtmsg)) return answer;
        std::memcpy(&rt, route.body.data(), sizeof rt);
        answer.own = rt.rtm_type == RTN_LOCAL;
        bool gateway = false;
        each_attr(route.body, sizeof(rtmsg),
                  [&](std::uint16_t type, const std::uint8_t* data, std::size_t len) {
                      if (type == RTA_OIF && len >= sizeof oif) std::memcpy(&oif, data, sizeof oif);
                      if (type == RTA_GATEWAY || type == RTA_VIA || type == RTA_MULTIPATH) gateway = true;
                  });
        answer.on_link = rt.rtm_type == RTN_UNICAST && !gateway;
        if (oif == 0) return answer;
    }
    answer.ifindex = static_cast<int>(oif);

    ndmsg nd{};
    nd.ndm_family = AF_INET;
    nd.ndm_ifindex = static_cast<int>(oif);
    seq = g_seq.fetch_add(1);
    auto neigh_req = request(RTM_GETNEIGH, nd, seq);
    put_attr(neigh_req, NDA_DST, &dst, sizeof dst);
    Reply neigh = exchange(s, std::move(neigh_req), seq);
    if (!neigh.ok) return answer;
    if (neigh.type == NLMSG_ERROR) {
        // ENOENT: no entry. Anything else (EINVAL, EOPNOTSUPP from kernels
        // before single-entry look-ups) leaves the answer to the table.
        answer.answered = neigh.error == -ENOENT;
        return answer;
    }
    if (neigh.type != RTM_NEWNEIGH || neigh.body.size() < sizeof(ndmsg)) return answer;
    answer.answered = true;
    std::memcpy(&nd, neigh.body.data(), sizeof nd);
    constexpr std::uint16_t VALID =
        NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY;
    if (!(nd.ndm_state & VALID)) return answer;
    each_attr(neigh.body, sizeof(ndmsg), [&](std::uint16_t type, const std::uint8_t* data, std::size_t len) {
        if (type == NDA_LLADDR && len == 6) answer.mac = mac_text(data);
    });
    return answer;
}

} // namespace platform
