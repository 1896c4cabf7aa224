// The tool runner: jobs on detached threads that stream text into the shared
// output, Stop, and the seven tools' actions.
//
//   [SECTION] texts       the runner's texts in both languages
//   [SECTION] jobs        starting a job, external programs, Stop
//   [SECTION] scan        the built-in TCP port scan
//   [SECTION] connect     the test connection
//   [SECTION] actions     what each tool's button runs, after its checks
//
// Call flow of an external program:
//   run_commands()  GUI thread: Output::start (raises `running`), launch()
//   | job thread    per command: "$ …" line, StreamingChild::start, slot it
//   |   pump()      200 ms slices; whole lines appended while the run is current
//   |   stopped?    kill, close our pipe ends, take it out of the slot, reap
//   |   after()     only when every command ended by itself
//   end marker, Output::finish (clears `running` only for the current run)
#include "tools/tools.h"

#include "base/i18n.h"
#include "base/save_folder.h"
#include "base/text.h"
#include "platform/child.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/tool_net.h"
#include "scanner/port_service.h"
#include "scanner/scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

namespace tools {

namespace {

using platform::tools::Command;

// [SECTION] texts

std::string done_marker()
{
    return i18n::tr("\n— fertig —\n", "\n— done —\n");
}

std::string error_line(const std::string& why)
{
    return std::string(i18n::tr("Fehler:", "Error:")) + " " + why + "\n";
}

std::string command_line(const std::string& program, const std::vector<std::string>& args)
{
    std::string s = "$ " + program;
    s += " ";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) s += " ";
        s += args[i];
    }
    return clean_line(s) + "\n";
}

// Text from a program or the network cut into clean lines, each ending in
// "\n" (a last line without its end too).
std::string clean_lines(std::string_view bytes)
{
    std::string text;
    LineSplitter split;
    auto add = [&](std::string line) {
        text += line;
        text += '\n';
    };
    split.feed(bytes, add);
    split.flush(add);
    return text;
}

// Why a program was not run with rights, naming its file.
std::string refusal_line(const platform::tools::AdminProgram& p)
{
    using platform::tools::Refusal;
    const char* why = "";
    switch (p.why) {
    case Refusal::NotOwnedByRoot:
        why = i18n::tr("gehört nicht root.", "is not owned by root.");
        break;
    case Refusal::WritableByGroup:
        why = i18n::tr("ist für seine Gruppe beschreibbar.", "is writable by its group.");
        break;
    case Refusal::WritableByAll:
        why = i18n::tr("ist für alle Benutzer beschreibbar.", "is writable by all users.");
        break;
    case Refusal::OutsideSystemFolders:
        why = i18n::tr("liegt in keinem Systemordner.", "is not in a system folder.");
        break;
    }
    return error_line(std::string(i18n::tr("Nicht mit Administratorrechten ausgeführt:",
                                           "Not run with administrator rights:")) +
                      " " + clean_line(p.path) + " " + why);
}

// Why the program of `name` did not run: refused (its file and why), or
// missing, as the system says it for a program that is not there.
std::string blocked_line(const std::string& name, const platform::tools::Blocked& blocked)
{
    if (blocked.program.status == platform::tools::AdminProgram::Status::Refused)
        return refusal_line(blocked.program);
    return error_line(name == blocked.name ? std::strerror(ENOENT)
                                           : blocked.name + ": " + std::strerror(ENOENT));
}

// Whether the job of `run` should go on: not stopped, and still the current run.
bool live(const Output& out, const std::atomic<bool>& running, std::uint64_t run)
{
    return running.load() && out.run() == run;
}

} // namespace

