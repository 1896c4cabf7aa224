// The flow collectors: the sockets bound at the start (GUI thread) and one
// thread per socket that checks each sender against the exporter list,
// decodes, counts and feeds the statistics.
//
// Locks in a collector thread, in this order: Counts::mutex, then the
// statistics (inside Run::feed, released again), then the status line
// (inside Run::status) while Counts::mutex is still held.

#include "base/i18n.h"
#include "traffic/flow.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <thread>

namespace traffic::flow {

namespace {

using namespace std::chrono_literals;

// A receive returns at least this often so a cleared running flag is seen.
constexpr auto RECEIVE_SLICE = 500ms;
// The largest UDP payload.
constexpr std::size_t BUFFER_SIZE = 65535;

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

bool listed(const std::vector<Ip>& allow, const Ip& ip)
{
    return std::find(allow.begin(), allow.end(), ip) != allow.end();
}

// Whole Unix seconds; 0 before 1970.
double now_seconds()
{
    auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return s > 0 ? static_cast<double>(s) : 0.0;
}

Ip ip_of(const platform::IpAddr& a)
{
    Ip ip;
    ip.v6 = a.v6;
    ip.bytes = a.bytes;
    return unmap(ip);
}

} // namespace

std::string exporters_message()
{
    return i18n::tr("„Absender“ enthält etwas, das keine IP-Adresse ist.",
                    "\"Exporters\" contains something that is not an IP address.");
}

std::string status_text(const Counts& c)
{
    std::string s = std::to_string(c.accepted) + " " + i18n::tr("Pakete angenommen", "packets accepted");
    if (c.last_from)
        s += " (" + std::string(i18n::tr("zuletzt von", "last from")) + " " + c.last_from->text() + ")";
    if (c.refused > 0) {
        s += " · " + std::to_string(c.refused) + " " + i18n::tr("abgelehnt", "refused") + " (" +
             i18n::tr("nicht in der Absenderliste:", "not in the exporter list:") + " " +
             (c.last_refused ? c.last_refused->text() : std::string()) + ")";
    }
    if (c.waiting > 0 && c.accepted > 0)
        s += " · " + std::to_string(c.waiting) + " " +
             i18n::tr("Datensätze warten auf Vorlage", "data sets waiting for a template");
    if (c.dropped > 0)
        s += " · " + std::to_string(c.dropped) + " " +
             i18n::tr("Datensätze verworfen (kamen vor ihrer Vorlage)",
                      "data sets dropped (they came before their template)");
    if (c.unreadable > 0)
        s += " · " + std::to_string(c.unreadable) + " " + i18n::tr("unlesbar", "unreadable");
    return s;
}

std::vector<std::uint16_t> ports_to_bind(std::uint16_t flow_port, std::uint16_t sflow_port)
{
    std::vector<std::uint16_t> ports;
    if (flow_port != 0) ports.push_back(flow_port);
    if (sflow_port != 0 && sflow_port != flow_port) ports.push_back(sflow_port);
    return ports;
}

std::string listening_text(std::uint16_t flow_port, std::uint16_t sflow_port)
{
    auto ports = ports_to_bind(flow_port, sflow_port);
    if (ports.empty())
        return i18n::tr("Lausche nicht: Flow-Port und sFlow-Port sind beide 0",
                        "Not listening: flow port and sFlow port are both 0");
    std::string s = std::string(i18n::tr("Lausche auf", "Listening on")) + " UDP " + std::to_string(ports[0]);
    if (ports.size() > 1) s += " + " + std::to_string(ports[1]);
    return s;
}

std::variant<std::vector<platform::UdpSocket>, std::string> bind_ports(std::uint16_t flow_port,
                                                                       std::uint16_t sflow_port)
{
    std::vector<platform::UdpSocket> sockets;
    for (std::uint16_t port : ports_to_bind(flow_port, sflow_port)) {
        auto bound = platform::UdpSocket::open_dual(port);
        if (auto* error = std::get_if<std::string>(&bound))
            return "UDP " + std::to_string(port) + ": " + *error; // `sockets` close as they go
        sockets.push_back(std::move(std::get<platform::UdpSocket>(bound)));
    }
    return sockets;
}

void handle(const Ip& sender, std::span<const std::uint8_t> datagram, const std::vector<Ip>& allow,
            Decoder& decoder, Decoded& scratch, const Run& run)
{
    std::lock_guard lock(run.counts->mutex);
    Counts& c = *run.counts;
    auto refuse = [&](const Ip& who) {
        c.refused = add_sat(c.refused, 1);
        c.last_refused = who;
    };
    if (!listed(allow, sender)) {
        refuse(sender);
    } else if (decoder.decode(sender, datagram, scratch)) {
        c.unreadable = add_sat(c.unreadable, 1);
    } else {
        c.accepted = add_sat(c.accepted, 1);
        c.last_from = sender;
        c.waiting = add_sat(c.waiting, scratch.waiting);
        c.waiting -= std::min(c.waiting, scratch.dropped);
        c.dropped = add_sat(c.dropped, scratch.dropped);
        if (run.feed && (!scratch.records.empty() || !scratch.samples.empty()))
            run.feed(scratch, now_seconds());
    }
    if (run.status) run.status(status_text(c));
}

void collect(platform::UdpSocket socket, std::vector<Ip> allow, Run run)
{
    try {
        std::vector<std::uint8_t> buffer(BUFFER_SIZE);
        Decoder decoder;
        Decoded scratch;
        while (run.running->load()) {
            auto got = socket.receive_into(buffer, std::chrono::steady_clock::now() + RECEIVE_SLICE);
            // Time-out or receive error: look at the flag again. A datagram that
            // arrives after Stop is left alone, so this run's status line and
            // counts end where Stop found them.
            if (!got || !run.running->load()) continue;
            handle(ip_of(got->first.ip), std::span(buffer.data(), got->second), allow, decoder, scratch, run);
        }
    } catch (const std::exception& e) {
        if (run.status) run.status(e.what());
    } catch (...) {
        if (run.status)
            run.status(i18n::tr("Sammler beendet: unbekannter Fehler", "Collector ended: unknown error"));
    }
}

void feed(stats::Stats& stats, const Decoded& decoded, double now)
{
    for (const auto& r : decoded.records) stats.add_flow(r, now);
    for (const auto& s : decoded.samples) stats.add_sample(s, now);
}

std::size_t launch(std::vector<platform::UdpSocket> sockets, const std::vector<platform::IpAddr>& exporters,
                   const Run& run)
{
    std::vector<Ip> allow;
    for (const auto& e : exporters) allow.push_back(ip_of(e));
    std::size_t started = 0;
    for (auto& socket : sockets) {
        try {
            std::thread(collect, std::move(socket), allow, run).detach();
            ++started;
        } catch (const std::exception& e) {
            if (run.status) run.status(e.what());
        }
    }
    return started;
}

} // namespace traffic::flow
