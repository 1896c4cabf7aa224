//   [SECTION] arguments
//   [SECTION] modes
//   [SECTION] notation
//   [SECTION] reports
//   [SECTION] window
#include "app/cli.h"

#include "base/ip_text.h"
#include "base/text.h"
#include "platform/mdns_wake.h"
#include "platform/neigh.h"
#include "platform/net.h"
#include "platform/tcp.h"
#include "scanner/lladdr.h"
#include "scanner/scan.h"
#include "traffic/report.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

namespace cli {

// [SECTION] arguments

std::optional<std::size_t> position(const Args& args, std::string_view option)
{
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == option) return i;
    return std::nullopt;
}

std::optional<std::string> arg_after(const Args& args, std::string_view option)
{
    auto k = position(args, option);
    if (!k || *k + 1 >= args.size()) return std::nullopt;
    return args[*k + 1];
}

namespace {

std::optional<float> parse_float(std::string_view text)
{
    // from_chars takes no "+"; one is allowed before the number.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    float v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (end != text.data() + text.size()) return std::nullopt;
    // Out of range reads as infinity, which is refused below anyway.
    if (ec == std::errc::result_out_of_range) return HUGE_VALF;
    if (ec != std::errc()) return std::nullopt;
    return v;
}

} // namespace

std::optional<std::pair<float, float>> parse_size(std::string_view text)
{
    auto x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto w = parse_float(text.substr(0, x));
    auto h = parse_float(text.substr(x + 1));
    if (!w || !h) return std::nullopt;
    // A size that is not finite or below one point makes no window.
    if (!std::isfinite(*w) || !std::isfinite(*h) || *w < 1.0f || *h < 1.0f) return std::nullopt;
    return std::pair{*w, *h};
}

// [SECTION] modes

std::optional<ModeAt> pick_mode(const Args& args)
{
    for (auto [mode, option] : {std::pair{Mode::Lookup, "--lookup"}, std::pair{Mode::Probe, "--probe"}}) {
        auto k = position(args, option);
        if (k && *k + 1 < args.size() && ip_text::parse(args[*k + 1])) return ModeAt{mode, *k};
    }
    for (auto [mode, option] : {std::pair{Mode::Router, "--router"}, std::pair{Mode::Topology, "--topology"},
                                std::pair{Mode::Capture, "--capture"}}) {
        if (auto k = position(args, option)) return ModeAt{mode, *k};
    }
    return std::nullopt;
}

namespace {

std::string address_at(const Args& args, std::size_t i,
                       const std::function<std::optional<std::string>()>& gateway)
{
    if (i < args.size()) return args[i];
    return gateway().value_or("");
}

} // namespace

RouterArgs router_args(const Args& args, std::size_t k,
                       const std::function<std::optional<std::string>()>& gateway)
{
    RouterArgs r;
    r.address = address_at(args, k + 1, gateway);
    if (k + 2 < args.size())
        if (auto p = text::parse_unsigned(args[k + 2], 65535)) r.port = static_cast<std::uint16_t>(*p);
    if (k + 3 < args.size())
        if (auto n = text::parse_unsigned(args[k + 3], 4294967295u)) r.polls = static_cast<std::uint32_t>(*n);
    return r;
}

TopologyArgs topology_args(const Args& args, std::size_t k,
                           const std::function<std::optional<std::string>()>& gateway)
{
    TopologyArgs t;
    t.address = address_at(args, k + 1, gateway);
    if (k + 2 < args.size()) t.switches.assign(args.begin() + static_cast<std::ptrdiff_t>(k + 2), args.end());
    return t;
}

CaptureArgs capture_args(const Args& args, std::size_t k, const std::function<std::string()>& default_iface)
{
    CaptureArgs c;
    c.iface = k + 1 < args.size() ? args[k + 1] : default_iface();
    if (k + 2 < args.size())
        if (auto s = text::parse_unsigned(args[k + 2], UINT64_MAX)) c.seconds = *s;
    if (k + 3 < args.size()) c.local_net = args[k + 3];
    return c;
}

