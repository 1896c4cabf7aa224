// Frame parsing plus Stats::add with the flow table full and a new flow key on
// most frames, so nearly every frame makes room by evicting the oldest flow.
// One thread: the rate is frames per second per core. Two captures:
//
//   recorded   a mixed capture recorded live by bench/record_traffic.sh (DNS,
//              HTTP, TLS sessions with server names, UDP streams, a sweep of
//              UDP, SYN and ICMP probes over many addresses and ports) between
//              two network namespaces; recorded once (root needed) and kept in
//              the build folder as traffic_mix.pcap
//   generated  frames::mixed: TCP with ClientHellos, DNS queries and answers,
//              IPv6, VLAN tags, ICMP, a new flow key on 7 of every 8 frames
//
// BM_DnsScan reads the UDP port 53 payloads of a capture alone through
// parse::dns_scan into one kept result, as the statistics do: the share of
// DNS name reading on the capture thread.
//
// Beside each, tshark reading the same file (`tshark -r FILE -q`, start-up
// included) in the same run. The counter "new_keys" is the share of measured
// frames whose flow was not in the table.
#include "platform/process.h"
#include "support/frames.h"
#include "traffic/stats.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

using traffic::Ip;
using traffic::stats::Lan;
using traffic::stats::Stats;

struct Case {
    std::string name;
    std::uint32_t link_type = 1;
    std::vector<frames::Timed> frames;
    std::string pcap; // the same frames as a file, for tshark
    std::unordered_set<Ip, traffic::IpHash> own;
    std::string lan; // the local network of network mode
    double span = 0; // seconds from the first frame to the last
};

double span_of(const std::vector<frames::Timed>& f)
{
    return f.empty() ? 0.0 : f.back().ts - f.front().ts;
}

Case generated(std::size_t n, unsigned fresh, const std::string& name)
{
    Case c;
    c.name = name;
    c.frames = frames::mixed(n, fresh);
    c.own = {Ip::v4(frames::v4(frames::MIX_SELF)), Ip::from_v6(frames::v6(frames::MIX_SELF6))};
    c.lan = "192.168.1.0/24";
    c.span = span_of(c.frames);
    return c;
}

std::string temp_pcap()
{
    return (std::filesystem::temp_directory_path() / ("ombrix-bench-" + std::to_string(getpid()) + ".pcap"))
        .string();
}

// The recorded capture: read from the build folder, recorded there first
// when missing. Empty frames when it cannot be had (not root, a peer missing).
Case recorded()
{
    Case c;
    c.name = "recorded";
    c.pcap = std::string(OMBRIX_BENCH_CACHE) + "/traffic_mix.pcap";
    if (!std::filesystem::exists(c.pcap)) {
        platform::RunOptions opts;
        opts.deadline = std::chrono::minutes(5);
        auto r = platform::run(
            {"/usr/bin/bash", std::string(OMBRIX_BENCH_SOURCE) + "/record_traffic.sh", c.pcap}, opts);
        std::fprintf(stderr, "%s", r.output.c_str());
        if (!r.started || r.timed_out || r.exit_code != 0) return c;
    }
    auto cap = frames::read_pcap(c.pcap);
    if (!cap) return c;
    c.link_type = cap->link_type;
    c.frames = std::move(cap->frames);
    // The client's side of the recording (record_traffic.sh).
    c.own = {Ip::v4(frames::v4("10.98.0.2")), Ip::from_v6(frames::v6("fd98::2"))};
    c.lan = "10.98.0.0/24";
    c.span = span_of(c.frames);
    return c;
}

Stats fresh(const Case& c, bool network)
{
    if (network) return Stats::for_lan(*Lan::from_cidr(c.lan));
    return Stats(c.own);
}

// The share of frames whose flow key is not in the table, over one pass with
// the table as the measured passes find it. The orientation is the one
// Stats::add uses (no MAC condition: `macs` stays empty here).
double new_key_share(const Case& c, Stats s, double offset)
{
    std::size_t fresh_keys = 0, parsed = 0;
    for (const auto& m : c.frames) {
        auto p = traffic::parse::packet(c.link_type, m.frame);
        if (p) {
            ++parsed;
            const bool out = s.is_local(p->src);
            const traffic::stats::FlowKey k =
                out ? traffic::stats::FlowKey{p->proto, p->src_port, p->dst_port, p->src, p->dst}
                    : traffic::stats::FlowKey{p->proto, p->dst_port, p->src_port, p->dst, p->src};
            fresh_keys += s.flows.contains(k) ? 0 : 1;
        }
        s.add(c.link_type, m.frame, m.frame.size(), m.ts + offset);
    }
    return parsed ? static_cast<double>(fresh_keys) / static_cast<double>(parsed) : 0.0;
}

