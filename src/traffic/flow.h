// The flow-export collector: NetFlow v5, NetFlow v9 (RFC 3954), IPFIX
// (RFC 7011) and sFlow v5 datagrams decoded into flow records and sampled
// packet headers, and the UDP collector threads that feed them to the
// traffic statistics.
//
// Decoding (flow.cpp) is pure apart from the template cache of one
// `Decoder`, which belongs to one collector thread and takes no lock. The
// collector (flow_collect.cpp) binds its sockets on the GUI thread while the
// monitor starts, then runs one thread per socket.
#pragma once

#include "platform/udp.h"
#include "traffic/flow_record.h"
#include "traffic/stats.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace traffic::flow {

// [SECTION] Decoding

// Per datagram at most this many NetFlow v5 records, sFlow samples and flow
// records per sample, and data records of NetFlow v9 and IPFIX.
inline constexpr std::size_t MAX_V5_RECORDS = 30;
inline constexpr std::size_t MAX_SFLOW_SAMPLES = 64;
inline constexpr std::size_t MAX_SFLOW_RECORDS = 16;
inline constexpr std::size_t MAX_DATA_RECORDS = 100000;
// Templates kept per decoder; past this the least recently used one goes.
inline constexpr std::size_t MAX_TEMPLATES = 1000;
// No packet carries more bytes than this: a record's bytes are capped at its
// packets times this.
inline constexpr std::uint64_t MAX_PACKET_BYTES = 65535;
// No IP packet is shorter than its 20-byte header: a record's packets are
// capped at its bytes divided by this (at least 1).
inline constexpr std::uint64_t MIN_PACKET_BYTES = 20;

// What one datagram gave.
struct Decoded {
    std::vector<Record> records;
    std::vector<Sample> samples;
    std::uint64_t waiting = 0; // data sets whose template is not known (yet)
    // Data sets of earlier datagrams that waited for a template this datagram
    // brought: they were not kept, so they stop waiting and are lost.
    std::uint64_t dropped = 0;
    // sFlow only: the agent address the datagram names. Whatever the sender
    // writes there (often a loopback address): the collector goes by the
    // datagram's sender alone.
    std::optional<Ip> agent;

    void clear()
    {
        records.clear();
        samples.clear();
        waiting = 0;
        dropped = 0;
        agent.reset();
    }
};

// One field of a template: (field type, field length). IPFIX fields with the
// enterprise bit are stored as type 0, which no rule reads.
using Field = std::pair<std::uint16_t, std::uint16_t>;

// A template's identity: the exporter, the NetFlow v9 source id or IPFIX
// observation domain, and the template id.
struct TemplateKey {
    Ip exporter;
    std::uint32_t domain = 0;
    std::uint16_t id = 0;
    friend bool operator==(const TemplateKey&, const TemplateKey&) = default;
};
struct TemplateKeyHash {
    std::size_t operator()(const TemplateKey& k) const noexcept;
};

// How the data records of a template are read, worked out once when the
// template is stored instead of per record: one step per field that gives a
// record something (runs of fields nobody reads become one step that skips
// them). Each step is still read through the reader of the record.
struct Step {
    enum What : std::uint8_t {
        Skip,
        Bytes,
        Packets,
        OutBytes,
        OutPackets,
        Protocol,
        SrcPort,
        DstPort,
        Src4,
        Dst4,
        Src6,
        Dst6,
    };
    std::size_t length = 0; // bytes; unused for a variable-length field
    What what = Skip;
    bool variable = false; // IPFIX variable length (template length 65535)
};
struct Plan {
    std::vector<Step> steps;
    std::size_t fixed = 0;  // bytes of a record when no field is variable
    bool variable = false;  // some field is variable: records are read field by field
    bool addresses = false; // a source and a destination address can be read: else no record is kept
    bool ipfix = false;     // made for IPFIX (65535 means variable) or NetFlow v9
};
Plan plan_of(std::span<const Field> fields, bool ipfix);

