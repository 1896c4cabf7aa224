// labels: e2e threads
// The flow collector against real exporters in network namespaces, each
// compared with a reference collector reading the same export in the same run:
//   pmacctd nfprobe (NetFlow v5, v9, IPFIX) exporting live from the veth the
//     test makes traffic on, to our collector; its datagrams, recorded by
//     tcpdump as they leave peer 0, are sent again from peer 0 to nfcapd, so
//     both collectors read the very same export; per-flow bytes and packets
//     against nfdump's reading (nfcapd's own repeater cannot serve here: it
//     fails every datagram with "Message too long");
//   pmacctd sfprobe (sFlow v5, sampling rate 2, its default agent address)
//     to our collector, the same datagrams recorded by tcpdump and read by
//     tshark;
//   softflowd replaying a pcap the test writes, once to us and once to
//     nfcapd, against nfdump and against the flows the pcap holds.
//
// Both collectors are compared only once each has read every datagram the
// exporter sent it: nftables counts the datagrams as they leave peer 0, our
// collector counts what it read, and peer 1's UDP counters what nfcapd read.
// Exporters and nfcapd are stopped with a long grace, as they write out what
// they hold when they end.
//
//   this process (10.77.0.1, collector on 2055 + 6343)
//      |-- peer 0 (10.77.0.10): pmacctd / softflowd, tcpdump, traffic sender
//      `-- peer 1 (10.77.0.11): nfcapd -p 9995
#include "support/flow_build.h"
#include "support/netns.h"
#include "support/run.h"
#include "support/temp_home.h"
#include "traffic/flow.h"
#include "traffic/parse.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using flowbuild::Bytes;
namespace fs = std::filesystem;

// (source, destination, source port, destination port, protocol); ICMP keeps no ports.
using Key = std::tuple<std::string, std::string, int, int, int>;
using Totals = std::map<Key, std::pair<std::uint64_t, std::uint64_t>>; // bytes, packets

Key key_of(std::string src, std::string dst, int sport, int dport, int proto)
{
    if (proto == 1 || proto == 58) sport = dport = 0;
    return {std::move(src), std::move(dst), sport, dport, proto};
}

std::string text(const std::string& s)
{
    auto b = s.find_first_not_of(" \t\r\n");
    auto e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, sep)) out.push_back(part);
    return out;
}