void parse_and_add(benchmark::State& state, const Case* c, bool network)
{
    if (c->frames.empty()) {
        state.SkipWithError("no capture (the recording needs root and the peers of scripts/setup)");
        return;
    }
    auto s = fresh(*c, network);
    const double step = c->span + 1.0; // later passes come later, as a capture would
    double offset = 0;
    // Fill the table first, so the measured frames run with it full.
    for (const auto& m : c->frames) s.add(c->link_type, m.frame, m.frame.size(), m.ts);
    const double share = new_key_share(*c, s, step);
    for (auto _ : state) {
        offset += step;
        for (const auto& m : c->frames) s.add(c->link_type, m.frame, m.frame.size(), m.ts + offset);
    }
    const auto n = static_cast<double>(state.iterations() * c->frames.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    state.counters["flows"] = static_cast<double>(s.flows.size());
    state.counters["new_keys"] = share;
    state.counters["Mpps"] = benchmark::Counter(n / 1e6, benchmark::Counter::kIsRate);
}

// The parser alone, for the share of parsing in the above.
void parse_only(benchmark::State& state, const Case* c)
{
    for (auto _ : state) {
        for (const auto& m : c->frames) {
            auto p = traffic::parse::packet(c->link_type, m.frame);
            benchmark::DoNotOptimize(p);
        }
    }
    const auto n = static_cast<double>(state.iterations() * c->frames.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    state.counters["Mpps"] = benchmark::Counter(n / 1e6, benchmark::Counter::kIsRate);
}

// The DNS messages of a capture (UDP port 53 payloads), read as the
// statistics read them: into one result kept from message to message.
void dns_scan(benchmark::State& state, const Case* c)
{
    std::vector<std::span<const std::uint8_t>> msgs;
    for (const auto& m : c->frames) {
        auto p = traffic::parse::packet(c->link_type, m.frame);
        if (p && p->proto.kind == traffic::parse::Proto::Udp && (p->src_port == 53 || p->dst_port == 53))
            msgs.push_back(p->payload);
    }
    if (msgs.empty()) {
        state.SkipWithError("no DNS messages in the capture");
        return;
    }
    traffic::parse::DnsScan scan;
    std::size_t read = 0;
    for (auto _ : state) {
        for (auto msg : msgs) read += traffic::parse::dns_scan(msg, scan) ? 1 : 0;
        benchmark::DoNotOptimize(read);
    }
    const auto n = static_cast<double>(state.iterations() * msgs.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    state.counters["messages"] = static_cast<double>(msgs.size());
    state.counters["read"] =
        static_cast<double>(read) / static_cast<double>(state.iterations() * msgs.size());
}

// tshark reading the same frames from the file: its whole run, start-up
// included (tshark dissects every frame also with -q).
void tshark_read(benchmark::State& state, const Case* c)
{
    if (c->frames.empty()) {
        state.SkipWithError("no capture");
        return;
    }
    platform::RunOptions opts;
    opts.deadline = std::chrono::minutes(5);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = platform::run({"/usr/bin/tshark", "-r", c->pcap, "-q"}, opts);
        const auto t1 = std::chrono::steady_clock::now();
        if (!r.started || r.timed_out || r.exit_code != 0) {
            state.SkipWithError("tshark did not run");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const auto n = static_cast<double>(state.iterations() * c->frames.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    state.counters["Mpps"] = benchmark::Counter(n / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Cases live until the end of main; the benchmarks hold pointers to them.
    Case rec = recorded();
    Case gen = generated(200000, 7, "generated");
    Case known = generated(200000, 0, "generated_known_flows");
    gen.pcap = temp_pcap();
    {
        frames::Pcap pcap;
        for (const auto& m : gen.frames) pcap.add(m.ts, m.frame);
        pcap.save(gen.pcap);
    }
    for (Case* c : {&rec, &gen}) {
        benchmark::RegisterBenchmark(("BM_ParseAndAdd/" + c->name + "/own").c_str(), parse_and_add, c, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_ParseAndAdd/" + c->name + "/network").c_str(), parse_and_add, c,
                                     true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_DnsScan/" + c->name).c_str(), dns_scan, c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_TsharkRead/" + c->name).c_str(), tshark_read, c)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_ParseAndAdd/generated_known_flows/own", parse_and_add, &known, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ParseOnly/generated", parse_only, &gen)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove(gen.pcap, ec);
    return 0;
}
