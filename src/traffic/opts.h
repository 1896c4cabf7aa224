// The traffic monitor's settings and their file "traffic.conf" in the
// settings folder: ten key=value lines, read once over the defaults when the
// monitor is built and written back by the traffic tab's settings panel.
// Plain data, owned by the monitor on the GUI thread; the router source
// copies it when it starts.
#pragma once

#include "base/status.h"
#include "platform/udp.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace traffic {

struct Opts {
    std::string mirror_iface;
    std::string local_net;
    std::uint16_t flow_port = 2055;
    std::uint16_t sflow_port = 6343;
    std::string exporters;
    std::string router_host;
    std::uint16_t snmp_port = 161;
    bool router_flows = false;
    std::uint32_t main_iface = 0;
    std::string switches;

    // Set when "traffic.conf" exists but could not be read (an I/O error or
    // invalid UTF-8): the defaults are in force and save() leaves the file alone,
    // so the user's settings are never replaced by defaults.
    bool file_unreadable = false;

    // The defaults: the mirror port is the interface of the default route, the
    // local network the /24 of `local_ip` (host order), the router the gateway.
    static Opts defaults(std::uint32_t local_ip, const std::optional<std::string>& gateway,
                         const std::string& default_iface);

    // Lays the text of a settings file over these values, line by line.
    void apply(std::string_view text);
    // The file's ten lines; line breaks in the texts are dropped.
    std::string text() const;

    // Writes the file atomically (mode 0600, folder 0700). Gives the error
    // text when it could not be written or was refused, and keeps it in
    // opts_save_error() until a later save succeeds.
    std::optional<std::string> save() const;

    // The extra switches; none when any piece is not an IPv4 address.
    std::optional<std::vector<std::uint32_t>> switch_ips() const;
    // The allowed exporters (the router alone when the list is empty), without
    // duplicates; none when any piece is not an IP address.
    std::optional<std::vector<platform::IpAddr>> exporter_ips() const;
};

// The last refused or failed save of the settings, for the traffic tab;
// cleared by a save that succeeds. Created on first use, never destroyed.
status::Line& opts_save_error();

// The settings file's path; none without a settings folder.
std::optional<std::filesystem::path> opts_path();

// The defaults overlaid with "traffic.conf" when it can be read.
Opts load_opts(Opts defaults);

} // namespace traffic
