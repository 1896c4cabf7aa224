// labels: e2e
// The parser and the statistics against tshark's reading of the same capture:
// per-flow byte totals, learned DNS names and TLS server names.
#include "platform/process.h"
#include "support/frames.h"
#include "support/temp_home.h"
#include "traffic/stats.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using traffic::Ip;

std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, sep)) out.push_back(item);
    if (!s.empty() && s.back() == sep) out.emplace_back();
    return out;
}

std::string flow_text(const std::string& proto, const std::string& local, const std::string& lport,
                      const std::string& remote, const std::string& rport)
{
    return proto + " " + local + ":" + lport + " " + remote + ":" + rport;
}

struct Reading {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> flows; // in, out
    std::map<std::string, std::string> sni;                               // flow -> server name
    std::map<std::string, std::string> names;                             // address -> DNS name
    std::uint64_t frames = 0;
};

const char* FIELDS[] = {"ip.src",
                        "ip.dst",
                        "ipv6.src",
                        "ipv6.dst",
                        "ip.proto",
                        "tcp.srcport",
                        "tcp.dstport",
                        "udp.srcport",
                        "udp.dstport",
                        "ip.len",
                        "ipv6.plen",
                        "tls.handshake.extensions_server_name",
                        "dns.flags.response",
                        "dns.qry.name",
                        "dns.a",
                        "dns.aaaa"};

Reading tshark(const std::string& pcap, const std::set<std::string>& own)
{
    std::vector<std::string> argv{
        "/usr/bin/tshark",     "-r", pcap,     "-n", "-o",          "tcp.desegment_tcp_streams:FALSE", "-o",
        "ip.defragment:FALSE", "-T", "fields", "-E", "separator=/t"};
    for (auto* f : FIELDS) {
        argv.push_back("-e");
        argv.push_back(f);
    }
    platform::RunOptions opts;
    opts.deadline = std::chrono::seconds(120);
    auto r = platform::run(argv, opts);
    EXPECT_TRUE(r.started && !r.timed_out && r.exit_code == 0) << r.error;
    Reading out;
    for (const auto& line : split(r.output, '\n')) {
        if (line.empty()) continue;
        auto c = split(line, '\t');
        c.resize(std::size(FIELDS));
        ++out.frames;
        const bool v6 = c[0].empty();
        const std::string src = v6 ? c[2] : c[0], dst = v6 ? c[3] : c[1];
        std::string proto = "Other(" + c[4] + ")", sport = "0", dport = "0";
        if (!c[5].empty()) proto = "Tcp", sport = c[5], dport = c[6];
        if (!c[7].empty()) proto = "Udp", sport = c[7], dport = c[8];
        const std::uint64_t size = v6 ? std::stoull(c[10]) + 40 : std::stoull(c[9]);
        const bool out_bound = own.count(src) != 0;
        const std::string key =
            out_bound ? flow_text(proto, src, sport, dst, dport) : flow_text(proto, dst, dport, src, sport);
        auto& f = out.flows[key];
        (out_bound ? f.second : f.first) += size;
        // Server names and DNS answers teach names in frame order; the last wins.
        if (out_bound && !c[11].empty()) {
            out.sni[key] = c[11];
            out.names[dst] = c[11];
        }
        if ((c[12] == "1" || c[12] == "True") && own.count(dst) && !c[13].empty()) {
            for (const auto* list : {&c[14], &c[15]})
                for (const auto& a : split(*list, ','))
                    if (!a.empty()) out.names[a] = c[13];
        }
    }
    return out;
}

} // namespace

TEST(Tshark, SameFlowsNamesAndServerNames)
{
    const auto mix = frames::mixed(4000, 3);
    frames::Pcap pcap;
    for (const auto& m : mix) pcap.add(m.ts, m.frame);
    const auto dir = testsupport::make_temp_folder("ombrix-mix");
    const auto path = (dir / "mix.pcap").string();
    ASSERT_TRUE(pcap.save(path));

    const Ip self = Ip::v4(frames::v4(frames::MIX_SELF)), self6 = Ip::from_v6(frames::v6(frames::MIX_SELF6));
    traffic::stats::Stats s({self, self6});
    for (const auto& m : mix) s.add(1, m.frame, m.frame.size(), m.ts);

    const Reading want = tshark(path, {self.text(), self6.text()});
    std::filesystem::remove_all(dir);
    ASSERT_EQ(want.frames, mix.size());
    EXPECT_EQ(s.packets, want.frames);

    Reading got;
    for (const auto& [k, f] : s.flows) {
        const std::string key = flow_text(k.proto.text(), k.local.text(), std::to_string(k.local_port),
                                          k.remote.text(), std::to_string(k.remote_port));
        got.flows[key] = {f.bytes[0], f.bytes[1]};
        if (f.name) got.sni[key] = *f.name;
    }
    for (const auto& [a, n] : s.names) got.names[a.text()] = n;

    ASSERT_LT(s.flows.size(), traffic::stats::MAX_FLOWS)
        << "the capture must fit the table for a full comparison";
    EXPECT_EQ(got.flows, want.flows);
    EXPECT_EQ(got.sni, want.sni);
    EXPECT_EQ(got.names, want.names);
    EXPECT_GT(want.sni.size(), 100u);
    std::size_t from_dns = 0;
    for (const auto& [a, n] : want.names) from_dns += n.rfind("host", 0) == 0;
    EXPECT_GT(from_dns, 100u);
}