template <typename F> bool wait_for(F done, std::chrono::seconds limit = 60s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// Our collector on 2055 and 6343, summing what it is fed per flow.
class Collector {
public:
    explicit Collector(std::vector<platform::IpAddr> exporters)
    {
        auto bound = traffic::flow::bind_ports(2055, 6343);
        if (auto* e = std::get_if<std::string>(&bound)) {
            error = *e;
            return;
        }
        run_.running = std::make_shared<std::atomic<bool>>(true);
        run_.feed = [this](const traffic::flow::Decoded& d, double) {
            std::lock_guard lock(mutex_);
            for (const auto& r : d.records) {
                auto& t = records_[key_of(r.src.text(), r.dst.text(), r.src_port, r.dst_port,
                                          r.proto.kind == traffic::parse::Proto::Tcp   ? 6
                                          : r.proto.kind == traffic::parse::Proto::Udp ? 17
                                                                                       : r.proto.number)];
                t.first += r.bytes;
                t.second += r.packets;
            }
            for (const auto& s : d.samples) {
                auto p = traffic::parse::packet(1, s.header);
                if (!p) continue;
                auto& t = samples_[key_of(p->src.text(), p->dst.text(), 0, 0, 0)];
                t.first += s.frame_length * s.sampling_rate;
                t.second += s.sampling_rate;
            }
        };
        run_.status = [](std::string) {};
        traffic::flow::launch(std::move(std::get<std::vector<platform::UdpSocket>>(bound)), exporters, run_);
    }
    ~Collector()
    {
        if (!run_.running) return;
        run_.running->store(false);
        // The threads drop their copies of the shared records when they end.
        wait_for([&] { return run_.counts.use_count() == 1; });
    }
    Totals records()
    {
        std::lock_guard lock(mutex_);
        return records_;
    }
    Totals samples()
    {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    struct Numbers {
        std::uint64_t accepted = 0, refused = 0, unreadable = 0;
        std::uint64_t read() const { return accepted + refused + unreadable; }
    };
    Numbers counts()
    {
        std::lock_guard lock(run_.counts->mutex);
        return {run_.counts->accepted, run_.counts->refused, run_.counts->unreadable};
    }
    std::string error;

private:
    traffic::flow::Run run_;
    std::mutex mutex_;
    Totals records_, samples_;
};

int proto_number(const std::string& name)
{
    if (name == "TCP") return 6;
    if (name == "UDP") return 17;
    if (name == "ICMP") return 1;
    if (name == "ICMP6") return 58;
    return std::atoi(name.c_str());
}

// nfdump's per-flow sums of every file nfcapd wrote into `dir`.
Totals nfdump_totals(const fs::path& dir)
{
    auto r = platform::run(
        {"/usr/bin/nfdump", "-R", dir.string(), "-q", "-N", "-o", "fmt:%sa|%da|%sp|%dp|%pr|%byt|%pkt"},
        {testsupport::CHILD_LIMIT});
    Totals t;
    for (const auto& line : split(r.output, '\n')) {
        auto f = split(line, '|');
        if (f.size() != 7) continue;
        auto& v = t[key_of(text(f[0]), text(f[1]), std::atoi(text(f[2]).c_str()),
                           std::atoi(text(f[3]).c_str()), proto_number(text(f[4])))];
        v.first += std::stoull(text(f[5]));
        v.second += std::stoull(text(f[6]));
    }
    return t;
}

// tshark's reading of the sFlow datagrams of a pcap: per (inner source,
// destination) the sum of frame length × sampling rate and of the rates.
// sfprobe puts one raw header record in each flow sample, so the lists of
// rates, frame lengths and inner addresses (after the outer one) line up.
Totals tshark_sflow(const fs::path& pcap)
{
    auto r = platform::run({"/usr/bin/tshark",
                            "-r",
                            pcap.string(),
                            "-n",
                            "-d",
                            "udp.port==6343,sflow",
                            "-Y",
                            "sflow",
                            "-T",
                            "fields",
                            "-E",
                            "occurrence=a",
                            "-E",
                            "aggregator=,",
                            "-e",
                            "sflow.flow_sample.sampling_rate",
                            "-e",
                            "sflow_245.header.frame_length",
                            "-e",
                            "ip.src",
                            "-e",
                            "ip.dst"},
                           {testsupport::CHILD_LIMIT});
    Totals t;
    for (const auto& line : split(r.output, '\n')) {
        auto f = split(line, '\t');
        if (f.size() != 4) continue;
        auto rates = split(f[0], ','), lengths = split(f[1], ','), srcs = split(f[2], ','),
             dsts = split(f[3], ',');
        for (std::size_t i = 0;
             i < rates.size() && i < lengths.size() && i + 1 < srcs.size() && i + 1 < dsts.size(); ++i) {
            std::uint64_t rate = std::stoull(rates[i]);
            auto& v = t[key_of(srcs[i + 1], dsts[i + 1], 0, 0, 0)];
            v.first += std::stoull(lengths[i]) * rate;
            v.second += rate;
        }
    }
    return t;
}

// Packets in a pcap file (record headers walked).
std::size_t pcap_packets(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
    std::size_t n = 0, at = 24;
    while (at + 16 <= b.size()) {
        std::uint32_t incl;
        std::memcpy(&incl, b.data() + at + 8, 4);
        if (at + 16 + incl > b.size()) break;
        at += 16 + incl;
        ++n;
    }
    return n;
}

// The number after `word` in `text` (the first place it is followed by a number); 0 when none.
std::uint64_t number_after(const std::string& text, const std::string& word)
{
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        std::istringstream in(text.substr(at + word.size()));
        std::uint64_t n = 0;
        if (in >> n) return n;
    }
    return 0;
}

// One field of the "Udp:" lines of /proc/net/snmp (a header line of names, then one of values).
std::uint64_t udp_counter(const std::string& snmp, const std::string& name)
{
    std::vector<std::string> names;
    for (const auto& line : split(snmp, '\n')) {
        if (line.rfind("Udp: ", 0) != 0) continue;
        std::istringstream in(line.substr(5));
        std::vector<std::string> fields;
        for (std::string f; in >> f;) fields.push_back(f);
        if (names.empty()) {
            names = fields;
            continue;
        }
        for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i)
            if (names[i] == name) return std::stoull(fields[i]);
    }
    return 0;
}

