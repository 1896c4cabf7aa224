// The inventory model: the key index, the texts of devices and events, and
// the watcher's small queries. The merge is in watch_merge.cpp, the files in
// watch_files.cpp, the tick in watch_tick.cpp.
//
// GUI thread only (see watch.h).
#include "inventory/watch.h"

#include "base/i18n.h"
#include "base/unix_time.h"
#include "scanner/vendor.h"

namespace watch {

void Inventory::reindex() const
{
    index_.clear();
    index_.reserve(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) index_.emplace(devices[i].key, i); // first one wins
    indexed_size_ = devices.size();
}

std::size_t Inventory::position(std::string_view key) const
{
    // The index is trusted while `devices` has the size it was built for; a
    // hit is checked against the device itself, so an edit from outside
    // (forgetting, reordering) shows up as a stale hit or a new size. Copies
    // of the inventory keep a valid index (positions, not pointers).
    if (indexed_size_ != devices.size()) reindex();
    auto it = index_.find(std::string(key));
    if (it == index_.end()) return devices.size();
    if (it->second < devices.size() && devices[it->second].key == key) return it->second;
    reindex();
    it = index_.find(std::string(key));
    return it == index_.end() ? devices.size() : it->second;
}

const Device* Inventory::find(std::string_view key) const
{
    auto p = position(key);
    return p < devices.size() ? &devices[p] : nullptr;
}

Device* Inventory::find(std::string_view key)
{
    auto p = position(key);
    return p < devices.size() ? &devices[p] : nullptr;
}

void Inventory::reindex_append_(std::size_t pos) const
{
    // Keeps the cache valid across an append made by the merge itself.
    if (indexed_size_ + 1 == devices.size() && pos + 1 == devices.size()) {
        index_.emplace(devices[pos].key, pos);
        indexed_size_ = devices.size();
    } else {
        reindex();
    }
}

std::string Inventory::name(std::string_view key) const
{
    const Device* d = find(key);
    if (!d) return std::string(key);
    if (!d->label.empty()) return d->label;
    if (!d->hostname.empty()) return d->hostname;
    if (!d->vendor.empty()) return vendor::short_name(vendor::display(d->vendor));
    return d->key;
}

std::string Inventory::describe(const Event& e) const
{
    const bool en = i18n::english();
    const std::string n = name(e.key);
    auto word = [en](const char* de, const char* english) { return std::string(en ? english : de); };
    switch (e.kind) {
    case EventKind::New:
        return word("Neues Gerät:", "New device:") + " " + n + " (" + e.new_ + ")";
    case EventKind::Back:
        return word("Wieder da:", "Back online:") + " " + n + " (" + e.new_ + ")";
    case EventKind::Gone:
        return word("Nicht mehr erreichbar:", "No longer reachable:") + " " + n + " (" + e.new_ + ")";
    case EventKind::Ip:
        return n + ": " + word("IP gewechselt", "IP changed") + " " + e.old + " → " + e.new_;
    case EventKind::Name:
        return n + ": " + word("Name geändert", "name changed") + " „" + e.old + "“ → „" + e.new_ + "“";
    case EventKind::Ports:
        return n + ": " + word("neu offene Ports", "newly open ports") + " " + e.new_;
    case EventKind::Takeover:
        return "⚠ IP " + e.new_ + " " +
               word("wird jetzt von einem anderen Gerät benutzt:", "is now used by a different device:") +
               " " + n + " (" + word("vorher", "before") + ": " + name(e.old) + ")";
    }
    return {};
}

bool Inventory::alarm(const Event& e) const
{
    switch (e.kind) {
    case EventKind::Takeover:
        return true;
    case EventKind::New:
    case EventKind::Ports: {
        const Device* d = find(e.key);
        return !d || !d->trusted;
    }
    default:
        return false;
    }
}

std::string fmt_time(std::uint64_t secs)
{
    return unix_time::local_text(secs);
}

namespace {
constexpr std::string_view KIND_NAMES[] = {"new", "back", "gone", "ip", "name", "ports", "takeover"};
}

std::string_view kind_name(EventKind k)
{
    auto i = static_cast<std::size_t>(k);
    return i < std::size(KIND_NAMES) ? KIND_NAMES[i] : "new";
}

std::optional<EventKind> kind_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < std::size(KIND_NAMES); ++i)
        if (KIND_NAMES[i] == name) return static_cast<EventKind>(i);
    return std::nullopt;
}

std::set<std::string> Watcher::unknown_keys() const
{
    std::set<std::string> out;
    for (const auto& d : inventory.devices)
        if (!d.trusted) out.insert(d.key);
    return out;
}

std::optional<std::pair<std::string, std::string>> notification(const std::vector<std::string>& texts)
{
    if (texts.empty()) return std::nullopt;
    std::string body;
    for (std::size_t i = 0; i < texts.size() && i < 3; ++i) {
        if (i) body += '\n';
        body += texts[i];
    }
    if (texts.size() > 3)
        body += "\n+" + std::to_string(texts.size() - 3) + " " + i18n::tr("weitere", "more");
    return std::make_pair(std::string(i18n::tr("Geräte-Wächter", "Device watch")), body);
}

} // namespace watch
