// The network tools: the tab's state held by the application object, the job
// runner that does the work on background threads and streams text into one
// shared output, and the checks that keep typed values from ever becoming
// options of a program.
//
//   [SECTION] output      the shared text: run numbers, line index, size cap, version counter
//   [SECTION] view copy   the GUI thread's copy of the visible lines
//   [SECTION] lines       cutting a child's bytes into clean lines
//   [SECTION] checks      what a target, port, port list and interface may be
//   [SECTION] state       tools::Tools
//   [SECTION] the runner
//   [SECTION] the tools' actions (the forms' buttons)
//
// Threads: the GUI thread owns Tools and its form fields; each job runs on a
// detached thread that holds shared_ptrs to `output`, `running`, `child` and `jobs`,
// so it may outlive a stop (and the tab). A job writes only while its run
// number is the current one, so a stopped job's late lines never reach the
// next job's output.
#pragma once

#include "platform/tool_programs.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class StreamingChild;
}

namespace tools {

// [SECTION] output

// The output keeps at most this many bytes, counting its text and 4 bytes of
// line index per line: beyond it the oldest lines are dropped (a quarter of
// the cap at a time) and counted for a note at the top.
inline constexpr std::size_t OUTPUT_CAP = 8u << 20;
// A line longer than this many bytes is cut and ends in "…".
inline constexpr std::size_t LINE_CAP = 4096;

class Output {
public:
    // Starts a new run: the text becomes `header` (nothing dropped), and the
    // new run number is given. `running` is raised under the same lock, so a
    // finishing job of an earlier run cannot clear it afterwards.
    std::uint64_t start(std::string_view header, std::atomic<bool>* running = nullptr);
    // Appends whole lines when `run` is the current run; false otherwise.
    bool append(std::uint64_t run, std::string_view piece);
    // Clears `running` when `run` is still the current run.
    void finish(std::uint64_t run, std::atomic<bool>& running);
    // Empties the text; a running job goes on appending to the empty text.
    void clear();

    std::uint64_t run() const;
    std::uint64_t version() const;
    // The whole text, with the dropped-lines note (in the current language)
    // in front when lines were dropped (for the clipboard).
    std::string copy() const;
    // The text alone, for tests.
    std::string text() const;

private:
    friend struct OutputView;
    void index(std::string_view piece); // caller holds mutex_
    void drop_oldest();                 // caller holds mutex_
    std::string_view line(std::size_t i) const;

    mutable std::mutex mutex_;
    std::string text_;
    // The start of every line in text_, as the low 32 bits of its offset
    // since the epoch began (text_ never holds 4 GiB, so the difference to
    // front_ is exact). A last line without its line end has an entry too.
    std::deque<std::uint32_t> starts_;
    std::size_t widest_ = 0;     // characters of the widest line of the epoch
    std::size_t tail_chars_ = 0; // characters of the last line so far
    std::uint64_t run_ = 0;
    std::uint64_t version_ = 0; // every change
    std::uint64_t front_ = 0;   // bytes dropped from the front within the epoch
    std::uint64_t dropped_lines_ = 0;
};

// The note above the text after lines were dropped.
std::string dropped_note(std::uint64_t lines);

// [SECTION] view copy

// The output pane's copy of the lines it shows, GUI thread only. sync() takes
// the output's lock only to copy the few visible lines, and only when the
// output or the wanted range changed, so a flood of output costs the frame
// nothing beyond the lines on screen.
struct OutputView {
    std::uint64_t version = ~std::uint64_t{0};
    std::size_t lines = 0;  // lines of the whole output
    std::size_t widest = 0; // characters of its widest line
    std::uint64_t dropped_lines = 0;
    std::size_t first = 0;         // the line rows[0] is
    std::vector<std::string> rows; // lines first .. first + rows.size()