std::string dump(const Totals& t)
{
    std::string s;
    for (const auto& [k, v] : t)
        s += std::get<0>(k) + " > " + std::get<1>(k) + " " + std::to_string(std::get<2>(k)) + ">" +
             std::to_string(std::get<3>(k)) + " p" + std::to_string(std::get<4>(k)) + ": " +
             std::to_string(v.first) + " B " + std::to_string(v.second) + " pkts\n";
    return s;
}

class FlowExporters : public ::testing::Test {
protected:
    void SetUp() override
    {
        lan_ = std::make_unique<testnet::Lan>(2);
        ASSERT_TRUE(lan_->ok()) << lan_->error();
        dir_ = testsupport::make_temp_folder("flow_e2e");
        // A listener for the UDP traffic, so no ICMP errors join the flows.
        sink_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5000);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(::bind(sink_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Datagrams leaving peer 0 for our collector (either port) and for nfcapd, counted as they
        // are sent.
        auto nft = lan_->exec_in(0, {"/usr/sbin/nft",
                                     "add table inet fx; add counter inet fx ours; "
                                     "add counter inet fx ref; add chain inet fx out "
                                     "{ type filter hook output priority 0; }; "
                                     "add rule inet fx out udp dport { 2055, 6343 } counter name ours; "
                                     "add rule inet fx out udp dport 9995 counter name ref"});
        ASSERT_EQ(nft.exit_code, 0) << nft.output;
    }
    void TearDown() override
    {
        lan_.reset();
        if (sink_ >= 0) ::close(sink_);
        fs::remove_all(dir_);
    }

    // nfcapd in peer 1; gives its pid once it listens.
    pid_t start_nfcapd(const fs::path& out)
    {
        fs::create_directories(out);
        pid_t pid = lan_->spawn_in(1, {"/usr/bin/nfcapd", "-w", out.string(), "-p", "9995", "-t", "3600"});
        bool up = wait_for([&] {
            auto r = lan_->exec_in(1, {"/usr/bin/ss", "-Huln", "sport = :9995"});
            return r.output.find("9995") != std::string::npos;
        });
        EXPECT_TRUE(up) << "nfcapd does not listen";
        return pid;
    }

    // Datagrams peer 0 has sent so far to our collector (`ours`) or to nfcapd (`ref`).
    std::uint64_t sent(const std::string& counter)
    {
        return number_after(
            lan_->exec_in(0, {"/usr/sbin/nft", "list", "counter", "inet", "fx", counter}).output, "packets");
    }
    // Peer 1's UDP counters (nfcapd is its only UDP socket).
    std::string peer1_udp() { return lan_->exec_in(1, {"/bin/cat", "/proc/net/snmp"}).output; }
    std::uint64_t read_by_nfcapd() { return udp_counter(peer1_udp(), "InDatagrams"); }

    // tcpdump in peer 0 writing to `pcap` each UDP datagram sent to `port`; gives its pid once
    // it captures.
    pid_t start_tcpdump(const fs::path& pcap, int port)
    {
        const fs::path log = pcap.string() + ".log";
        pid_t pid = lan_->spawn_in(0, {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", log.string(),
                                       "/usr/bin/tcpdump", "-i", "eth0", "-U", "-n", "-w", pcap.string(),
                                       "udp", "and", "dst", "port", std::to_string(port)});
        auto said = [&] {
            std::ifstream in(log);
            return std::string((std::istreambuf_iterator<char>(in)), {});
        };
        EXPECT_TRUE(wait_for([&] { return said().find("listening on") != std::string::npos; }))
            << "tcpdump does not capture: " << said();
        return pid;
    }

    // Stops tcpdump once `pcap` holds `datagrams`; it writes each one as it comes.
    void stop_tcpdump(pid_t pid, const fs::path& pcap, std::uint64_t datagrams)
    {
        EXPECT_TRUE(wait_for([&] { return pcap_packets(pcap) >= datagrams; }))
            << "taken " << datagrams << ", recorded " << pcap_packets(pcap);
        lan_->stop(pid);
    }

    // Sends from peer 0 to `to`:`port`, in order, the UDP payloads of the Ethernet/IPv4 frames
    // of `pcap`; gives how many it sent (-1 when it could not read the file).
    long replay(const fs::path& pcap, const std::string& to, int port)
    {
        static const char* const py = R"(import socket, struct, sys
b = open(sys.argv[1], 'rb').read()
magic = b[:4]
e = '<' if magic in (b'\xd4\xc3\xb2\xa1', b'\x4d\x3c\xb2\xa1') else '>'
assert struct.unpack(e + 'I', magic)[0] in (0xa1b2c3d4, 0xa1b23c4d), 'not a pcap'
assert struct.unpack(e + 'I', b[20:24])[0] == 1, 'not Ethernet'
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
at, n = 24, 0
while at < len(b):
    incl, orig = struct.unpack(e + 'II', b[at + 8:at + 16])
    assert incl == orig and at + 16 + incl <= len(b), 'cut record'
    f = b[at + 16:at + 16 + incl]
    at += 16 + incl
    assert f[12:14] == b'\x08\x00' and f[14] >> 4 == 4 and f[23] == 17, 'not IPv4 UDP'
    assert struct.unpack('>H', f[20:22])[0] & 0x3fff == 0, 'a fragment'
    ip = 14 + (f[14] & 15) * 4
    s.sendto(f[ip + 8:ip + struct.unpack('>H', f[ip + 4:ip + 6])[0]], (sys.argv[2], int(sys.argv[3])))
    n += 1
print(n)
)";
        auto r = lan_->exec_in(0, {"python3", "-c", py, pcap.string(), to, std::to_string(port)});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return r.exit_code == 0 ? std::stol(text(r.output)) : -1;
    }

