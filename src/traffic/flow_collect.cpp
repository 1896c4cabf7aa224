// The flow collectors: the sockets bound at the start (GUI thread) and one
// thread per socket that checks each sender against the exporter list,
// decodes, counts and feeds the statistics.
//
// A collector thread takes the datagrams waiting on its socket in one batch,
// checks and decodes each without a lock, and then, once per batch, locks in
// this order: Counts::mutex, then the statistics (inside Run::feed, released
// again), then the status line (inside Run::status) while Counts::mutex is
// still held.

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
// A steady stream of datagrams is taken at most this often: each wake-up of
// the thread costs a switch and finds the flow table gone from the caches, and
// a stream woke it for nearly every datagram. The socket buffer (about 14,000
// datagrams of 1.4 KB) holds what arrives in this time below some 3 million
// datagrams a second; the statistics and the status line lag by no more.
constexpr auto GATHER = 4ms;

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
    if (c.lost > 0)
        s += " · " + std::to_string(c.lost) + " " +
             (c.lost == 1 ? i18n::tr("Datagramm vom Kernel verworfen", "datagram dropped by the kernel")
                          : i18n::tr("Datagramme vom Kernel verworfen", "datagrams dropped by the kernel"));
    if (c.buffer_given > 0 && c.buffer_given < c.buffer_asked)
        s += " · " + std::string(i18n::tr("Empfangspuffer nur", "receive buffer only")) + " " +
             stats::bytes(c.buffer_given) + " " + i18n::tr("statt", "of") + " " +
             stats::bytes(c.buffer_asked) + " " +
             i18n::tr("(vom System begrenzt)", "(limited by the system)");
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
        // At once: until its thread runs, which on a busy machine can take a
        // while, the socket would hold what arrives in the system's default
        // buffer of some 200 KB.
        std::get<platform::UdpSocket>(bound).ask_receive_buffer(RECEIVE_BUFFER);
        sockets.push_back(std::move(std::get<platform::UdpSocket>(bound)));
    }
    return sockets;
}

void take(const Ip& sender, std::span<const std::uint8_t> datagram, const std::vector<Ip>& allow, Intake& in)
{
    Tally& t = in.tally;
    if (!listed(allow, sender)) {
        t.refused = add_sat(t.refused, 1);
        t.last_refused = sender;
        return;
    }
    if (in.decoder.decode(sender, datagram, in.one)) {
        t.unreadable = add_sat(t.unreadable, 1);
        return;
    }
    t.accepted = add_sat(t.accepted, 1);
    t.last_from = sender;
    t.waiting = add_sat(t.waiting, in.one.waiting);
    t.dropped = add_sat(t.dropped, in.one.dropped);
    // The first datagram of a batch hands its records over whole (the two
    // vectors trade buffers); later ones are appended.
    if (in.batch.records.empty())
        in.batch.records.swap(in.one.records);
    else
        in.batch.records.insert(in.batch.records.end(), in.one.records.begin(), in.one.records.end());
    for (auto& sample : in.one.samples) in.batch.samples.push_back(std::move(sample));
}

void settle(Intake& in, const Run& run)
{
    Tally& t = in.tally;
    {
        std::lock_guard lock(run.counts->mutex);
        Counts& c = *run.counts;
        c.accepted = add_sat(c.accepted, t.accepted);
        c.refused = add_sat(c.refused, t.refused);
        c.unreadable = add_sat(c.unreadable, t.unreadable);
        c.lost = add_sat(c.lost, t.lost);
        // Data sets given up now may have waited in an earlier batch.
        c.waiting = add_sat(c.waiting, t.waiting);
        c.waiting -= std::min(c.waiting, t.dropped);
        c.dropped = add_sat(c.dropped, t.dropped);
        if (t.last_refused) c.last_refused = t.last_refused;
        if (t.last_from) c.last_from = t.last_from;
        if (run.feed && (!in.batch.records.empty() || !in.batch.samples.empty()))
            run.feed(in.batch, now_seconds());
        if (run.status) run.status(status_text(c));
    }
    in.batch.clear();
    t = {};
}

void handle(const Ip& sender, std::span<const std::uint8_t> datagram, const std::vector<Ip>& allow,
            Intake& in, const Run& run)
{
    take(sender, datagram, allow, in);
    settle(in, run);
}

void collect(platform::UdpSocket socket, std::vector<Ip> allow, Run run)
{
    try {
        // Asked again (bind_ports asked first) for what the system granted.
        const std::size_t given = socket.ask_receive_buffer(RECEIVE_BUFFER);
        if (given > 0 && given < RECEIVE_BUFFER) {
            std::lock_guard lock(run.counts->mutex);
            run.counts->buffer_asked = RECEIVE_BUFFER;
            auto& least = run.counts->buffer_given;
            least = least == 0 ? given : std::min(least, given);
        }
        platform::DatagramBatch batch(RECEIVE_BATCH, BUFFER_SIZE);
        Intake in;
        std::chrono::steady_clock::time_point last{};
        // The socket's drop count as last added to the counts. It counts from
        // the socket's opening, so drops before this thread ran are this
        // start's too; unsigned arithmetic carries a wrap of the count.
        std::uint32_t drops_seen = 0;
        auto note_drops = [&] {
            const auto drops = socket.drops();
            if (!drops || *drops == drops_seen) return false;
            in.tally.lost = add_sat(in.tally.lost, static_cast<std::uint32_t>(*drops - drops_seen));
            drops_seen = *drops;
            return true;
        };
        while (run.running->load()) {
            const std::size_t n = socket.receive_batch(batch, RECEIVE_SLICE);
            // Datagrams that arrive after Stop are left alone, so this run's
            // status line and counts end where Stop found them.
            if (!run.running->load()) continue;
            // Time-out or receive error: look at the flag again, after saying
            // any drops (a stream the kernel drops whole brings no batch).
            if (n == 0) {
                if (note_drops()) settle(in, run);
                continue;
            }
            note_drops();
            for (std::size_t i = 0; i < n; ++i) take(ip_of(batch.from(i).ip), batch.data(i), allow, in);
            settle(in, run);
            // A batch that did not fill the receive, soon after the one before:
            // a stream. The next datagrams gather before the thread wakes.
            const auto now = std::chrono::steady_clock::now();
            if (n < RECEIVE_BATCH && now - last < GATHER) std::this_thread::sleep_for(GATHER);
            last = now;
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
    stats.add_flows(decoded.records, now);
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
