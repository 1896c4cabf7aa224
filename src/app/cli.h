// The command line: options, the five diagnostic modes, the report notation
// they print in, and the window description.
//
//   [SECTION] arguments
//   [SECTION] modes
//   [SECTION] notation
//   [SECTION] reports
//   [SECTION] window
#pragma once

#include "kit/window.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

using Args = std::vector<std::string>; // index 0 is the program path

// [SECTION] arguments

// The position of the first argument equal to `option` (never index 0).
std::optional<std::size_t> position(const Args& args, std::string_view option);

// The argument after the first one equal to `option`; none when the option is
// missing or last. The value is taken literally, even when it looks like an option.
std::optional<std::string> arg_after(const Args& args, std::string_view option);

// "WxH" split at the first lower-case "x"; both parts, untrimmed, must read as
// decimal floating-point numbers that are finite and at least 1.
std::optional<std::pair<float, float>> parse_size(std::string_view text);

// [SECTION] modes

enum class Mode { Lookup, Probe, Router, Topology, Capture };

struct ModeAt {
    Mode mode;
    std::size_t at; // position of the option
    bool operator==(const ModeAt&) const = default;
};

// The diagnostic mode that counts: tried as --lookup, --probe, --router,
// --topology, --capture, each at its first occurrence; --lookup and --probe
// only with a dotted-decimal IPv4 address after them.
std::optional<ModeAt> pick_mode(const Args& args);

struct RouterArgs {
    std::string address;
    std::uint16_t port = 161;
    std::uint32_t polls = 3;
    bool operator==(const RouterArgs&) const = default;
};
struct TopologyArgs {
    std::string address;
    std::vector<std::string> switches;
    bool operator==(const TopologyArgs&) const = default;
};
struct CaptureArgs {
    std::string iface;
    std::uint64_t seconds = 10;
    std::optional<std::string> local_net;
    bool operator==(const CaptureArgs&) const = default;
};

// The values of a mode at position k. `gateway` gives the default gateway's
// address (asked only when no address is given); `default_iface` the capture
// interface used when none is given.
RouterArgs router_args(const Args& args, std::size_t k,
                       const std::function<std::optional<std::string>()>& gateway);
TopologyArgs topology_args(const Args& args, std::size_t k,
                           const std::function<std::optional<std::string>()>& gateway);
CaptureArgs capture_args(const Args& args, std::size_t k, const std::function<std::string()>& default_iface);

// Runs the diagnostic mode that counts and gives the exit status (0), or none
// when no mode counts and the window should open. Reports go to `out`.
std::optional<int> run_mode(const Args& args, std::ostream& out);

// [SECTION] notation

namespace note {
// A text in double quotes, with a backslash before '"' and '\'.
std::string quoted(std::string_view text);
std::string some(std::string_view inner);
inline constexpr const char* NONE = "None";
// Some("text") or None.
std::string opt_text(const std::optional<std::string>& text);
// [a, b, c]
std::string list(const std::vector<std::string>& items);
// (a, b)
std::string pair(std::string_view first, std::string_view second);
std::string ok(std::string_view inner);
std::string err(std::string_view inner);
// Dotted decimal, unquoted.
std::string ip(std::uint32_t ip);
} // namespace note

// [SECTION] reports

// "MAC: …" and "Name: …" for one address; the name cleaned of control characters.
void lookup_report(std::uint32_t ip, std::ostream& out);

// TCP to 80, 443 and 9, the neighbour entry, the link-layer tables.
void probe_report(std::uint32_t ip, std::ostream& out);

// [SECTION] window

// The window description: --screenshot, --size (else 1100 x t by 700 x t with
// t the saved text size) and the whole argument list.
WindowDesc window_desc(const Args& args, float text_size);

// Starts the detached mDNS wake thread; failures are ignored.
void start_mdns_wake();

} // namespace cli
