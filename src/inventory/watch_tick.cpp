// The watcher's tick and its links to the rest of the program: the scanner
// (rows, start, unknown set), the system clocks, the notification server and
// the hourly store. GUI thread only.
#include "base/text.h"
#include "inventory/watch.h"

#include "base/ip_text.h"
#include "base/unix_time.h"
#include "inventory/hourly.h"
#include "platform/notify.h"
#include "scanner/scan.h"

#include <algorithm>
#include <chrono>

namespace watch {

namespace {

using text::trim;

bool placeholder(const std::string& s)
{
    return s == scan::NOT_FOUND || s == scan::NOT_SCANNED;
}

std::string unless_placeholder(const std::string& s)
{
    return placeholder(s) ? std::string() : s;
}

// The real scanner as the tick sees it.
class RealScanner final : public ScanPort {
public:
    explicit RealScanner(scan::Scanner& s) : s_(s) {}
    bool running() const override { return s_.running->load(); }
    bool idle() const override { return !s_.running->load() && s_.settled(); }
    std::uint64_t generation() const override { return s_.generation; }
    std::string from() const override { return s_.from; }
    std::vector<scan::Row> results() const override { return s_.results(); }
    void start_scan() override
    {
        if (s_.running->load()) return;
        s_.message.reset();
        s_.start_scan();
    }
    void set_unknown(std::set<std::string> keys) override { s_.unknown = std::move(keys); }

private:
    scan::Scanner& s_;
};

} // namespace

std::vector<Seen> seen_from(const std::vector<scan::Row>& rows)
{
    std::vector<Seen> out;
    for (const auto& r : rows) {
        if (!r.alive) continue;
        Seen s;
        s.hostname = unless_placeholder(r.hostname);
        s.ports = unless_placeholder(r.ports);
        s.vendor = unless_placeholder(r.vendor);
        if (!placeholder(r.mac)) {
            std::string mac = r.mac;
            for (auto& c : mac)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            s.mac = std::move(mac);
        }
        s.ip = r.ip;
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<Ipv4> row_ips(const std::vector<scan::Row>& rows)
{
    std::vector<Ipv4> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(r.ip);
    return out;
}

bool Watcher::tick(scan::Scanner& scanner)
{
    RealScanner port(scanner);
    return tick(port);
}

Hooks real_hooks()
{
    Hooks h;
    h.mono = [] { return std::chrono::steady_clock::now(); };
    h.unix_now = unix_time::now;
    h.notify = [](const std::string& subtitle, const std::string& body) {
        (void)platform::notify(subtitle, body);
    };
    h.record = [](const std::string& net, const std::string& metric, double value, double secs) {
        hourly::record(net, metric, value, secs);
    };
    h.local_ip = [] { return scan::local_ip(); };
    return h;
}

bool Watcher::tick(ScanPort& scanner)
{
    bool repaint = false;
    const std::uint64_t gen = scanner.generation();
    if (scanner.idle() && gen != 0 && gen != scans_seen) {
        scans_seen = gen;
        auto rows = scanner.results();
        if (!rows.empty()) {
            repaint = true;
            merge(rows, scanner.from());
        }
        last_scan = hooks.mono();
    }

    // Also waits for the workers of a stopped sweep, so its rows are taken first.
    if (auto_minutes > 0 && scanner.idle()) {
        // 64-bit: minutes × 60 cannot wrap.
        const auto interval = std::chrono::seconds(static_cast<std::int64_t>(auto_minutes) * 60);
        const auto now = hooks.mono();
        if (!last_scan || std::chrono::duration_cast<std::chrono::seconds>(now - *last_scan) >= interval) {
            repaint = true;
            // The attempt counts as a start: a range the scanner refuses must not
            // make the next frame try (and repaint) again.
            last_scan = now;
            scanner.start_scan();
        }
    }

    scanner.set_unknown(unknown_keys());
    return repaint;
}

void Watcher::merge(const std::vector<scan::Row>& rows, const std::string& from)
{
    const std::uint64_t now = hooks.unix_now();
    std::unordered_set<Ipv4> covered;
    covered.reserve(rows.size());
    for (const auto& ip : row_ips(rows)) covered.insert(ip);
    const auto seen = seen_from(rows);

    auto events = inventory.apply(seen, covered, now);

    inventory.events.insert(inventory.events.end(), events.begin(), events.end());
    if (inventory.events.size() > MAX_EVENTS)
        inventory.events.erase(inventory.events.begin(),
                               inventory.events.begin() +
                                   static_cast<std::ptrdiff_t>(inventory.events.size() - MAX_EVENTS));

    ScanStat stat;
    stat.ts = now;
    stat.scanned = covered.size();
    for (const auto& d : inventory.devices) {
        if (!d.online) continue;
        ++stat.alive;
        stat.open_ports += port_set(d.ports).size();
        if (!d.trusted) ++stat.unknown;
    }
    stat.new_ = static_cast<std::uint64_t>(
        std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind == EventKind::New; }));
    history.push_back(stat);

    // The hourly device count is filed under the /24 of the range's first
    // address and counts only the devices seen inside that /24.
    auto first = ip_text::parse(trim(from));
    const Ipv4 net = (first ? *first : hooks.local_ip()) & 0xFFFFFF00u;
    std::unordered_set<std::string> keys;
    for (const auto& s : seen)
        if ((s.ip & 0xFFFFFF00u) == net) keys.insert(key_of(s));
    if (hooks.record)
        hooks.record(ip_text::dotted(net) + "/24", "devices", static_cast<double>(keys.size()), 0.0);
    if (history.size() > MAX_HISTORY)
        history.erase(history.begin(),
                      history.begin() + static_cast<std::ptrdiff_t>(history.size() - MAX_HISTORY));

    if (notify && hooks.notify) {
        std::vector<std::string> texts;
        for (const auto& e : events)
            if (inventory.alarm(e)) texts.push_back(inventory.describe(e));
        if (auto n = notification(texts)) hooks.notify(n->first, n->second);
    }

    if (mqtt.enabled) {
        // The MQTT publisher's messages: every event, then the retained summary.
        std::vector<mqtt::Message> messages;
        messages.reserve(events.size() + 1);
        for (const auto& e : events) messages.push_back(event_message(e));
        messages.push_back(summary_message());
        publish(std::move(messages));
    }

    save();
}

} // namespace watch