    // Waits until our collector has read every datagram sent to it since `sent_before`
    // (the exporter has ended, so the count is final).
    void wait_ours_read_all(Collector& ours, std::uint64_t sent_before)
    {
        const std::uint64_t sent_now = sent("ours") - sent_before;
        EXPECT_TRUE(wait_for([&] { return ours.counts().read() >= sent_now; }))
            << "sent " << sent_now << ", read " << ours.counts().read();
    }

    // Stops nfcapd once it has read every datagram sent to it since `sent_before`, when
    // peer 1 had read `read_before`; it writes its file as it ends.
    void stop_nfcapd(pid_t pid, std::uint64_t sent_before, std::uint64_t read_before)
    {
        const std::uint64_t sent_now = sent("ref") - sent_before;
        EXPECT_TRUE(wait_for([&] { return read_by_nfcapd() - read_before >= sent_now; }))
            << "sent " << sent_now << ", read " << read_by_nfcapd() - read_before << "\n"
            << peer1_udp();
        lan_->stop(pid, 60s);
    }

    // Three pings and twelve UDP datagrams of several sizes from peer 0 to us (to `to` when
    // given); `round` varies the ping size.
    void traffic(int round, std::string to = "")
    {
        if (to.empty()) to = lan_->self_ip();
        auto r = lan_->exec_in(
            0, {"/usr/bin/ping", "-c", "3", "-i", "0.2", "-s", std::to_string(100 + round), to});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        std::string py = "import socket\n"
                         "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                         "for i in range(12): s.sendto(b'x'*(50+37*i), ('" +
                         to + "', 5000))\n";
        auto u = lan_->exec_in(0, {"python3", "-c", py});
        EXPECT_EQ(u.exit_code, 0) << u.output;
    }

    fs::path write_pmacct(const std::string& name, const std::string& body)
    {
        fs::path conf = dir_ / name;
        std::ofstream(conf) << "daemonize: false\n"
                               "pcap_interface: eth0\n"
                               "pcap_filter: icmp or (udp and port 5000)\n"
                            << body;
        return conf;
    }

    std::unique_ptr<testnet::Lan> lan_;
    fs::path dir_;
    int sink_ = -1;
};

std::vector<platform::IpAddr> exporters(const testnet::Lan& lan)
{
    return {*platform::IpAddr::parse(lan.peer_ip(0)), *platform::IpAddr::parse(lan.peer_ip(1))};
}

TEST_F(FlowExporters, PmacctNetflowMatchesNfdump)
{
    for (int version : {5, 9, 10}) {
        SCOPED_TRACE("nfprobe_version " + std::to_string(version));
        Collector ours(exporters(*lan_));
        ASSERT_TRUE(ours.error.empty()) << ours.error;
        fs::path out = dir_ / ("nfcapd" + std::to_string(version));
        const std::uint64_t sent_ours = sent("ours"), sent_ref = sent("ref"), read_ref = read_by_nfcapd();
        pid_t nfcapd = start_nfcapd(out);
        // The export to us is recorded as it leaves, to be sent to nfcapd once the exporter ends.
        fs::path pcap = dir_ / ("nfprobe" + std::to_string(version) + ".pcap");
        pid_t tcpdump = start_tcpdump(pcap, 2055);
        std::string ver = std::to_string(version);
        auto conf = write_pmacct("nfprobe" + ver + ".conf",
                                 "plugins: nfprobe\n"
                                 "nfprobe_receiver: " +
                                     lan_->self_ip() +
                                     ":2055\n"
                                     "nfprobe_version: " +
                                     ver +
                                     "\n"
                                     "nfprobe_timeouts: "
                                     "tcp=2:tcp.rst=1:tcp.fin=1:udp=2:icmp=2:general=2:maxlife=2:expint=1\n");
        pid_t pmacctd = lan_->spawn_in(0, {"/usr/sbin/pmacctd", "-f", conf.string()});
        ASSERT_GT(pmacctd, 0);

        // Until the exporter has sent both kinds of flow (it needs a moment to open the interface).
        int round = 0;
        ASSERT_TRUE(wait_for(
            [&] {
                traffic(round++);
                auto r = ours.records();
                bool udp = false, icmp = false;
                for (const auto& entry : r) {
                    const auto& k = entry.first;
                    udp |= std::get<4>(k) == 17;
                    icmp |= std::get<4>(k) == 1;
                }
                return udp && icmp;
            },
            120s))
            << dump(ours.records());
        // Compared are the flows of one measured round to an address of our own, sent once the
        // exporter has the interface open.
        std::string measured = "10.77.0." + std::to_string(50 + version);
        auto added =
            testsupport::run({"/usr/sbin/ip", "addr", "add", measured + "/24", "dev", lan_->self_if()});
        ASSERT_EQ(added.exit_code, 0) << added.output;
        traffic(round++, measured);
        auto of_round = [&](Totals t) {
            std::erase_if(t, [&](const auto& e) {
                return std::get<0>(e.first) != measured && std::get<1>(e.first) != measured;
            });
            return t;
        };
        // pmacctd hands packets to its plugins in batches: a trickle of other traffic keeps
        // them moving while we wait.
        auto tick = [&] { lan_->run_in(0, {"/usr/bin/ping", "-c", "1", "-W", "1", lan_->self_ip()}); };
        // The round is in once we hold at least what was sent: 12 datagrams, 3 echo requests and
        // 3 replies. Not exactly that: whatever more the exporter reports for the round (a packet
        // it saw twice, a record it sent again) reaches nfcapd as well, and the comparison with
        // nfdump below, made once both have read everything, is what decides.
        ASSERT_TRUE(wait_for([&] {
            tick();
            std::uint64_t udp = 0, requests = 0, replies = 0;
            for (const auto& [k, v] : of_round(ours.records()))
                (std::get<4>(k) == 17 ? udp : std::get<0>(k) == measured ? replies : requests) += v.second;
            return udp >= 12 && requests >= 3 && replies >= 3;
        })) << dump(ours.records());
        // The exporter sends what its cache still holds as it ends.
        lan_->stop(pmacctd, 60s);
        wait_ours_read_all(ours, sent_ours);
        const std::uint64_t exported = sent("ours") - sent_ours;
        stop_tcpdump(tcpdump, pcap, exported);
        ASSERT_EQ(pcap_packets(pcap), exported);
        // nfcapd reads the recorded datagrams, from the exporter's address and in the order they left.
        EXPECT_EQ(replay(pcap, lan_->peer_ip(1), 9995), static_cast<long>(exported));
        EXPECT_EQ(sent("ref") - sent_ref, exported);
        stop_nfcapd(nfcapd, sent_ref, read_ref);
        Totals all = nfdump_totals(out);
        EXPECT_EQ(dump(of_round(ours.records())), dump(of_round(all)))
            << "all of ours:\n"
            << dump(ours.records()) << "all of nfdump:\n"
            << dump(all);
        EXPECT_EQ(ours.counts().unreadable, 0u);
        EXPECT_EQ(ours.counts().refused, 0u);
    }
}

TEST_F(FlowExporters, PmacctSflowMatchesTshark)
{
    Collector ours(exporters(*lan_));
    ASSERT_TRUE(ours.error.empty()) << ours.error;
    fs::path pcap = dir_ / "sflow.pcap";
    const std::uint64_t sent_ours = sent("ours");
    pid_t tcpdump = start_tcpdump(pcap, 6343);
    // sfprobe names its default agent (127.0.0.1) inside the datagrams: the
    // exporter is listed by the address it sends from, and that decides.
    auto conf = write_pmacct("sfprobe.conf", "plugins: sfprobe\n"
                                             "sfprobe_receiver: " +
                                                 lan_->self_ip() +
                                                 ":6343\n"
                                                 "sampling_rate: 2\n");
    pid_t pmacctd = lan_->spawn_in(0, {"/usr/sbin/pmacctd", "-f", conf.string()});
    ASSERT_GT(pmacctd, 0);
    int round = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            traffic(round++);
            return ours.samples().size() >= 2 && ours.counts().accepted >= 3;
        },
        120s));
    // Compared once the exporter has ended and both we and tcpdump hold every datagram it sent.
    lan_->stop(pmacctd, 60s);
    wait_ours_read_all(ours, sent_ours);
    const std::uint64_t exported = sent("ours") - sent_ours;
    stop_tcpdump(tcpdump, pcap, exported);
    ASSERT_EQ(pcap_packets(pcap), exported);
    Totals reference = tshark_sflow(pcap);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(dump(ours.samples()), dump(reference));
    EXPECT_EQ(ours.counts().refused, 0u);
    EXPECT_EQ(ours.counts().unreadable, 0u);
}

