#include "support/lan_builder.h"

#include "platform/process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace testnet {

namespace fs = std::filesystem;

BuiltLan::BuiltLan(const LanSpec& spec)
{
    try {
        error_ = build(spec);
    } catch (const std::exception& e) {
        error_ = std::string("building the LAN: ") + e.what();
    }
}

BuiltLan::~BuiltLan()
{
    // Peer threads first, then the daemons and namespaces (Lan), then the files.
    echoes_.clear();
    servers_.clear();
    lan_.reset();
    if (!conf_dir_.empty()) {
        std::error_code ec;
        fs::remove_all(conf_dir_, ec);
    }
}

std::string BuiltLan::build(const LanSpec& spec)
{
    lan_ = std::make_unique<Lan>(spec.peers, spec.subnet);
    auto& lan = *lan_;
    if (!lan.ok()) return lan.error();
    for (const auto& [peer, address] : spec.addresses)
        if (!lan.add_address(peer, address))
            return "extra address " + address + " on peer " + std::to_string(peer);
    if (spec.default_route) {
        auto r = testsupport::run({"/usr/sbin/ip", "route", "add", "default", "via", lan.peer_ip(0)});
        if (r.exit_code != 0) return "default route: " + r.output;
    }
    for (int peer : spec.silent) lan.set_silent(peer);
    if (!lan.ok()) return lan.error();

    if (!spec.dns_hosts.empty() || !spec.mdns_name.empty()) {
        std::string dir = (fs::temp_directory_path() / "q7lan-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) return "cannot make a folder for the daemons' files";
        conf_dir_ = dir;
    }
    if (!spec.dns_hosts.empty()) {
        if (!(std::ofstream(conf_dir_ + "/hosts") << spec.dns_hosts)) return "hosts file";
        if (lan.spawn_in(0, {"/usr/sbin/dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                             "--bogus-priv", "--bind-interfaces", "--listen-address=" + lan.peer_ip(0),
                             "--addn-hosts=" + conf_dir_ + "/hosts", "--user=root", "--pid-file="}) < 0)
            return "dnsmasq";
    }
    if (!spec.mdns_name.empty()) {
        if (!(std::ofstream(conf_dir_ + "/avahi.conf")
              << "[server]\nhost-name=" << spec.mdns_name
              << "\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=no\nratelimit-interval-usec=0\n"
                 "[publish]\npublish-addresses=yes\npublish-hinfo=no\npublish-workstation=no\n"))
            return "avahi.conf";
        // avahi-daemon keeps its pid file and socket in /run/avahi-daemon: a
        // private one, so tests running in parallel do not meet.
        if (lan.spawn_in(1, {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                             "mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon && exec "
                             "/usr/sbin/avahi-daemon --no-drop-root --no-chroot --no-rlimits -f " +
                                 conf_dir_ + "/avahi.conf"}) < 0)
            return "avahi-daemon";
    }

    for (const auto& s : spec.servers)
        servers_.push_back(
            std::make_unique<scantest::PeerServer>(lan.peer_ns(s.peer), s.tcp_ports, s.netbios_names));
    for (const auto& [peer, decoy] : spec.echo_responders)
        echoes_.push_back(std::make_unique<EchoResponder>(lan.peer_ns(peer), decoy));
    for (std::size_t k = 0; k < servers_.size(); ++k)
        if (!servers_[k]->ready()) return "peer server on peer " + std::to_string(spec.servers[k].peer);
    for (std::size_t k = 0; k < echoes_.size(); ++k)
        if (!echoes_[k]->ready())
            return "echo responder on peer " + std::to_string(spec.echo_responders[k].first);

    if (!spec.resolv_conf.empty() && !use_resolv_conf(spec.resolv_conf)) return "resolver";

    // Daemons answer some time after they start (avahi probes its name
    // first): poll, with a generous limit for a busy machine.
    std::vector<bool> held(spec.ready.size(), false);
    const auto end = std::chrono::steady_clock::now() + spec.ready_limit;
    for (;;) {
        bool all = true;
        for (std::size_t k = 0; k < spec.ready.size(); ++k) {
            if (!held[k]) held[k] = spec.ready[k].second();
            all = all && held[k];
        }
        if (all) return {};
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (std::size_t k = 0; k < spec.ready.size(); ++k)
        if (!held[k]) return spec.ready[k].first + " does not answer";
    return {};
}

} // namespace testnet
