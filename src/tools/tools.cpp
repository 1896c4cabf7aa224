// The network tools' shared output, its view copy, the line splitter, the
// value checks and the small helpers (has, has_nmap, real_macs).
//
//   [SECTION] output
//   [SECTION] view copy
//   [SECTION] lines
//   [SECTION] checks
//   [SECTION] helpers
#include "tools/tools.h"

#include "base/i18n.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/process.h"
#include "platform/tool_net.h"
#include "scanner/lladdr.h"
#include "scanner/scan.h"

#include <algorithm>
#include <cstring>

namespace tools {

// [SECTION] output

namespace {

std::size_t chars_of(std::string_view s)
{
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

} // namespace

std::uint64_t Output::start(std::string_view header, std::atomic<bool>* running)
{
    std::lock_guard lock(mutex_);
    ++run_;
    ++version_;
    text_.clear();
    starts_.clear();
    widest_ = tail_chars_ = 0;
    front_ = 0;
    dropped_lines_ = 0;
    index(header);
    text_.assign(header);
    if (running) running->store(true);
    return run_;
}

bool Output::append(std::uint64_t run, std::string_view piece)
{
    std::lock_guard lock(mutex_);
    if (run != run_) return false;
    index(piece);
    text_.append(piece);
    ++version_;
    while (text_.size() + 4 * starts_.size() > OUTPUT_CAP && !starts_.empty()) drop_oldest();
    return true;
}

// Adds the line starts and widths of `piece`, about to be appended.
void Output::index(std::string_view piece)
{
    const std::uint64_t at = front_ + text_.size();
    bool open = !text_.empty() && text_.back() != '\n'; // the last line goes on
    std::size_t i = 0;
    while (i < piece.size()) {
        if (!open) {
            starts_.push_back(static_cast<std::uint32_t>(at + i));
            tail_chars_ = 0;
            open = true;
        }
        const std::size_t nl = piece.find('\n', i);
        tail_chars_ +=
            chars_of(piece.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i));
        widest_ = std::max(widest_, tail_chars_);
        if (nl == std::string_view::npos) break;
        open = false;
        i = nl + 1;
    }
}

void Output::drop_oldest()
{
    // Down to three quarters of the cap, at a line start, so drops are rare
    // and each costs one move of the rest.
    const auto base = static_cast<std::uint32_t>(front_);
    const std::size_t want = text_.size() + 4 * starts_.size() - OUTPUT_CAP / 4 * 3;
    std::size_t dropped = 0, cut = 0;
    while (dropped < starts_.size() && cut + 4 * dropped < want) {
        ++dropped;
        cut = dropped < starts_.size() ? static_cast<std::uint32_t>(starts_[dropped] - base) : text_.size();
    }
    starts_.erase(starts_.begin(), starts_.begin() + static_cast<std::ptrdiff_t>(dropped));
    dropped_lines_ += dropped;
    text_.erase(0, cut);
    front_ += cut;
}

void Output::finish(std::uint64_t run, std::atomic<bool>& running)
{
    std::lock_guard lock(mutex_);
    if (run == run_) running.store(false);
}

void Output::clear()
{
    std::lock_guard lock(mutex_);
    text_.clear();
    starts_.clear();
    widest_ = tail_chars_ = 0;
    ++version_;
    front_ = 0;
    dropped_lines_ = 0;
}

std::uint64_t Output::run() const
{
    std::lock_guard lock(mutex_);
    return run_;
}

std::uint64_t Output::version() const
{
    std::lock_guard lock(mutex_);
    return version_;
}

std::string Output::copy() const
{
    std::lock_guard lock(mutex_);
    if (dropped_lines_ == 0) return text_;
    return dropped_note(dropped_lines_) + "\n" + text_;
}

std::string Output::text() const
{
    std::lock_guard lock(mutex_);
    return text_;
}

// Line i without its line end; caller holds mutex_.
std::string_view Output::line(std::size_t i) const
{
    const auto base = static_cast<std::uint32_t>(front_);
    const std::size_t b = static_cast<std::uint32_t>(starts_[i] - base);
    std::size_t e = i + 1 < starts_.size() ? static_cast<std::uint32_t>(starts_[i + 1] - base) : text_.size();
    if (e > b && text_[e - 1] == '\n') --e;
    return std::string_view(text_).substr(b, e - b);
}

std::string dropped_note(std::uint64_t lines)
{
    return i18n::tr("[… ", "[… ") + std::to_string(lines) +
           i18n::tr(" ältere Zeilen verworfen …]", " earlier lines dropped …]");
}

// [SECTION] view copy

bool OutputView::sync(const Output& out, std::optional<std::size_t> from, std::size_t count)
{
    std::lock_guard lock(out.mutex_);
    if (version == out.version_ && from == from_ && count == count_) return false;
    version = out.version_;
    from_ = from;
    count_ = count;
    lines = out.starts_.size();
    widest = out.widest_;
    dropped_lines = out.dropped_lines_;
    first = from ? std::min(*from, lines) : lines - std::min(lines, count);
    const std::size_t end = std::min(lines, first + count);
    rows.resize(end - first);
    for (std::size_t i = first; i < end; ++i) rows[i - first].assign(out.line(i));
    return true;
}

// [SECTION] lines

namespace {

// Control characters (C0 but tab, DEL, C1) and bidirectional marks,
// embeddings, overrides and isolates.
bool unsafe_char(char32_t c)
{
    if ((c < 0x20 && c != '\t') || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool plain_ascii(std::string_view s)
{
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) return false;
    }
    return true;
}

} // namespace

std::string clean_line(std::string_view bytes)
{
    // The common case (printable ASCII that fits) is copied as it is.
    if (bytes.size() <= LINE_CAP && plain_ascii(bytes)) return std::string(bytes);
    const std::string valid = utf8::repair(bytes.substr(0, LINE_CAP + 4));
    std::string out;
    out.reserve(std::min(valid.size(), LINE_CAP) + 8);
    std::size_t column = 0;
    bool cut = bytes.size() > LINE_CAP;
    for (std::size_t i = 0; i < valid.size();) {
        std::size_t len = 1;
        const char32_t c = utf8::decode(valid, i, len);
        if (c == '\t') {
            const std::size_t spaces = 8 - column % 8;
            if (out.size() + spaces > LINE_CAP) {
                cut = true;
                break;
            }
            out.append(spaces, ' ');
            column += spaces;
        } else if (!unsafe_char(c)) {
            if (out.size() + len > LINE_CAP) {
                cut = true;
                break;
            }
            out.append(valid, i, len);
            ++column;
        }
        i += len;
    }
    if (cut) out += "…";
    return out;
}

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string)>& line)
{
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, nl);
        if (!overlong_) {
            const std::size_t room = LINE_CAP + 8 - std::min(partial_.size(), LINE_CAP + 8);
            partial_.append(piece.substr(0, room));
            if (piece.size() > room) overlong_ = true;
        }
        if (nl == std::string_view::npos) return;
        std::string_view whole = partial_;
        if (!overlong_ && !whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
        std::string out = clean_line(whole);
        if (overlong_ && !out.ends_with("…")) out += "…";
        line(std::move(out));
        partial_.clear();
        overlong_ = false;
        bytes.remove_prefix(nl + 1);
    }
}