std::string header_of(const Command& c, bool as_root)
{
    if (!c.admin) return command_line(c.name, c.args);
    // The program that runs with rights by its full path: the system's, not
    // one of the same name earlier in PATH; a refused one too, so the header
    // names the file the error line speaks of.
    const auto found = platform::tools::find_admin_program(c.name);
    std::vector<std::string> args{found.path.empty() ? c.name : found.path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (as_root) {
        const std::string program = args.front();
        args.erase(args.begin());
        return command_line(program, args);
    }
    return command_line("pkexec", args);
}

namespace {

// [SECTION] jobs

// Runs one command to its end or until the job is stopped. Its exit code
// (-1 for a signal) when it started and ended by itself.
std::optional<int> run_one(const Command& c, const std::optional<std::string>& input, const Rewriter& rewrite,
                           Output& out, std::atomic<bool>& running, ChildSlot& slot, std::uint64_t run)
{
    platform::tools::Blocked blocked;
    const auto argv = platform::tools::argv_of(c, &blocked);
    if (!argv) {
        out.append(run, blocked_line(c.name, blocked));
        return std::nullopt;
    }
    std::string err;
    platform::StreamingChild child = platform::StreamingChild::start(*argv, input, err);
    if (!child.started()) {
        out.append(run, error_line(err));
        return std::nullopt;
    }
    {
        std::lock_guard lock(slot.mutex);
        slot.child = &child;
    }
    LineSplitter out_lines, err_lines;
    std::string batch;
    auto add_out = [&](std::string line) {
        if (rewrite) line = rewrite(line);
        batch += line;
        batch += '\n';
    };
    auto add_err = [&](std::string line) {
        batch += line;
        batch += '\n';
    };
    bool stopped = false;
    for (;;) {
        if (!live(out, running, run)) {
            stopped = true;
            break;
        }
        const bool open = child.pump(std::chrono::milliseconds(200),
                                     [&](platform::StreamingChild::Stream s, std::string_view bytes) {
                                         if (s == platform::StreamingChild::Stream::Out)
                                             out_lines.feed(bytes, add_out);
                                         else
                                             err_lines.feed(bytes, add_err);
                                     });
        // Whole lines only, as many as one read gave, in one append.
        if (!batch.empty() && !out.append(run, batch)) {
            stopped = true;
            break;
        }
        batch.clear();
        if (!open) break;
    }
    if (stopped) {
        child.kill();
        // A child that runs with other rights and refused the kill ends at
        // its next write into the closed pipes.
        child.close_output();
    } else {
        out_lines.flush(add_out);
        err_lines.flush(add_err);
        if (!batch.empty()) out.append(run, batch);
    }
    {
        std::lock_guard lock(slot.mutex);
        if (slot.child == &child) slot.child = nullptr;
    }
    child.reap();
    if (stopped) return std::nullopt;
    return child.exit_code();
}

// A check before the commands, never through pkexec: as the user, or as
// root when the program itself runs as root (so its program is held to the
// rule of programs with rights, like the command's). True when it passed,
// or could not be made at all (the command itself then reports what is
// wrong: a program missing or refused, which the check never runs either).
// A failure shows the check's own words and why nothing ran. Only the
// capture has one: its filter, compiled before the password prompt.
bool run_check(const Command& c, Output& out, std::uint64_t run)
{
    const auto argv = platform::tools::argv_of(c);
    if (!argv) return true;
    platform::RunOptions o;
    o.deadline = std::chrono::seconds(10);
    o.capture_stderr = true;
    const auto r = platform::run(*argv, o);
    if (!r.started || r.timed_out || r.exit_code == 0) return true;
    out.append(run, clean_lines(r.output) +
                        error_line(i18n::tr("Filter nicht verstanden – der Mitschnitt wurde nicht "
                                            "gestartet (kein Passwort abgefragt).",
                                            "Filter not understood – the capture was not started (no "
                                            "password asked).")));
    return false;
}

} // namespace

void Tools::launch(std::uint64_t run, std::function<void(std::uint64_t)> body)
{
    auto out = output;
    auto flag = running;
    auto live_jobs = jobs;
    live_jobs->fetch_add(1);
    try {
        std::thread([out, flag, live_jobs, run, body = std::move(body)] {
            try {
                body(run);
            } catch (const std::exception& e) {
                out->append(run, error_line(e.what()));
            } catch (...) {
                out->append(run, error_line("?"));
            }
            out->finish(run, *flag);
            live_jobs->fetch_sub(1);
        }).detach();
    } catch (const std::exception& e) {
        out->append(run, error_line(e.what()));
        out->finish(run, *flag);
        live_jobs->fetch_sub(1);
    }
}

void Tools::run_commands(std::vector<Command> commands,
                         std::function<void(const std::function<void(const std::string&)>&)> after)
{
    if (running->load() || commands.empty()) return;
    // The header is the first command that is no check: what the user asked for.
    const auto shown =
        std::find_if(commands.begin(), commands.end(), [](const Command& c) { return !c.check; });
    if (shown == commands.end()) return;
    const std::uint64_t run = output->start(header_of(*shown, platform::tools::is_root()), running.get());
    launch(run, [out = output, flag = running, slot = child, commands = std::move(commands),
                 after = std::move(after)](std::uint64_t r) {
        std::optional<int> status;
        bool first = true;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            if (commands[i].check) {
                if (!run_check(commands[i], *out, r)) return;
                continue;
            }
            if (!first && !out->append(r, "\n" + header_of(commands[i], platform::tools::is_root()))) return;
            first = false;
            status = run_one(commands[i], std::nullopt, nullptr, *out, *flag, *slot, r);
            if (!status) {
                // A command that could not start ends the job without the
                // end marker; a stopped one gets it.
                if (live(*out, *flag, r)) return;
                break;
            }
        }
        // The steps after the commands only follow a success (no "Saved:"
        // after a capture that failed).
        if (after && status == 0 && live(*out, *flag, r))
            after([&](const std::string& line) { out->append(r, line + "\n"); });
        out->append(r, done_marker());
    });
}