// A pcap of UDP flows between 192.168.50.2 and 192.168.50.(10+i), i packets each.
Totals write_flows_pcap(const fs::path& file)
{
    wire::Writer w;
    auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) w.u8(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    le32(0xa1b2c3d4);
    w.u8(2);
    w.u8(0);
    w.u8(4);
    w.u8(0);
    le32(0);
    le32(0);
    le32(65535);
    le32(1); // Ethernet
    Totals truth;
    std::uint32_t t = 1700000000;
    for (int i = 1; i <= 4; ++i) {
        for (int k = 0; k < i; ++k) {
            std::uint16_t ip_len = static_cast<std::uint16_t>(28 + 100 * i + k);
            Bytes frame =
                flowbuild::eth_ipv4_udp(flowbuild::v4(192, 168, 50, 2),
                                        flowbuild::v4(192, 168, 50, static_cast<std::uint8_t>(10 + i)),
                                        static_cast<std::uint16_t>(40000 + i), 53, ip_len);
            frame.resize(14 + ip_len, 0);
            le32(t++);
            le32(0);
            le32(static_cast<std::uint32_t>(frame.size()));
            le32(static_cast<std::uint32_t>(frame.size()));
            w.bytes(frame);
            auto& v =
                truth[key_of("192.168.50.2", "192.168.50." + std::to_string(10 + i), 40000 + i, 53, 17)];
            v.first += ip_len;
            v.second += 1;
        }
    }
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(w.data().data()), static_cast<std::streamsize>(w.size()));
    return truth;
}