std::optional<int> run_mode(const Args& args, std::ostream& out)
{
    auto picked = pick_mode(args);
    if (!picked) return std::nullopt;
    const std::size_t k = picked->at;
    switch (picked->mode) {
    case Mode::Lookup:
        lookup_report(*ip_text::parse(args[k + 1]), out);
        break;
    case Mode::Probe:
        probe_report(*ip_text::parse(args[k + 1]), out);
        break;
    case Mode::Router: {
        auto r = router_args(args, k, traffic::default_gateway);
        out.flush();
        traffic::router_report(r.address, r.port, r.polls);
        break;
    }
    case Mode::Topology: {
        auto t = topology_args(args, k, traffic::default_gateway);
        out.flush();
        traffic::topology_report(t.address, t.switches);
        break;
    }
    case Mode::Capture: {
        auto c = capture_args(args, k, platform::default_interface);
        out.flush();
        traffic::capture_report_with(c.iface, c.seconds, c.local_net);
        break;
    }
    }
    out.flush();
    return 0;
}

// [SECTION] notation

namespace note {

std::string quoted(std::string_view text)
{
    std::string s = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') s += '\\';
        s += c;
    }
    s += '"';
    return s;
}

std::string some(std::string_view inner)
{
    return "Some(" + std::string(inner) + ")";
}

std::string opt_text(const std::optional<std::string>& text)
{
    return text ? some(note::quoted(*text)) : NONE;
}

std::string list(const std::vector<std::string>& items)
{
    std::string s = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) s += ", ";
        s += items[i];
    }
    s += ']';
    return s;
}

std::string pair(std::string_view first, std::string_view second)
{
    return "(" + std::string(first) + ", " + std::string(second) + ")";
}

std::string ok(std::string_view inner)
{
    return "Ok(" + std::string(inner) + ")";
}
std::string err(std::string_view inner)
{
    return "Err(" + std::string(inner) + ")";
}
std::string ip(std::uint32_t addr)
{
    return ip_text::dotted(addr);
}

} // namespace note

// [SECTION] reports

void lookup_report(std::uint32_t ip, std::ostream& out)
{
    auto mac = scan::mac(ip);
    // The name may come from the network: printed without control characters.
    std::string name = scan::clean_name(scan::hostname(ip));
    out << "MAC: " << note::opt_text(mac) << "\n";
    out << "Name: " << name << "\n";
}

void probe_report(std::uint32_t ip, std::ostream& out)
{
    const std::string a = note::ip(ip);
    for (std::uint16_t port : {std::uint16_t{80}, std::uint16_t{443}, std::uint16_t{9}}) {
        auto error = platform::connect_timeout(ip, port, std::chrono::milliseconds(800));
        out << "tcp " << a << ":" << port << " -> "
            << (error ? note::err(note::quoted(*error)) : note::ok(note::quoted("connected"))) << "\n";
        out.flush();
    }
    out << "arp -> " << platform::neigh_show(a) << "\n";
    out << "mac_blocked -> " << (lladdr::blocked() ? "true" : "false") << "\n";
    auto table = lladdr::arp_table();
    std::size_t matches = 0;
    std::optional<std::pair<std::uint32_t, std::string>> first;
    for (auto& entry : table) {
        if (entry.first != ip) continue;
        if (!first) first = entry;
        ++matches;
    }
    out << "sysctl arp: " << table.size() << " entries, " << matches << " for " << a << ": "
        << (first ? note::some(note::pair(note::ip(first->first), note::quoted(first->second))) : note::NONE)
        << "\n";
    for (auto& iface : lladdr::interfaces()) {
        if (iface.ipv4.empty()) continue;
        std::vector<std::string> ips;
        for (auto v4 : iface.ipv4) ips.push_back(note::ip(v4));
        out << "if " << iface.name << " " << note::list(ips) << " " << note::opt_text(iface.mac) << "\n";
    }
    out << "lladdr blocked -> " << (lladdr::blocked() ? "true" : "false") << "\n";
}

// [SECTION] window

WindowDesc window_desc(const Args& args, float text_size)
{
    WindowDesc d;
    d.title = "Q7 Ombrix";
    d.width = 1100.0f * text_size;
    d.height = 700.0f * text_size;
    if (auto v = arg_after(args, "--size"))
        if (auto size = parse_size(*v)) std::tie(d.width, d.height) = *size;
    d.screenshot = arg_after(args, "--screenshot");
    d.args = args;
    return d;
}

void start_mdns_wake()
{
    try {
        std::thread(platform::mdns_wake).detach();
    } catch (...) {
        // No thread, no wake-up: the scan still works, only slower to name hosts.
    }
}

} // namespace cli