    // Copies `count` lines from `from`, or the last `count` lines without it.
    // True when anything was copied.
    bool sync(const Output& out, std::optional<std::size_t> from, std::size_t count);

private:
    std::optional<std::size_t> from_;
    std::size_t count_ = 0;
};

// [SECTION] lines

// Splits a child's byte stream into lines. A line ends at "\n" (a "\r" before
// it is dropped); bytes that are not UTF-8 become U+FFFD; control characters
// and bidirectional overrides are removed, tabs expanded to 8 columns; a line
// past LINE_CAP bytes is cut and ends in "…" (the rest up to its end is read
// and dropped, so an endless line costs no memory).
class LineSplitter {
public:
    // Calls `line` for each complete line.
    void feed(std::string_view bytes, const std::function<void(std::string)>& line);
    // The last line when it had no line end; call once at the end of the stream.
    void flush(const std::function<void(std::string)>& line);

private:
    std::string partial_;
    bool overlong_ = false;
};

// One line of text made safe to show (the cleaning of LineSplitter).
std::string clean_line(std::string_view bytes);

// The output's header line of a command as it runs ("$ …"): a command with
// rights names the system's program by its full path (also when that file is
// refused), after "pkexec" unless `as_root`.
std::string header_of(const platform::tools::Command& c, bool as_root);

// [SECTION] checks

// Each gives none when the value may be used, else why not (current language).
// A target: an IPv4 or IPv6 address, with `cidr` also a network such as
// 10.0.0.0/24 (prefix at most 32, 128 for IPv6), or a host name of letters,
// digits, dots, hyphens and "_" that does not start with "-" or "." (at most
// 253 characters; a longer one is told so). Empty: "Enter a target first."
std::optional<std::string> check_target(std::string_view target, bool cidr);
// A DNS server: an address or a host name, as above.
std::optional<std::string> check_server(std::string_view server);
// One port: decimal 1–65535.
std::optional<std::string> check_port(std::string_view port);
// A port list for nmap: ports or ranges a-b (1–65535, a ≤ b) separated by commas.
std::optional<std::string> check_port_list(std::string_view list);
// A port list for the built-in scan, read leniently (bad entries skipped):
// refused only when nothing in it reads as a port.
std::optional<std::string> check_builtin_ports(std::string_view list);
// An interface: one that exists, or [A-Za-z0-9._-]{1,15} not starting with "-".
std::optional<std::string> check_iface(std::string_view name);

// The send text of the test connection: the typed "\r\n" becomes CR LF, then
// a remaining "\n" becomes LF; other backslashes stay as typed.
std::string unescape_send(std::string_view typed);

// [SECTION] state

// The running external process of a job, kept so Stop can kill it.
struct ChildSlot {
    std::mutex mutex;
    platform::StreamingChild* child = nullptr; // owned by its job's thread; guarded by mutex
};

// A line rewriter: one line of standard output in, the line to show out.
using Rewriter = std::function<std::string(const std::string&)>;

// The netstat rewriter that puts real MACs where the system shows the
// placeholder 02:00:00:00:00:00 (Linux never hides them, so its lines pass
// unchanged unless the interface table says otherwise).
Rewriter real_macs();
// The same with the interface table given: (name, MAC in lower case) pairs.
Rewriter real_macs(std::vector<std::pair<std::string, std::string>> pairs);

// Whether the tab offers the program `name`. As the user: when
// "/usr/bin/which NAME" exits with status 0. As root, where every program
// runs by the rule of programs with rights (platform::tools::Command), by
// that rule's own look-up: when the system's folders hold a file of the name,
// also a refused one, whose run then names the file and why (as for
// Wireshark); a file only elsewhere in PATH, which the run never takes, is
// not offered.
bool has(const std::string& name, bool as_root);
// The same for this process (platform::tools::is_root()).
bool has(const std::string& name);
// Whether nmap is installed: asked once, on first use.
bool has_nmap();

// The record types of the DNS lookup, in the form's order.
inline constexpr const char* DNS_TYPES[] = {"A", "AAAA", "MX", "NS", "TXT", "CNAME", "SOA", "ANY"};
inline constexpr std::size_t TOOL_COUNT = 7;

class Tools {
public:
    Tools() = default;
    // A job still running when the tab goes (the window closes) is stopped,
    // so no capture or listening nc outlives the program.
    ~Tools();
    Tools(const Tools&) = delete;
    Tools& operator=(const Tools&) = delete;

    // Shared with the job threads (see the file's head).
    std::shared_ptr<Output> output = std::make_shared<Output>();
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ChildSlot> child = std::make_shared<ChildSlot>();
    // Job threads not yet ended: counted up before a thread starts and down
    // after its last append, so it outlasts `running` after a Stop.
    std::shared_ptr<std::atomic<int>> jobs = std::make_shared<std::atomic<int>>(0);

    // The forms' texts and choices, GUI thread only.
    std::string target;
    std::string ports;
    std::string dns_server;
    std::string iface;
    std::string filter;
    std::string nc_port;
    std::string nc_send;
    std::size_t scan_mode = 0; // 0 built-in, 1 nmap -F, 2 nmap -sV, 3 nmap -O
    std::size_t conn_mode = 0; // 0 connections, 1 listening, 2 routes, 3 interfaces
    std::size_t dns_type = 0;  // index into DNS_TYPES
    std::uint32_t packets = 0; // 0: the tab's defaults are not set yet
    bool save_pcap = false;
    bool listen = false;
    std::uint8_t tool = 0; // 0..6, as the tool list

    // The output pane's copy (GUI thread).
    OutputView view;
    bool follow = true; // the pane stays at the bottom while lines arrive

    // Fills the first-visit defaults (when packets is 0).
    void fill_defaults(const std::string& default_iface);

    // [SECTION] the runner
    // An external program (a bare name found through PATH, or a path; as
    // root only a system program, as platform::tools::Command says) as a
    // job: its standard output (through `rewrite`) and standard error stream
    // into the output line by line. Does nothing while a job runs.
    void run_input(const std::string& program, const std::vector<std::string>& args,
                   std::optional<std::string> input = std::nullopt, Rewriter rewrite = nullptr);
    // A program with administrator rights: pkexec and its absolute path with
    // the argument vector (no shell), or directly when we are root.
    void run_admin(const std::string& program, const std::vector<std::string>& args);
    // Commands one after another as one job (each with its "$ …" line); after
    // the last one ended normally, `after` may append lines of its own.
    void run_commands(std::vector<platform::tools::Command> commands,
                      std::function<void(const std::function<void(const std::string&)>&)> after = nullptr);
    // The built-in TCP port scan of `target` over `ports`.
    void port_scan_builtin();
    // The test connection: connect, send, show the reply.
    void ncat(const std::string& host, const std::string& port, const std::string& send);
    // Stop: clears `running` and kills the kept child.
    void stop();

    // [SECTION] the tools' actions (the forms' buttons)
    // Why the chosen tool's main action cannot run now (an empty or refused
    // value), or none.
    std::optional<std::string> blocked() const;
    // Runs the chosen tool's main action: a refused value writes the reason
    // into the output instead of starting anything.
    void act();
    // Starts Wireshark on its own, detached.
    void open_wireshark();

    // Draws the tab (tools_ui.cpp). GUI thread.
    void ui();

private:
    void refuse(const std::string& why);
    // Starts a job thread; the starter has already begun run `run`.
    void launch(std::uint64_t run, std::function<void(std::uint64_t)> body);
};

} // namespace tools
