#include "traffic/opts.h"

#include "base/data_dir.h"
#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/text.h"
#include "base/tsv.h"
#include "base/utf8.h"
#include "platform/paths.h"

#include <algorithm>

namespace traffic {

namespace {

// The pieces of an address list: split at ",", " " and ";", empty ones
// skipped, each trimmed.
std::vector<std::string_view> pieces(std::string_view list)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] != ',' && list[i] != ' ' && list[i] != ';') continue;
        auto p = text::trim(list.substr(start, i - start));
        if (!p.empty()) out.push_back(p);
        start = i + 1;
    }
    return out;
}

std::string one_line(std::string s)
{
    std::erase_if(s, [](char c) { return c == '\n' || c == '\r'; });
    return s;
}

} // namespace

Opts Opts::defaults(std::uint32_t local_ip, const std::optional<std::string>& gateway,
                    const std::string& default_iface)
{
    Opts o;
    o.mirror_iface = default_iface;
    o.local_net = ip_text::dotted(local_ip & 0xFFFFFF00u) + "/24";
    o.router_host = gateway.value_or("");
    return o;
}

void Opts::apply(std::string_view file)
{
    for (auto line : tsv::lines(file)) {
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const auto key = line.substr(0, eq);
        const auto value = text::trim(line.substr(eq + 1));
        if (key == "mirror_iface") {
            if (!value.empty()) mirror_iface = value;
        } else if (key == "local_net") {
            if (!value.empty()) local_net = value;
        } else if (key == "router_host") {
            if (!value.empty()) router_host = value;
        } else if (key == "exporters") {
            exporters = value;
        } else if (key == "switches") {
            switches = value;
        } else if (key == "flow_port") {
            flow_port = text::port_number(value).value_or(2055);
        } else if (key == "sflow_port") {
            sflow_port = text::port_number(value).value_or(6343);
        } else if (key == "snmp_port") {
            snmp_port = text::port_number(value).value_or(161);
        } else if (key == "main_iface") {
            main_iface = tsv::parse_u32(value).value_or(0);
        } else if (key == "router_flows") {
            router_flows = value == "1";
        }
    }
}

std::string Opts::text() const
{
    std::string s;
    s += "mirror_iface=" + one_line(mirror_iface) + "\n";
    s += "local_net=" + one_line(local_net) + "\n";
    s += "flow_port=" + std::to_string(flow_port) + "\n";
    s += "sflow_port=" + std::to_string(sflow_port) + "\n";
    s += "exporters=" + one_line(exporters) + "\n";
    s += "router_host=" + one_line(router_host) + "\n";
    s += "snmp_port=" + std::to_string(snmp_port) + "\n";
    s += std::string("router_flows=") + (router_flows ? "1" : "0") + "\n";
    s += "main_iface=" + std::to_string(main_iface) + "\n";
    s += "switches=" + one_line(switches) + "\n";
    return s;
}

status::Line& opts_save_error()
{
    static auto* const LINE = new status::Line();
    return *LINE;
}

namespace {

std::optional<std::string> write_opts(const Opts& o)
{
    if (o.file_unreadable)
        return std::string(i18n::tr("traffic.conf ist nicht lesbar und bleibt unverändert",
                                    "traffic.conf cannot be read and is left unchanged"));
    const auto path = opts_path();
    if (!path)
        return std::string(
            i18n::tr("kein Einstellungsordner (HOME fehlt)", "no settings folder (HOME is not set)"));
    if (auto err = data_dir::write(*path, o.text())) return "traffic.conf: " + *err;
    return std::nullopt;
}

} // namespace

std::optional<std::string> Opts::save() const
{
    auto err = write_opts(*this);
    opts_save_error().set(err);
    return err;
}

std::optional<std::vector<std::uint32_t>> Opts::switch_ips() const
{
    std::vector<std::uint32_t> out;
    for (auto p : pieces(switches)) {
        auto ip = ip_text::parse(p);
        if (!ip) return std::nullopt;
        out.push_back(*ip);
    }
    return out;
}

std::optional<std::vector<platform::IpAddr>> Opts::exporter_ips() const
{
    std::string_view list = exporters;
    if (text::trim(list).empty()) list = router_host;
    std::vector<platform::IpAddr> out;
    for (auto p : pieces(list)) {
        auto ip = platform::IpAddr::parse(p);
        if (!ip) return std::nullopt;
        if (std::find(out.begin(), out.end(), *ip) == out.end()) out.push_back(*ip);
    }
    return out;
}

std::optional<std::filesystem::path> opts_path()
{
    return data_dir::file("traffic.conf");
}

Opts load_opts(Opts opts)
{
    const auto path = opts_path();
    if (!path) return opts;
    const auto read = data_dir::read(*path);
    if (read.error || (read.text && !utf8::valid(*read.text))) {
        opts.file_unreadable = true;
        return opts;
    }
    if (read.text) opts.apply(*read.text);
    return opts;
}

} // namespace traffic