struct Template {
    std::vector<Field> fields;
    Plan plan; // of `fields`, made by the decoder when it reads the template
    // An options template: its data (exporter statistics, sampler tables) is
    // known and carries no flows, so it is skipped without waiting.
    bool options = false;
};

// The template cache of one collector thread. Owned by that thread: no lock.
class Decoder {
public:
    // Decodes one datagram from `exporter` into `out` (cleared first) and
    // learns the templates it carries. Gives an error text when the datagram
    // is not a flow export this decoder reads; `out` then holds nothing.
    // What was decoded before a malformed length inside the datagram stays.
    std::optional<std::string> decode(const Ip& exporter, std::span<const std::uint8_t> datagram,
                                      Decoded& out);

    // Stores a template under its key, replacing an older one; with the cache
    // full, the least recently used template is dropped first. The data sets
    // that waited for the key are given up (the next decode's `dropped`).
    void remember(const TemplateKey& key, Template tpl);
    // The template of a key, marked as just used; null when unknown.
    const Template* find(const TemplateKey& key);
    std::size_t size() const { return index_.size(); }

private:
    void netflow_v5(std::span<const std::uint8_t> d, Decoded& out);
    void netflow_v9(const Ip& exporter, std::span<const std::uint8_t> d, Decoded& out);
    void ipfix(const Ip& exporter, std::span<const std::uint8_t> d, Decoded& out);
    std::optional<std::string> sflow(std::span<const std::uint8_t> d, Decoded& out);
    void data_set(const TemplateKey& key, std::span<const std::uint8_t> body, bool ipfix, Decoded& out);

    // Most recently used at the front.
    using Lru = std::list<std::pair<TemplateKey, Template>>;
    Lru lru_;
    std::unordered_map<TemplateKey, Lru::iterator, TemplateKeyHash> index_;
    // Data sets counted as waiting, per key without a template (at most
    // MAX_TEMPLATES keys; data of further keys waits uncounted here).
    std::unordered_map<TemplateKey, std::uint64_t, TemplateKeyHash> waiting_;
    std::uint64_t dropped_ = 0; // given up since the last decode
};

// Reads the data records of one data set body with a template's fields and
// appends every record that has both addresses to `out`. `ipfix` allows
// variable-length fields (template length 65535). Stops at the first record
// that does not fit and once `out` holds more than MAX_DATA_RECORDS.
void data_records(std::span<const Field> fields, std::span<const std::uint8_t> body, bool ipfix,
                  std::vector<Record>& out);
// The same with the fields' plan (plan_of) made beforehand.
void data_records(const Plan& plan, std::span<const std::uint8_t> body, std::vector<Record>& out);

// The sender address as the exporter list knows it: an IPv4-mapped IPv6
// address (::ffff:a.b.c.d) of the dual-stack socket becomes IPv4.
Ip unmap(const Ip& ip);

// [SECTION] Collector

// The receive buffer each collector socket asks for, so datagrams wait in the
// kernel instead of being dropped there while the thread is off the
// processor. With every core busy it was seen off for 100 to 250 ms at a
// time; 4 MB (what nfcapd -B is usually given) holds some 3,500 datagrams
// of 1.4 KB, about 115 ms at 30,000 a second, and both lost datagrams then.
// 16 MB holds about 460 ms. The kernel takes the memory only for datagrams
// that actually wait.
inline constexpr std::size_t RECEIVE_BUFFER = 16'000'000;
// Datagrams a collector thread takes from its socket at once.
inline constexpr std::size_t RECEIVE_BATCH = 64;

// Counters of datagrams. Lock order of the shared ones (Counts): `mutex`,
// then the statistics (released again), then the status line.
struct Tally {
    std::uint64_t accepted = 0;   // datagrams decoded
    std::uint64_t refused = 0;    // datagrams from senders not on the list
    std::uint64_t waiting = 0;    // data sets of accepted datagrams still waiting for a template
    std::uint64_t dropped = 0;    // data sets that waited until their template came, and were lost
    std::uint64_t unreadable = 0; // datagrams from listed senders that did not decode
    std::uint64_t lost = 0;       // datagrams the kernel dropped on the sockets (UdpSocket::drops)
    std::optional<Ip> last_refused;
    std::optional<Ip> last_from;
};
struct Counts : Tally {
    std::mutex mutex;
    // The receive buffer a socket asked for and, when the system granted
    // less, the least it granted (0: as asked).
    std::size_t buffer_asked = 0;
    std::size_t buffer_given = 0;
};

