// Interim: the interface compiles and links; the behaviour follows.
#include "watch.h"

#include "platform/paths.h"

namespace watch {

std::vector<Seen> seen_from(const std::vector<scan::Row>&) { return {}; }
std::string key_of(const Seen& s) { return s.mac ? *s.mac : "ip:"; }
std::set<std::string> port_set(std::string_view) { return {}; }
std::string join_ports(const std::set<std::string>&) { return {}; }

std::vector<Event> Inventory::apply(const std::vector<Seen>&, const std::unordered_set<Ipv4>&, std::uint64_t)
{
    return {};
}
std::string Inventory::name(std::string_view key) const { return std::string(key); }
std::string Inventory::describe(const Event& e) const { return e.key; }
bool Inventory::alarm(const Event&) const { return false; }
const Device* Inventory::find(std::string_view) const { return nullptr; }
Device* Inventory::find(std::string_view) { return nullptr; }
std::size_t Inventory::position(std::string_view) const { return devices.size(); }
void Inventory::reindex() const {}

std::string fmt_time(std::uint64_t secs) { return std::to_string(secs); }
std::string_view kind_name(EventKind) { return "new"; }
std::optional<EventKind> kind_from_name(std::string_view) { return std::nullopt; }

std::optional<std::filesystem::path> dir() { return platform::settings_dir(); }
std::string clean(std::string_view text) { return std::string(text); }
std::string devices_text(const std::vector<Device>&) { return {}; }
std::vector<Device> read_devices(std::string_view) { return {}; }
std::string events_text(const std::vector<Event>&) { return {}; }
std::vector<Event> read_events(std::string_view) { return {}; }
std::string history_text(const std::vector<ScanStat>&) { return {}; }
std::vector<ScanStat> read_history(std::string_view) { return {}; }

Watcher Watcher::load() { return Watcher{}; }
void Watcher::save() {}
bool Watcher::tick(scan::Scanner&) { return false; }
bool Watcher::tick(ScanPort&) { return false; }
std::set<std::string> Watcher::unknown_keys() const
{
    std::set<std::string> out;
    for (const auto& d : inventory.devices)
        if (!d.trusted) out.insert(d.key);
    return out;
}

std::optional<std::pair<std::string, std::string>> notification(const std::vector<std::string>&)
{
    return std::nullopt;
}

} // namespace watch
