// The traffic monitor: building it, starting a run for each source, its
// worker threads and the daily hand-over.
//
// [SECTION] Building
// [SECTION] Workers
// [SECTION] Starting
// [SECTION] Daily hand-over
// [SECTION] Access setup
#include "traffic/monitor.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/text.h"
#include "platform/admin.h"
#include "platform/net.h"
#include "scanner/lladdr.h"
#include "scanner/scan.h"
#include "traffic/bpf.h"
#include "traffic/flow.h"
#include "traffic/report.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <functional>
#include <set>
#include <span>
#include <thread>
#include <utility>

namespace traffic {

namespace {

using namespace std::chrono_literals;

// Starts a detached thread; false when the system refuses one.
bool spawn(std::function<void()> body)
{
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string thread_refused()
{
    return i18n::tr("Konnte keinen Thread starten.", "Could not start a thread.");
}

} // namespace

std::string local_net_message()
{
    return i18n::tr("„Lokales Netz“ ist kein gültiges Netz (z. B. 192.168.10.0/24).",
                    "\"Local network\" is not a valid network (e.g. 192.168.10.0/24).");
}

std::string router_address_message()
{
    return i18n::tr("Router-Adresse ist keine IP-Adresse.", "Router address is not an IP address.");
}

// [SECTION] Building

namespace {

// The MACs of this computer's interfaces, for telling its own frames apart.
std::set<stats::Mac> own_macs()
{
    std::set<stats::Mac> out;
    for (const auto& i : lladdr::interfaces()) {
        if (!i.mac || *i.mac == "02:00:00:00:00:00") continue;
        std::vector<std::uint8_t> bytes;
        std::string_view rest = *i.mac;
        while (true) {
            const auto colon = rest.find(':');
            const auto piece = rest.substr(0, colon);
            unsigned v = 0;
            auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v, 16);
            if (ec == std::errc() && end == piece.data() + piece.size() && !piece.empty() && v <= 255)
                bytes.push_back(static_cast<std::uint8_t>(v));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        if (bytes.size() == 6) {
            stats::Mac m;
            std::copy(bytes.begin(), bytes.end(), m.begin());
            out.insert(m);
        }
    }
    return out;
}

} // namespace

Monitor::Monitor()
{
    const std::uint32_t local = scan::local_ip();
    // The interface that holds our address, else the default route's.
    iface = platform::default_interface();
    for (const auto& i : lladdr::interfaces())
        if (std::find(i.ipv4.begin(), i.ipv4.end(), local) != i.ipv4.end()) {
            iface = i.name;
            break;
        }
    opts = load_opts(Opts::defaults(local, default_gateway(), platform::default_interface()));
}

// [SECTION] Workers

void let_readers_in(const StatsRecord& record)
{
    while (record.readers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

namespace {

// Frames of one read, copied out of the ring into one buffer.
struct Batch {
    struct Frame {
        std::size_t at = 0;
        std::size_t size = 0;
        std::uint32_t wire = 0;
        double ts = 0;
    };
    std::vector<std::uint8_t> bytes;
    std::vector<Frame> frames;
    void clear()
    {
        bytes.clear();
        frames.clear();
    }
};

// The capture thread: reads until its run's flag falls or the capture fails,
// and adds each read's frames, and the kernel's count of frames it lost, to
// the run's statistics under one lock. A batch read after Stop is dropped.
// Clears the flag when it ends, which ends the programs thread of the same
// run and tells the GUI the run is over.
void capture_thread(bpf::Bpf filter, std::shared_ptr<std::atomic<bool>> running,
                    std::shared_ptr<SharedLine> error, std::shared_ptr<StatsRecord> record)
{
    try {
        Batch batch;
        std::uint64_t dropped = 0; // the kernel's losses as last written into the statistics
        while (running->load()) {
            batch.clear();
            const auto failed =
                filter.read([&](std::span<const std::uint8_t> f, std::uint32_t wire, double ts) {
                    batch.frames.push_back({batch.bytes.size(), f.size(), wire, ts});
                    batch.bytes.insert(batch.bytes.end(), f.begin(), f.end());
                });
            if (failed) {
                if (running->load()) error->set(*failed);
                break;
            }
            // Looked at after every read, so a loss shows while the run goes on.
            const std::uint64_t lost = filter.dropped();
            if (batch.frames.empty() && lost == dropped) continue;
            let_readers_in(*record);
            std::lock_guard lock(record->mutex);
            if (!running->load()) break;
            record->stats.dropped = dropped = lost;
            const std::span<const std::uint8_t> all(batch.bytes);
            for (const auto& f : batch.frames)
                record->stats.add(filter.dlt, all.subspan(f.at, f.size), f.wire, f.ts);
        }
    } catch (const std::exception& e) {
        error->set(std::string(e.what()));
    } catch (...) {
        error->set(std::string(i18n::tr("Mitschnitt abgebrochen", "capture stopped")));
    }
    running->store(false);
}

// The programs thread: the port-to-program table at once and then about
// every 3 s, merged into the run's statistics.
void programs_thread(std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<StatsRecord> record)
{
    try {
        while (running->load()) {
            auto table = stats::programs();
            {
                std::lock_guard lock(record->mutex);
                if (!running->load()) break;
                for (auto& [key, name] : table) record->stats.programs[key] = std::move(name);
                ++record->stats.programs_version;
            }
            for (int i = 0; i < 30 && running->load(); ++i) std::this_thread::sleep_for(100ms);
        }
    } catch (...) {
        // The table is an extra; the capture goes on without it.
    }
}

} // namespace

// [SECTION] Starting

void Monitor::start()
{
    if (running->load()) return;
    if (source == Source::Router)
        start_router();
    else
        start_capture();
}

void Monitor::start_capture()
{
    const bool mirror = source == Source::Mirror;
    std::optional<stats::Lan> lan;
    if (mirror) {
        lan = stats::Lan::from_cidr(opts.local_net);
        if (!lan) {
            error->set(local_net_message());
            return;
        }
    }
    auto opened = bpf::Bpf::open_with(mirror ? opts.mirror_iface : iface, mirror);
    if (auto* failed = std::get_if<std::string>(&opened)) {
        error->set(*failed);
        access = bpf::have_access() ? 1 : 0;
        return;
    }
    error->set(std::nullopt);
    auto record = std::make_shared<StatsRecord>();
    if (mirror) {
        record->stats = stats::Stats::for_lan(*lan);
    } else {
        record->stats = stats::Stats(local_addrs());
        record->stats.macs = own_macs();
    }
    auto flag = std::make_shared<std::atomic<bool>>(true);
    stats = record;
    running = flag;
    run_source_ = source;
    final_due_ = true;

    spawn([flag, record] { programs_thread(flag, record); });
    auto filter = std::make_shared<bpf::Bpf>(std::move(std::get<bpf::Bpf>(opened)));
    if (!spawn(
            [filter, flag, err = error, record] { capture_thread(std::move(*filter), flag, err, record); })) {
        error->set(thread_refused());
        flag->store(false);
    }
}

void Monitor::start_router()
{
    const Opts o = opts;
    const std::optional<std::string> community = std::exchange(start_community, std::nullopt);
    const auto host = std::string(text::trim(o.router_host));
    const auto address = platform::IpAddr::parse(host);
    if (!address) {
        error->set(router_address_message());
        return;
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto record = std::make_shared<StatsRecord>();
    if (o.router_flows) {
        // The collectors: every check and bind before anything is replaced.
        const auto lan = stats::Lan::from_cidr(o.local_net);
        if (!lan) {
            error->set(local_net_message());
            return;
        }
        const auto allow = o.exporter_ips();
        if (!allow) {
            error->set(flow::exporters_message());
            return;
        }
        auto bound = flow::bind_ports(o.flow_port, o.sflow_port);
        if (auto* failed = std::get_if<std::string>(&bound)) {
            error->set(*failed);
            return;
        }
        error->set(std::nullopt);
        record->stats = stats::Stats::for_lan(*lan);
        flag->store(true);
        stats = record;
        running = flag;
        flow_status->set(flow::listening_text(o.flow_port, o.sflow_port));
        flow::Run run;
        run.running = flag;
        // A datagram decoded after Stop is not counted.
        run.feed = [record, flag](const flow::Decoded& d, double now) {
            let_readers_in(*record);
            std::lock_guard lock(record->mutex);
            if (flag->load()) flow::feed(record->stats, d, now);
        };
        run.status = [line = flow_status](std::string text) { line->set(std::move(text)); };
        flow::launch(std::move(std::get<std::vector<platform::UdpSocket>>(bound)), *allow, run);
    } else {
        error->set(std::nullopt);
        // Without a readable local network every IPv4 address counts as inside.
        record->stats = stats::Stats::for_lan(stats::Lan::from_cidr(o.local_net).value_or(stats::Lan{}));
        flag->store(true);
        stats = record;
        running = flag;
    }
    run_source_ = Source::Router;
    run_host_ = o.router_host;
    run_flows_ = o.router_flows;
    final_due_ = true;

    auto state = std::make_shared<router::Shared>();
    router = state;
    auto topo = std::make_shared<topology::Shared>();
    topology = topo;
    if (const auto v4 = address->ipv4()) {
        auto extra = o.switch_ips().value_or(std::vector<std::uint32_t>{});
        // The router's ARP table, copied from the poller's state under its lock.
        topology::ArpSource arp = [state] {
            std::lock_guard lock(state->mutex);
            return state->state.arp;
        };
        const std::uint16_t port = o.snmp_port;
        if (!spawn([v4 = *v4, extra = std::move(extra), port, arp, topo, flag] {
                try {
                    topology::run_with(v4, extra, port, arp, topo, flag, topology::live_options());
                } catch (...) {
                }
            })) {
            std::lock_guard lock(topo->mutex);
            topo->topology.status = thread_refused();
        }
    }
    if (!spawn([host, port = o.snmp_port, community, main = o.main_iface, state, flag] {
            try {
                router::run(host, port, community ? *community : snmp_community(host), main, state, flag);
            } catch (const std::exception& e) {
                std::lock_guard lock(state->mutex);
                state->state.status = e.what();
            }
        })) {
        std::lock_guard lock(state->mutex);
        state->state.status = thread_refused();
    }
}

// [SECTION] Daily hand-over

std::string daily_label(Source source, const Opts& opts)
{
    switch (source) {
    case Source::ThisMac:
        return ip_text::dotted(scan::local_ip() & 0xFFFFFF00u) + "/24";
    case Source::Mirror:
        return std::string(text::trim(opts.local_net));
    case Source::Router:
        return "Router " + router_identity(opts.router_host);
    }
    return {};
}

void Monitor::daily_tick(bool force)
{
    const auto now = clock();
    if (!force && last_daily && now - *last_daily < 60s) return;
    last_daily = now;
    if (force) final_due_ = false;
    std::unordered_map<Ip, daily::Pair, IpHash> totals;
    double epoch = 0.0;
    {
        std::lock_guard lock(stats->mutex);
        if (stats->stats.packets == 0) return;
        // The per-address counters never fall, also when flows are evicted.
        const auto& held = stats->stats.address_totals();
        totals.insert(held.begin(), held.end());
        epoch = stats->stats.first_ts;
    }
    const auto deltas = tracker.deltas(totals, epoch);
    std::string label;
    if (run_source_ == Source::Router) {
        // The poller's own label, which it sets first thing; resolving the
        // router's MAC (which may wait for an ARP answer) stays off the GUI
        // thread, here too unless the poller has not begun yet.
        {
            std::lock_guard lock(router->mutex);
            label = router->state.net_key;
        }
        if (label.empty()) label = "Router " + router_identity(run_host_);
    } else {
        label = daily_label(run_source_, opts);
    }
    daily::record(label, deltas, force);
}

void Monitor::tick()
{
    if (running->load())
        daily_tick(false);
    else if (final_due_)
        daily_tick(true);
}

void Monitor::finish()
{
    if (running->load() || final_due_) daily_tick(true);
}

// [SECTION] Access setup

namespace {

SetupText refused(platform::admin::ExeProblem problem)
{
    using P = platform::admin::ExeProblem;
    switch (problem) {
    case P::ThroughLoader:
        return {
            "Nicht eingerichtet: Das Programm wurde über einen Lader oder ein anderes Programm gestartet, "
            "das Recht ginge an dieses. Das Programm direkt starten und erneut versuchen.",
            "Not set up: the program was started through a loader or another program, which would get "
            "the right. Start the program directly and try again."};
    case P::Replaced:
        return {"Nicht eingerichtet: Die Programmdatei wurde seit dem Start ersetzt oder gelöscht. Das "
                "Programm neu starten und erneut versuchen.",
                "Not set up: the program file was replaced or deleted since the start. Start the program "
                "again and try again."};
    case P::LineBreak:
        return {"Nicht eingerichtet: Der Pfad der Programmdatei enthält einen Zeilenumbruch. Das Programm "
                "in einen Ordner ohne Zeilenumbruch im Namen legen und erneut versuchen.",
                "Not set up: the path of the program file holds a line break. Move the program to a folder "
                "without a line break in its name and try again."};
    case P::Unreadable:
    default:
        return {"Nicht eingerichtet: Programmdatei nicht gefunden.", "Not set up: own executable not found."};
    }
}

} // namespace

SetupText setup_failed(const std::string& why, const std::string& exe, bool undo)
{
    const std::string line = platform::admin::by_hand(exe, undo);
    return {"Abgebrochen oder fehlgeschlagen: " + why + "\nVon Hand im Terminal: " + line,
            "Cancelled or failed: " + why + "\nBy hand in a terminal: " + line};
}

SetupText setup_run(bool undo, const platform::admin::ExeFile& exe, bool as_root, const std::string& pkexec)
{
    // From here on the file is held open and the command names the open file,
    // so a file put at its path meanwhile (during the password dialog) gets
    // nothing. It must still be the file that was checked.
    const auto held = platform::admin::HeldFile::open(exe);
    if (!held) return refused(platform::admin::ExeProblem::Replaced);
    // Nothing to remove is no failure, and no password is asked for it.
    if (undo && !held->has_capability())
        return {"Nichts zu entfernen: Das Programm hat kein eigenes Mitschnitt-Recht.",
                "Nothing to remove: the program has no capture right of its own."};
    if (auto err =
            bpf::run_admin(bpf::admin_argv(bpf::setup_command(held->proc_path(), undo), as_root, pkexec)))
        return setup_failed(text::one_line(*err), exe.path, undo);
    // What the command did, seen on the file itself.
    const std::string line = platform::admin::by_hand(exe.path, undo);
    if (undo && held->has_capability())
        return {"Nicht entfernt: Die Programmdatei hat danach noch ein Recht.\nVon Hand im Terminal: " + line,
                "Not removed: the program file still holds a right afterwards.\nBy hand in a terminal: " +
                    line};
    if (!undo && !held->has_capture_capability())
        return {"Nicht eingerichtet: Die Programmdatei hat danach kein Mitschnitt-Recht.\nVon Hand im "
                "Terminal: " +
                    line,
                "Not set up: the program file has no capture right afterwards.\nBy hand in a terminal: " +
                    line};
    if (undo)
        return {"Zugriff entfernt. Das gilt ab dem nächsten Start des Programms.",
                "Access removed. This takes effect at the next start of the program."};
    return {"Zugriff eingerichtet. Das gilt ab dem nächsten Start des Programms.",
            "Access set up. This takes effect at the next start of the program."};
}

SetupText setup_own(bool undo, bool as_root, const std::string& pkexec)
{
    const auto own = platform::admin::own_executable();
    if (const auto* problem = std::get_if<platform::admin::ExeProblem>(&own)) return refused(*problem);
    return setup_run(undo, std::get<platform::admin::ExeFile>(own), as_root, pkexec);
}

void Monitor::run_setup(bool undo)
{
    if (setup_busy->exchange(true)) return;
    auto finish_with = [msg = setup_msg, busy = setup_busy, seen = setup_access,
                        done = setup_done](SetupText text) {
        msg->set(std::move(text));
        {
            std::lock_guard lock(seen->mutex);
            seen->value = bpf::have_access();
        }
        // Counted before busy clears: a frame that finds busy clear then
        // also finds the count changed and asks for the frame that shows it.
        done->fetch_add(1);
        busy->store(false);
    };
    auto job = setup_job;
    if (!job) {
        const bool root = platform::admin::is_root();
        job = [root](bool u) { return setup_own(u, root, platform::admin::PKEXEC); };
    }
    if (!spawn([undo, job = std::move(job), finish_with] {
            SetupText text;
            try {
                text = job(undo);
            } catch (const std::exception& e) {
                text = {e.what(), e.what()};
            }
            finish_with(std::move(text));
        })) {
        finish_with({"Konnte keinen Thread starten.", "Could not start a thread."});
    }
}

} // namespace traffic