void Tools::run_input(const std::string& program, const std::vector<std::string>& args,
                      std::optional<std::string> input, Rewriter rewrite)
{
    if (running->load()) return;
    Command c{program, args, false};
    const std::uint64_t run = output->start(command_line(program, args), running.get());
    launch(run, [out = output, flag = running, slot = child, c = std::move(c), input = std::move(input),
                 rewrite = std::move(rewrite)](std::uint64_t r) {
        if (!run_one(c, input, rewrite, *out, *flag, *slot, r) && live(*out, *flag, r)) return;
        out->append(r, done_marker());
    });
}

void Tools::run_admin(const std::string& program, const std::vector<std::string>& args)
{
    run_commands({Command{program, args, true}});
}

Tools::~Tools()
{
    if (running->load()) stop();
}

void Tools::stop()
{
    running->store(false);
    std::lock_guard lock(child->mutex);
    if (child->child) child->child->kill(); // a refusal is ignored: the job closes its pipes
}

void Tools::refuse(const std::string& why)
{
    output->start(error_line(why));
}

// [SECTION] scan

void Tools::port_scan_builtin()
{
    if (running->load()) return;
    const std::string host(text::trim(target));
    std::vector<std::uint16_t> list = scan::parse_ports(ports);
    // A list that reads as nothing was not understood: no scan of 0 ports.
    if (list.empty()) {
        refuse(*check_builtin_ports(ports));
        return;
    }
    const std::string header = std::string(i18n::tr("Port-Scan von", "Port scan of")) + " " +
                               clean_line(host) + " (" + std::to_string(list.size()) + " Ports)…\n";
    const std::uint64_t run = output->start(header, running.get());
    launch(run, [out = output, flag = running, host, list = std::move(list)](std::uint64_t r) {
        const auto ep = platform::tools::resolve_first(host);
        if (!ep) {
            out->append(r, i18n::tr("Host nicht gefunden.\n", "Host not found.\n"));
            return;
        }
        std::size_t found = 0;
        for (std::size_t at = 0; at < list.size(); at += 64) {
            if (!live(*out, *flag, r)) break;
            const std::size_t n = std::min<std::size_t>(64, list.size() - at);
            const std::span<const std::uint16_t> chunk(list.data() + at, n);
            const std::vector<bool> open =
                platform::tools::probe_ports(*ep, chunk, std::chrono::milliseconds(800));
            std::string lines;
            for (std::size_t i = 0; i < n; ++i) {
                if (!open[i]) continue;
                ++found;
                char buf[96];
                std::snprintf(buf, sizeof buf, "  Port %5u  %s   %s\n", static_cast<unsigned>(chunk[i]),
                              i18n::tr("OFFEN", "OPEN "), port_service(chunk[i]));
                lines += buf;
            }
            if (!lines.empty()) out->append(r, lines);
        }
        out->append(r, "\n" + std::to_string(found) + " " +
                           i18n::tr("offene Ports gefunden.", "open ports found.") + done_marker());
    });
}