// What one collector thread gathers from a batch of datagrams before it
// counts them and feeds the statistics: its decoder (its templates), the
// scratch of one datagram, the records and samples of the whole batch and
// its tally.
struct Intake {
    Decoder decoder;
    Decoded one;
    Decoded batch;
    Tally tally;
};

// Where the collector threads of one start report. Each start makes its own
// Run, so threads of an earlier start never write into a later one.
struct Run {
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
    // Called once per batch of datagrams that gave records or samples, with
    // `counts->mutex` held: locks the statistics, hands the records to
    // Stats::add_flow and the samples to Stats::add_sample in order (see
    // feed()), unlocks.
    std::function<void(const Decoded&, double now)> feed;
    // Called with `counts->mutex` held after every batch: replaces the flow
    // status line (under its own lock).
    std::function<void(std::string)> status;
};

// "„Absender“ enthält etwas, das keine IP-Adresse ist." and its English
// twin, for a start whose exporter list does not read.
std::string exporters_message();

// The status line of the collectors, in the language of i18n::LANG. The
// caller holds `c.mutex`.
std::string status_text(const Counts& c);

// The line shown right after the start: the ports actually bound, or that
// none is.
std::string listening_text(std::uint16_t flow_port, std::uint16_t sflow_port);

// The UDP ports to bind: none when both are 0, one when they are equal or
// one is 0, else flow_port then sflow_port.
std::vector<std::uint16_t> ports_to_bind(std::uint16_t flow_port, std::uint16_t sflow_port);

// Binds the collectors' sockets on the GUI thread while the monitor starts,
// each asking for its RECEIVE_BUFFER right away. The error is "UDP {port}: {system text}"; the sockets bound
// before the failing one are closed again.
std::variant<std::vector<platform::UdpSocket>, std::string> bind_ports(std::uint16_t flow_port,
                                                                       std::uint16_t sflow_port);

// One received datagram of a batch: checks the sender against `allow`,
// decodes, and adds the outcome to the intake's tally and batch.
void take(const Ip& sender, std::span<const std::uint8_t> datagram, const std::vector<Ip>& allow, Intake& in);
// The end of a batch: adds the tally to the shared counts, feeds the batch's
// records and samples in one go, writes the status once, and empties the
// intake's batch and tally (its decoder keeps its templates).
void settle(Intake& in, const Run& run);
// A batch of one datagram (take, then settle).
void handle(const Ip& sender, std::span<const std::uint8_t> datagram, const std::vector<Ip>& allow,
            Intake& in, const Run& run);

// A collector thread's body: asks for a RECEIVE_BUFFER socket buffer, then
// receives on `socket` in batches of up to RECEIVE_BATCH until
// `run.running` is cleared, looking at the flag at least every 0.5 s. A steady
// stream is taken at most once a millisecond. The datagrams the kernel
// dropped on the socket are added to the counts after each receive.
// Catches everything and writes the message into the status line.
void collect(platform::UdpSocket socket, std::vector<Ip> allow, Run run);

// Starts one detached collector thread per socket, each with its own copy of
// the exporter list (as Opts::exporter_ips gives it) and its own decoder, and
// gives how many were started (a thread the system refuses is reported in
// the status line).
std::size_t launch(std::vector<platform::UdpSocket> sockets, const std::vector<platform::IpAddr>& exporters,
                   const Run& run);

// Hands a batch's records to Stats::add_flows and its samples to
// Stats::add_sample, in order. The caller holds the statistics lock.
void feed(stats::Stats& stats, const Decoded& decoded, double now);

} // namespace traffic::flow