// A new file in /tmp of a name no other run uses, short enough for softflowd,
// which keeps only 16 bytes of a file name; removed at the end of the test.
struct ShortTempFile {
    std::string path = "/tmp/sfXXXXXX";
    ShortTempFile()
    {
        const int fd = ::mkstemp(path.data());
        if (fd >= 0)
            ::close(fd);
        else
            path.clear();
    }
    ~ShortTempFile()
    {
        if (!path.empty()) ::unlink(path.c_str());
    }
    ShortTempFile(const ShortTempFile&) = delete;
    ShortTempFile& operator=(const ShortTempFile&) = delete;
};

TEST_F(FlowExporters, SoftflowdReplayMatchesNfdumpAndThePcap)
{
    const ShortTempFile file;
    ASSERT_FALSE(file.path.empty());
    const fs::path pcap = file.path;
    Totals truth = write_flows_pcap(pcap);
    for (int version : {5, 9, 10}) {
        SCOPED_TRACE("softflowd -v " + std::to_string(version));
        Collector ours(exporters(*lan_));
        ASSERT_TRUE(ours.error.empty()) << ours.error;
        fs::path out = dir_ / ("soft" + std::to_string(version));
        const std::uint64_t sent_ours = sent("ours"), sent_ref = sent("ref"), read_ref = read_by_nfcapd();
        pid_t nfcapd = start_nfcapd(out);
        // softflowd reads the pcap, exports every flow at its end and exits; once to us, once to nfcapd.
        for (const std::string& to : {lan_->self_ip() + ":2055", lan_->peer_ip(1) + ":9995"}) {
            auto r = lan_->exec_in(0, {"/usr/sbin/softflowd", "-d", "-r", pcap.string(), "-n", to, "-v",
                                       std::to_string(version), "-p", (dir_ / "softflowd.pid").string()});
            EXPECT_EQ(r.exit_code, 0) << r.output;
        }
        wait_ours_read_all(ours, sent_ours);
        EXPECT_TRUE(wait_for([&] { return ours.records() == truth; })) << dump(ours.records());
        stop_nfcapd(nfcapd, sent_ref, read_ref);
        EXPECT_EQ(dump(nfdump_totals(out)), dump(truth));
        EXPECT_EQ(dump(ours.records()), dump(truth));
    }
}

TEST_F(FlowExporters, SenderNotOnTheListIsRefused)
{
    Collector ours({*platform::IpAddr::parse(lan_->peer_ip(1))});
    ASSERT_TRUE(ours.error.empty());
    const ShortTempFile file;
    ASSERT_FALSE(file.path.empty());
    const fs::path pcap = file.path;
    write_flows_pcap(pcap);
    // The export in each version: one datagram or more each.
    const std::uint64_t sent_ours = sent("ours");
    for (const char* version : {"5", "9", "10"}) {
        auto r =
            lan_->exec_in(0, {"/usr/sbin/softflowd", "-d", "-r", pcap.string(), "-n",
                              lan_->self_ip() + ":2055", "-v", version, "-p", (dir_ / "r.pid").string()});
        EXPECT_EQ(r.exit_code, 0) << version << ": " << r.output;
    }
    // Every datagram softflowd sent is read, and each is refused.
    wait_ours_read_all(ours, sent_ours);
    const std::uint64_t exported = sent("ours") - sent_ours;
    EXPECT_GE(exported, 3u);
    EXPECT_EQ(ours.counts().refused, exported);
    EXPECT_EQ(ours.counts().accepted, 0u);
    EXPECT_TRUE(ours.records().empty());
}

} // namespace