// [SECTION] connect

void Tools::ncat(const std::string& host, const std::string& port, const std::string& send)
{
    if (running->load()) return;
    const std::string header = std::string(i18n::tr("Verbinde mit", "Connecting to")) + " " +
                               clean_line(host) + ":" + clean_line(port) + "…\n";
    const std::uint64_t run = output->start(header, running.get());
    launch(run, [out = output, flag = running, host, port, send](std::uint64_t r) {
        const auto x =
            platform::tools::exchange(host, port, send, std::chrono::seconds(5), std::chrono::seconds(4),
                                      1'000'000, [&] { return !live(*out, *flag, r); });
        if (!x.connected) {
            if (!x.stopped) out->append(r, error_line(x.error));
            return;
        }
        // The reply comes from the network: cut into clean lines like a
        // program's output.
        out->append(r, std::string(i18n::tr("Verbunden.\n--- Antwort ---\n", "Connected.\n--- Reply ---\n")) +
                           clean_lines(x.reply) + done_marker());
    });
}

// [SECTION] actions

std::optional<std::string> Tools::blocked() const
{
    const std::string t(text::trim(target));
    switch (tool) {
    case 0:
        if (scan_mode == 0) {
            if (auto why = check_target(t, false)) return why;
            return check_builtin_ports(ports);
        }
        if (auto why = check_target(t, true)) return why;
        if (scan_mode == 2) return check_port_list(ports);
        return std::nullopt;
    case 2:
        return check_target(t, false);
    case 3: {
        if (auto why = check_target(t, false)) return why;
        const std::string server(text::trim(dns_server));
        if (!server.empty()) return check_server(server);
        return std::nullopt;
    }
    case 4:
        if (auto why = check_iface(text::trim(iface))) return why;
        if (packets < 1 || packets > 100000)
            return std::string(i18n::tr("Paketzahl: 1 bis 100000.", "Packet count: 1 to 100000."));
        return std::nullopt;
    case 5:
        if (auto why = check_port(text::trim(nc_port))) return why;
        if (!listen) return check_target(t, false);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

void Tools::act()
{
    if (running->load()) return;
    if (const auto why = blocked()) {
        refuse(*why);
        return;
    }
    namespace pt = platform::tools;
    const std::string t(text::trim(target));
    switch (tool) {
    case 0:
        if (scan_mode == 0)
            port_scan_builtin();
        else if (scan_mode == 1)
            run_commands({pt::nmap_fast(t)});
        else if (scan_mode == 2)
            run_commands({pt::nmap_services(ports, t)});
        else
            run_commands({pt::nmap_os(t)});
        break;
    case 1:
        if (conn_mode == 3) {
            // The interface statistics pass through the MAC rewriter.
            const Command c = pt::connections(3);
            run_input(c.name, c.args, std::nullopt, real_macs());
        } else {
            run_commands({pt::connections(conn_mode)});
        }
        break;
    case 2:
        run_commands({pt::traceroute(t)});
        break;
    case 3:
        run_commands({pt::nslookup(DNS_TYPES[std::min<std::size_t>(dns_type, std::size(DNS_TYPES) - 1)], t,
                                   std::string(text::trim(dns_server)))});
        break;
    case 4: {
        const std::string name(text::trim(iface));
        const std::string user = pt::user_name();
        // A typo in the filter is found before any password prompt.
        std::vector<Command> capture;
        if (auto check = pt::tcpdump_check(name, filter)) capture.push_back(std::move(*check));
        if (!save_pcap) {
            capture.push_back(pt::tcpdump_lines(user, name, packets, filter));
            run_commands(std::move(capture));
            break;
        }
        const auto desktop = platform::desktop_dir();
        if (!desktop) {
            refuse(i18n::tr("Kein Schreibtisch-Ordner (HOME ist nicht gesetzt).",
                            "No desktop folder (HOME is not set)."));
            break;
        }
        // The scanner's CSV export's rule: the desktop, else the home folder.
        // tcpdump would fail on a missing folder with a text of its own, so
        // a missing one is refused here, naming it.
        const save_folder::Place place = save_folder::choose(desktop, platform::home_dir());
        if (std::error_code ec; !std::filesystem::is_directory(place.dir, ec)) {
            refuse(std::string(
                       i18n::tr("Kein Ordner für die Mitschnitt-Datei:", "No folder for the capture file:")) +
                   " " + clean_line(place.dir.string()) + " " +
                   i18n::tr("gibt es nicht.", "does not exist."));
            break;
        }
        const std::string path = (place.dir / i18n::tr("mitschnitt.pcap", "capture.pcap")).string();
        // Only tcpdump goes through pkexec; it writes the file as the
        // account the program runs as (-Z before opening it), so no chmod
        // is needed. Wireshark starts as that account too, detached.
        capture.push_back(pt::tcpdump_file(user, name, packets, path, filter));
        run_commands(std::move(capture), [path, note = save_folder::note(place, i18n::english())](
                                             const std::function<void(const std::string&)>& say) {
            say(std::string(i18n::tr("Gespeichert:", "Saved:")) + " " + clean_line(path) + clean_line(note));
            pt::Blocked blocked;
            const auto argv = pt::has_wireshark() ? pt::wireshark_argv(path, &blocked) : std::nullopt;
            if (!argv && blocked.program.status == pt::AdminProgram::Status::Refused) {
                std::string line = refusal_line(blocked.program);
                line.pop_back(); // say() ends the line
                say(line);
            } else if (!argv || platform::spawn_detached(*argv).has_value()) {
                say(i18n::tr("Wireshark nicht installiert", "Wireshark not installed"));
            }
        });
        break;
    }
    case 5:
        if (listen)
            run_commands({pt::nc_listen(std::string(text::trim(nc_port)))});
        else
            ncat(t, std::string(text::trim(nc_port)), unescape_send(nc_send));
        break;
    case 6:
        run_commands(pt::firewall());
        break;
    default:
        break;
    }
}

void Tools::open_wireshark()
{
    if (running->load()) return;
    const std::uint64_t run = output->start(command_line("wireshark", {}), running.get());
    launch(run, [out = output](std::uint64_t r) {
        if (!platform::tools::has_wireshark()) {
            out->append(r, i18n::tr("Wireshark nicht installiert\n", "Wireshark not installed\n"));
            return;
        }
        platform::tools::Blocked blocked;
        const auto argv = platform::tools::wireshark_argv(std::nullopt, &blocked);
        if (!argv) {
            out->append(r, blocked_line("wireshark", blocked));
            return;
        }
        if (const auto err = platform::spawn_detached(*argv)) {
            out->append(r, error_line(*err));
            return;
        }
        out->append(r, done_marker());
    });
}

} // namespace tools
