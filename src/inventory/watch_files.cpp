// The watcher's four files in the data folder: devices.tsv, events.tsv,
// history.tsv and watch.conf; their texts, readers, load and save.
//
// [SECTION] lines and keys
// [SECTION] devices and events
// [SECTION] history and settings
// [SECTION] load and save
//
// GUI thread only (see watch.h).
#include "inventory/watch.h"

#include "base/data_dir.h"
#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/text.h"
#include "base/tsv.h"
#include "base/utf8.h"

#include <algorithm>
#include <limits>

namespace watch {

// [SECTION] lines and keys

namespace {

using text::split;
using text::split_into;
using text::trim;

using tsv::parse_u64;

// Lines split at line feeds, one carriage return before a line feed removed.
// Lines that are not valid UTF-8 are dropped, so a damaged stretch of a file
// costs only its own lines.
template <class F> void for_each_line(std::string_view text, F&& f)
{
    while (!text.empty()) {
        // Empty lines hold no record: a run of line feeds (a damaged file may be
        // nothing else) is passed over in one step.
        if (text.front() == '\n') {
            const auto next = text.find_first_not_of('\n');
            if (next == std::string_view::npos) break;
            text.remove_prefix(next);
        }
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && utf8::valid(line)) f(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// How many records to reserve for a file: one per line, capped, so a damaged
// file of nothing but line feeds cannot ask for gigabytes before parsing.
std::size_t reserve_estimate(std::string_view text)
{
    constexpr std::size_t CAP = 4096;
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    return std::min(lines, CAP);
}

bool is_ip_key(std::string_view key)
{
    return key.starts_with("ip:");
}

// MAC keys are kept in upper case, whatever case the source gave.
std::string upper_key(std::string_view key)
{
    std::string out(key);
    if (is_ip_key(key)) return out;
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

} // namespace

std::optional<std::filesystem::path> dir()
{
    return data_dir::path();
}

namespace {

const char* const DEVICES_HEADER = "# "
                                   "key\tmac\tvendor\tlabel\tip\thostname\tports\tfirst_seen\tlast_"
                                   "seen\ttrusted\tonline\tips\tknown_ports\n";
const char* const EVENTS_HEADER = "# ts\tkey\tkind\told\tnew\n";
const char* const HISTORY_HEADER = "# ts\tscanned\talive\topen_ports\tunknown\tnew\n";

} // namespace

// [SECTION] devices and events

std::string devices_text(const std::vector<Device>& devices)
{
    std::string out = DEVICES_HEADER;
    out.reserve(devices.size() * 128 + out.size());
    for (const auto& d : devices) {
        out += text::one_line(d.key);
        out += '\t';
        if (d.mac) out += text::one_line(*d.mac);
        out += '\t';
        out += text::one_line(d.vendor);
        out += '\t';
        out += text::one_line(d.label);
        out += '\t';
        out += ip_text::dotted(d.ip);
        out += '\t';
        out += text::one_line(d.hostname);
        out += '\t';
        out += text::one_line(d.ports);
        out += '\t';
        out += std::to_string(d.first_seen);
        out += '\t';
        out += std::to_string(d.last_seen);
        out += '\t';
        out += d.trusted ? '1' : '0';
        out += '\t';
        out += d.online ? '1' : '0';
        out += '\t';
        for (std::size_t i = 0; i < d.ips.size(); ++i) {
            if (i) out += ',';
            out += ip_text::dotted(d.ips[i]);
        }
        out += '\t';
        out += text::one_line(d.known_ports);
        out += '\n';
    }
    return out;
}

std::vector<Device> read_devices(std::string_view text)
{
    std::vector<Device> out;
    const auto lines = reserve_estimate(text);
    out.reserve(lines);
    std::unordered_set<std::string> keys;
    keys.reserve(lines);
    std::vector<std::string_view> f;
    for_each_line(text, [&](std::string_view line) {
        if (line.starts_with('#')) return;
        split_into(line, '\t', f);
        if (f.size() < 11) return;
        auto ip = ip_text::parse(f[4]);
        if (!ip) return;
        Device d;
        d.key = upper_key(f[0]);
        if (!keys.insert(d.key).second) return; // a duplicate key: the first line wins
        if (!f[1].empty()) d.mac = is_ip_key(d.key) ? std::string(f[1]) : upper_key(f[1]);
        d.vendor = f[2];
        d.label = f[3];
        d.ip = *ip;
        d.hostname = f[5];
        d.ports = f[6];
        d.first_seen = parse_u64(f[7]).value_or(0);
        d.last_seen = parse_u64(f[8]).value_or(0);
        d.trusted = f[9] == "1";
        d.online = f[10] == "1";
        if (f.size() > 11)
            for (auto piece : split(f[11], ','))
                if (auto a = ip_text::parse(piece)) d.ips.push_back(*a);
        if (d.ips.empty()) d.ips.push_back(*ip);
        d.known_ports = f.size() >= 13 ? std::string(f[12]) : d.ports;
        out.push_back(std::move(d));
    });
    return out;
}

std::string events_text(const std::vector<Event>& events)
{
    std::string out = EVENTS_HEADER;
    out.reserve(events.size() * 64 + out.size());
    for (const auto& e : events) {
        out += std::to_string(e.ts);
        out += '\t';
        out += text::one_line(e.key);
        out += '\t';
        out += kind_name(e.kind);
        out += '\t';
        out += text::one_line(e.old);
        out += '\t';
        out += text::one_line(e.new_);
        out += '\n';
    }
    return out;
}

std::vector<Event> read_events(std::string_view text)
{
    std::vector<Event> out;
    out.reserve(reserve_estimate(text));
    std::vector<std::string_view> f;
    for_each_line(text, [&](std::string_view line) {
        if (line.starts_with('#')) return;
        split_into(line, '\t', f);
        if (f.size() < 5) return;
        auto kind = kind_from_name(f[2]);
        if (!kind) return;
        Event e;
        e.ts = parse_u64(f[0]).value_or(0);
        e.key = upper_key(f[1]);
        e.kind = *kind;
        e.old = *kind == EventKind::Takeover ? upper_key(f[3]) : std::string(f[3]);
        e.new_ = f[4];
        out.push_back(std::move(e));
    });
    return out;
}

// [SECTION] history and settings

std::string history_text(const std::vector<ScanStat>& history)
{
    std::string out = HISTORY_HEADER;
    for (const auto& h : history) {
        out += std::to_string(h.ts) + '\t' + std::to_string(h.scanned) + '\t' + std::to_string(h.alive) +
               '\t' + std::to_string(h.open_ports) + '\t' + std::to_string(h.unknown) + '\t' +
               std::to_string(h.new_) + '\n';
    }
    return out;
}

std::vector<ScanStat> read_history(std::string_view text)
{
    std::vector<ScanStat> out;
    for_each_line(text, [&](std::string_view line) {
        if (line.starts_with('#')) return;
        // The first six fields are the numbers; a damaged one skips the line, as
        // shifting the rest left would save them into the wrong columns.
        const auto f = split(line, '\t');
        if (f.size() < 6) return;
        std::uint64_t n[6];
        for (std::size_t i = 0; i < 6; ++i) {
            auto v = parse_u64(f[i]);
            if (!v) return;
            n[i] = *v;
        }
        out.push_back(ScanStat{n[0], n[1], n[2], n[3], n[4], n[5]});
    });
    return out;
}

std::string conf_text(const Watcher& w)
{
    std::string out;
    out += "auto_minutes=" + std::to_string(w.auto_minutes) + '\n';
    out += std::string("notify=") + (w.notify ? "1" : "0") + '\n';
    out += std::string("mqtt_enabled=") + (w.mqtt.enabled ? "1" : "0") + '\n';
    out += "mqtt_host=" + text::no_breaks(w.mqtt.host) + '\n';
    out += "mqtt_port=" + std::to_string(w.mqtt.port) + '\n';
    out += "mqtt_user=" + text::no_breaks(w.mqtt.user) + '\n';
    out += "mqtt_base=" + text::no_breaks(w.mqtt.base) + '\n';
    return out;
}

void read_conf(std::string_view text, Watcher& w)
{
    for_each_line(text, [&](std::string_view line) {
        auto eq = line.find('=');
        if (eq == std::string_view::npos) return;
        auto key = line.substr(0, eq);
        auto value = trim(line.substr(eq + 1));
        if (key == "auto_minutes")
            w.auto_minutes = static_cast<std::uint32_t>(text::parse_unsigned(value, 0xFFFFFFFFu).value_or(0));
        else if (key == "notify")
            w.notify = value != "0";
        else if (key == "mqtt_enabled")
            w.mqtt.enabled = value == "1";
        else if (key == "mqtt_host")
            w.mqtt.host = value;
        else if (key == "mqtt_port")
            w.mqtt.port = mqtt::parse_port(value); // 0 and unreadable values mean the default port
        else if (key == "mqtt_user")
            w.mqtt.user = value;
        else if (key == "mqtt_base" && !value.empty())
            w.mqtt.base = value;
    });
}

// [SECTION] load and save

namespace {

const char* const DEVICES_FILE = "devices.tsv";
const char* const EVENTS_FILE = "events.tsv";
const char* const HISTORY_FILE = "history.tsv";
const char* const CONF_FILE = "watch.conf";

std::string locked_text()
{
    return i18n::tr(
        "Eine andere laufende Kopie des Programms benutzt den Datenordner; es wird nichts gespeichert.",
        "Another running copy of the program uses the data folder; nothing is saved.");
}

// Takes the folder lock when it is not held yet; false when another copy holds
// it. Any other refusal (no folder) lets the writes report their own errors.
bool take_lock(Watcher& w)
{
    if (w.guard.locked_out) return false;
    auto refused = data_dir::claim();
    if (refused && refused->busy) {
        w.guard.locked_out = true;
        w.guard.reason = locked_text();
        return false;
    }
    return true;
}

} // namespace

Watcher Watcher::load()
{
    Watcher w;
    auto folder = dir();
    if (!folder) return w;
    take_lock(w);

    auto part = [&](const char* file) {
        auto got = data_dir::read(*folder / file);
        if (got.error) {
            w.guard.unreadable.insert(file);
            if (w.guard.reason.empty())
                w.guard.reason = std::string(file) + ": " + *got.error + " – " +
                                 i18n::tr("nicht gelesen, daher nicht überschrieben",
                                          "could not be read, so it is not overwritten");
        }
        return got.text ? std::move(*got.text) : std::string();
    };
    w.inventory.devices = read_devices(part(DEVICES_FILE));
    w.inventory.events = read_events(part(EVENTS_FILE));
    w.history = read_history(part(HISTORY_FILE));
    read_conf(part(CONF_FILE), w);
    if (!w.guard.reason.empty()) w.save_error = w.guard.reason;
    return w;
}

void Watcher::save()
{
    auto folder = dir();
    if (!folder) {
        save_error = "entity not found";
        return;
    }
    if (!take_lock(*this)) {
        save_error = guard.reason;
        return;
    }
    auto write = [&](const char* file, const std::string& text) -> bool {
        if (guard.unreadable.count(file)) return true;
        if (auto e = data_dir::write(*folder / file, text)) {
            save_error = std::string(file) + ": " + *e;
            return false;
        }
        return true;
    };
    if (!write(DEVICES_FILE, devices_text(inventory.devices))) return;
    if (!write(EVENTS_FILE, events_text(inventory.events))) return;
    if (!write(HISTORY_FILE, history_text(history))) return;
    if (!write(CONF_FILE, conf_text(*this))) return;
    save_error = guard.unreadable.empty() ? std::nullopt : std::optional<std::string>(guard.reason);
}

} // namespace watch