void LineSplitter::flush(const std::function<void(std::string)>& line)
{
    if (partial_.empty() && !overlong_) return;
    std::string_view whole = partial_;
    if (!overlong_ && !whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
    std::string out = clean_line(whole);
    if (overlong_ && !out.ends_with("…")) out += "…";
    line(std::move(out));
    partial_.clear();
    overlong_ = false;
}

// [SECTION] checks

namespace {

// DNS names hold "_" too (_dmarc.example.com, _sip._tcp.example.com).
bool name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// The longest host name written as text.
constexpr std::size_t MAX_HOST_NAME = 253;

bool host_name(std::string_view s)
{
    if (s.empty() || s.size() > MAX_HOST_NAME || s.front() == '-' || s.front() == '.') return false;
    return std::all_of(s.begin(), s.end(), name_char);
}

bool digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "a/n" with a an address of the family and n a prefix length within its
// bits, read without overflow: 4294967328 is no 32.
bool network(std::string_view s)
{
    const std::size_t slash = s.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string addr(s.substr(0, slash));
    const std::string_view prefix = s.substr(slash + 1);
    if (!digits(prefix) || prefix.size() > 3) return false;
    const auto bits = text::parse_unsigned(prefix, 128);
    if (!bits) return false;
    if (platform::tools::is_ipv4_literal(addr)) return *bits <= 32;
    if (platform::tools::is_ipv6_literal(addr)) return *bits <= 128;
    return false;
}

bool address(std::string_view s)
{
    const std::string a(s);
    return platform::tools::is_ipv4_literal(a) || platform::tools::is_ipv6_literal(a);
}

// 1–65535 written as decimal digits.
std::optional<unsigned> port_value(std::string_view s)
{
    // Digits only: a "+" would reach the program as it was typed.
    if (!digits(s) || s.size() > 5) return std::nullopt;
    auto v = text::port_number(s);
    if (!v || *v == 0) return std::nullopt;
    return *v;
}

// A name past the limit is told so, whatever else it holds.
std::optional<std::string> too_long(std::string_view name, bool server)
{
    if (name.size() <= MAX_HOST_NAME) return std::nullopt;
    if (server)
        return std::string(i18n::tr("DNS-Server abgelehnt: ein Hostname hat höchstens 253 Zeichen.",
                                    "DNS server refused: a host name has at most 253 characters."));
    return std::string(i18n::tr("Ziel abgelehnt: ein Hostname hat höchstens 253 Zeichen.",
                                "Target refused: a host name has at most 253 characters."));
}

} // namespace

std::optional<std::string> check_target(std::string_view target, bool cidr)
{
    if (target.empty()) return std::string(i18n::tr("Zuerst ein Ziel eingeben.", "Enter a target first."));
    if (address(target) || host_name(target) || (cidr && network(target))) return std::nullopt;
    if (auto why = too_long(target, false)) return why;
    if (cidr)
        return std::string(i18n::tr(
            "Ziel abgelehnt: eine IP-Adresse, ein Netz (z.B. 192.168.1.0/24) oder einen Hostnamen aus "
            "Buchstaben, Ziffern, Punkten, Bindestrichen und „_“ angeben, der nicht mit „-“ beginnt.",
            "Target refused: give an IP address, a network (e.g. 192.168.1.0/24) or a host name of letters, "
            "digits, dots, hyphens and \"_\" that does not start with \"-\"."));
    return std::string(
        i18n::tr("Ziel abgelehnt: eine IP-Adresse oder einen Hostnamen aus Buchstaben, Ziffern, Punkten, "
                 "Bindestrichen und „_“ angeben, der nicht mit „-“ beginnt.",
                 "Target refused: give an IP address or a host name of letters, digits, dots, hyphens and "
                 "\"_\" that does not start with \"-\"."));
}

std::optional<std::string> check_server(std::string_view server)
{
    if (address(server) || host_name(server)) return std::nullopt;
    if (auto why = too_long(server, true)) return why;
    return std::string(
        i18n::tr("DNS-Server abgelehnt: eine IP-Adresse oder einen Hostnamen angeben, der nicht "
                 "mit „-“ beginnt.",
                 "DNS server refused: give an IP address or a host name that does not start "
                 "with \"-\"."));
}

std::optional<std::string> check_port(std::string_view port)
{
    if (port.empty()) return std::string(i18n::tr("Zuerst einen Port eingeben.", "Enter a port first."));
    if (port_value(port)) return std::nullopt;
    return std::string(i18n::tr("Port abgelehnt: eine Zahl von 1 bis 65535 angeben.",
                                "Port refused: give a number from 1 to 65535."));
}

std::optional<std::string> check_port_list(std::string_view list)
{
    const std::string why =
        i18n::tr("Port-Liste abgelehnt: Ports von 1 bis 65535 oder Bereiche a-b, durch Kommas getrennt.",
                 "Port list refused: ports from 1 to 65535 or ranges a-b, separated by commas.");
    if (list.empty()) return why;
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        const std::size_t dash = item.find('-');
        if (dash == std::string_view::npos) {
            if (!port_value(item)) return why;
        } else {
            const auto a = port_value(item.substr(0, dash));
            const auto b = port_value(item.substr(dash + 1));
            if (!a || !b || *a > *b) return why;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

std::optional<std::string> check_builtin_ports(std::string_view list)
{
    if (!scan::parse_ports(list).empty()) return std::nullopt;
    return std::string(i18n::tr(
        "Port-Liste nicht verstanden: Ports von 1 bis 65535 oder Bereiche a-b, durch Kommas getrennt.",
        "Port list not understood: ports from 1 to 65535 or ranges a-b, separated by commas."));
}

std::optional<std::string> check_iface(std::string_view name)
{
    if (name.empty())
        return std::string(i18n::tr("Zuerst eine Schnittstelle eingeben.", "Enter an interface first."));
    const bool pattern =
        name.size() <= 15 && name.front() != '-' && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '_' || c == '-';
        });
    // An existing name passes as well, but the kernel's names fit the
    // pattern anyway; an existing name that does not is still never an option.
    if (pattern || (name.front() != '-' && platform::tools::interface_exists(std::string(name))))
        return std::nullopt;
    return std::string(
        i18n::tr("Schnittstelle abgelehnt: höchstens 15 Buchstaben, Ziffern, „.“, „_“ oder „-“, "
                 "nicht mit „-“ beginnend.",
                 "Interface refused: at most 15 letters, digits, \".\", \"_\" or \"-\", not "
                 "starting with \"-\"."));
}

std::string unescape_send(std::string_view typed)
{
    std::string crlf;
    crlf.reserve(typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (typed.substr(i, 4) == "\\r\\n") {
            crlf += "\r\n";
            i += 3;
        } else {
            crlf += typed[i];
        }
    }
    std::string out;
    out.reserve(crlf.size());
    for (std::size_t i = 0; i < crlf.size(); ++i) {
        if (crlf.compare(i, 2, "\\n") == 0) {
            out += '\n';
            ++i;
        } else {
            out += crlf[i];
        }
    }
    return out;
}

// [SECTION] helpers

Rewriter real_macs(std::vector<std::pair<std::string, std::string>> pairs)
{
    static constexpr std::string_view HIDDEN = "02:00:00:00:00:00";
    return [pairs = std::move(pairs)](const std::string& line) {
        std::size_t b = 0;
        while (b < line.size() && text::is_space(line[b])) ++b;
        std::size_t e = b;
        while (e < line.size() && !text::is_space(line[e])) ++e;
        std::string_view word(line.data() + b, e - b);
        while (!word.empty() && word.back() == '*') word.remove_suffix(1);
        for (const auto& [name, mac] : pairs) {
            if (name != word) continue;
            const std::size_t at = line.find(HIDDEN);
            if (at == std::string::npos) return line;
            std::string out = line;
            out.replace(at, HIDDEN.size(), mac);
            return out;
        }
        return line;
    };
}

Rewriter real_macs()
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& i : lladdr::interfaces()) {
        if (!i.mac || *i.mac == "02:00:00:00:00:00") continue;
        std::string lower = *i.mac;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        pairs.emplace_back(i.name, lower);
    }
    return real_macs(std::move(pairs));
}

bool has(const std::string& name, bool as_root)
{
    if (as_root)
        return platform::tools::find_admin_program(name).status !=
               platform::tools::AdminProgram::Status::Missing;
    platform::RunOptions o;
    o.deadline = std::chrono::seconds(5);
    const auto r = platform::run({platform::tools::WHICH, name}, o);
    return r.started && !r.timed_out && r.exit_code == 0;
}

bool has(const std::string& name)
{
    return has(name, platform::tools::is_root());
}

bool has_nmap()
{
    // Computed once, on the first call (the GUI thread's first tools frame).
    static const bool NMAP = has("nmap");
    return NMAP;
}

void Tools::fill_defaults(const std::string& default_iface)
{
    if (packets != 0) return;
    packets = 100;
    ports = "1-1024";
    target = "example.com";
    nc_port = "80";
    // The escapes stay as typed text (backslash, r, backslash, n): the test
    // connection turns them into bytes when it sends.
    nc_send = "HEAD / HTTP/1.0\\r\\n\\r\\n";
    iface = default_iface;
}

} // namespace tools
