#include "devices/devices_ui.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/text.h"
#include "scanner/scan.h"
#include "scanner/vendor.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <unordered_map>

namespace devices_ui {

std::vector<std::size_t> filter(const watch::Inventory& inv, std::string_view search_lower, bool unknown_only)
{
    std::vector<std::size_t> out;
    out.reserve(inv.devices.size());
    for (std::size_t i = 0; i < inv.devices.size(); ++i) {
        const auto& d = inv.devices[i];
        if (unknown_only && d.trusted) continue;
        if (!search_lower.empty()) {
            auto has = [&](std::string_view field) {
                return !field.empty() && text::lower(field).find(search_lower) != std::string::npos;
            };
            if (!has(d.label) && !has(d.hostname) && !has(d.key) && !has(vendor::display(d.vendor)) &&
                !has(ip_text::dotted(d.ip)))
                continue;
        }
        out.push_back(i);
    }
    return out;
}

Keys keys(const watch::Inventory& inv, const std::vector<std::size_t>& positions)
{
    Keys k;
    k.name.resize(inv.devices.size());
    k.vendor.resize(inv.devices.size());
    for (auto p : positions) {
        k.name[p] = text::lower(inv.name(inv.devices[p].key));
        k.vendor[p] = text::lower(vendor::display(inv.devices[p].vendor));
    }
    return k;
}

std::pair<std::size_t, std::uint32_t> ports_key(std::string_view ports)
{
    std::size_t count = 0;
    std::string_view first = ports.substr(0, ports.find(','));
    for (std::string_view rest = ports;;) {
        auto comma = rest.find(',');
        if (!rest.substr(0, comma).empty()) ++count;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    while (!first.empty() && std::isspace(static_cast<unsigned char>(first.front()))) first.remove_prefix(1);
    while (!first.empty() && std::isspace(static_cast<unsigned char>(first.back()))) first.remove_suffix(1);
    if (!first.empty() && first.front() == '+') first.remove_prefix(1);
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(first.data(), first.data() + first.size(), v);
    if (first.empty() || ec != std::errc() || p != first.data() + first.size()) v = 0;
    return {count, v};
}

namespace {

// The positions sorted once more, stably, by each device's place in `order`
// (a key listed twice takes its later place); devices not in it come last.
std::vector<std::size_t> keep_in_place(const watch::Inventory& inv, std::vector<std::size_t> pos,
                                       const std::vector<std::string>& order)
{
    std::unordered_map<std::string_view, std::size_t> at;
    at.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) at[order[i]] = i;
    const std::size_t missing = order.size();
    std::vector<std::size_t> place(inv.devices.size(), missing);
    for (auto p : pos)
        if (auto it = at.find(inv.devices[p].key); it != at.end()) place[p] = it->second;
    std::stable_sort(pos.begin(), pos.end(),
                     [&](std::size_t a, std::size_t b) { return place[a] < place[b]; });
    return pos;
}

} // namespace

std::vector<std::size_t> sorted(const watch::Inventory& inv, std::vector<std::size_t> pos,
                                const sort_ui::Sort& choice, const std::vector<std::string>& order,
                                bool focus)
{
    const auto& dv = inv.devices;
    // Default: not known first, online before offline, then by address.
    std::stable_sort(pos.begin(), pos.end(), [&](std::size_t a, std::size_t b) {
        const auto& A = dv[a];
        const auto& B = dv[b];
        if (A.trusted != B.trusted) return !A.trusted;
        if (A.online != B.online) return A.online;
        return A.ip < B.ip;
    });
    if (choice && choice->column <= 7) {
        const std::size_t col = choice->column;
        Keys k;
        std::vector<std::pair<std::size_t, std::uint32_t>> pk;
        if (col == 1) {
            k.name.resize(dv.size());
            for (auto p : pos) k.name[p] = text::lower(inv.name(dv[p].key));
        } else if (col == 3) {
            k.vendor.resize(dv.size());
            for (auto p : pos) k.vendor[p] = text::lower(vendor::display(dv[p].vendor));
        }
        if (col == 5) {
            pk.resize(dv.size());
            for (auto p : pos) pk[p] = ports_key(dv[p].ports);
        }
        auto cmp3 = [](const auto& x, const auto& y) { return x < y ? -1 : y < x ? 1 : 0; };
        // Negative: A before B in the ascending direction.
        auto column = [&](std::size_t a, std::size_t b) -> int {
            const auto& A = dv[a];
            const auto& B = dv[b];
            switch (col) {
            case 0:
                return A.online == B.online ? 0 : A.online ? -1 : 1;
            case 1:
                return cmp3(k.name[a], k.name[b]);
            case 2:
                return cmp3(A.ip, B.ip);
            case 3:
                return cmp3(k.vendor[a], k.vendor[b]);
            case 4:
                if (A.mac.has_value() != B.mac.has_value()) return A.mac ? 1 : -1;
                return A.mac ? cmp3(*A.mac, *B.mac) : 0;
            case 5:
                return -cmp3(pk[a], pk[b]);
            case 6:
                return -cmp3(A.last_seen, B.last_seen);
            case 7:
                return A.trusted == B.trusted ? 0 : A.trusted ? -1 : 1;
            }
            return 0;
        };
        const bool asc = choice->ascending;
        std::stable_sort(pos.begin(), pos.end(), [&](std::size_t a, std::size_t b) {
            int c = column(a, b);
            if (c != 0) return asc ? c < 0 : c > 0;
            return dv[a].ip < dv[b].ip;
        });
    }
    if (focus && !order.empty()) pos = keep_in_place(inv, std::move(pos), order);
    return pos;
}

void update_rows(TableOrder& t, std::vector<std::string>& order, const watch::Inventory& inv,
                 std::string_view search, bool unknown_only, const sort_ui::Sort& sort, bool hold,
                 bool keep_shown)
{
    const auto lang = static_cast<std::uint8_t>(i18n::LANG.load(std::memory_order_relaxed));
    const bool fresh = !t.built || t.version != inv.version || t.size != inv.devices.size() ||
                       t.search != search || t.unknown_only != unknown_only || t.sort != sort ||
                       t.lang != lang;
    if (fresh) {
        t.sorted = sorted(inv, filter(inv, text::lower(search), unknown_only), sort, {}, false);
        t.built = true;
        t.version = inv.version;
        t.size = inv.devices.size();
        t.search.assign(search);
        t.unknown_only = unknown_only;
        t.sort = sort;
        t.lang = lang;
    } else if (hold == t.held) {
        return; // the rows and `order` of the last frame stand
    }
    if (hold && !order.empty()) {
        std::vector<std::size_t> rows = t.sorted;
        if (keep_shown) {
            std::vector<bool> listed(inv.devices.size(), false);
            for (auto p : rows) listed[p] = true;
            for (const auto& key : order)
                if (const watch::Device* d = inv.find(key)) {
                    const auto p = static_cast<std::size_t>(d - inv.devices.data());
                    if (!listed[p]) {
                        listed[p] = true;
                        rows.push_back(p);
                    }
                }
        }
        t.rows = keep_in_place(inv, std::move(rows), order);
    } else {
        t.rows = t.sorted;
    }
    t.held = hold;
    order.clear();
    order.reserve(t.rows.size());
    for (auto p : t.rows) order.push_back(inv.devices[p].key);
}

std::string interval_text(std::uint32_t minutes)
{
    if (minutes == 0) return i18n::tr("aus", "off");
    return std::string(i18n::tr("alle", "every")) + " " + std::to_string(minutes) + " min";
}

std::optional<std::string> countdown(std::uint32_t auto_minutes, std::optional<std::uint64_t> elapsed,
                                     bool running)
{
    if (auto_minutes == 0 || !elapsed || running) return std::nullopt;
    const std::uint64_t limit = std::uint64_t{auto_minutes} * 60;
    const std::uint64_t left = *elapsed > limit ? 0 : limit - *elapsed;
    char secs[8];
    std::snprintf(secs, sizeof secs, "%02u", static_cast<unsigned>(left % 60));
    return std::string(i18n::tr("nächster in", "next in")) + " " + std::to_string(left / 60) + ":" + secs;
}

bool apply_forget(watch::Inventory& inv, std::optional<Forget>& pending)
{
    if (!pending || !pending->confirmed) return false;
    const std::string key = pending->key;
    std::erase_if(inv.devices, [&](const watch::Device& d) { return d.key == key; });
    pending.reset();
    return true;
}

Counts counts(const watch::Inventory& inv)
{
    Counts c;
    c.devices = inv.devices.size();
    for (const auto& d : inv.devices) {
        c.online += d.online ? 1 : 0;
        c.unknown += d.trusted ? 0 : 1;
        c.several += d.ips.size() > 1 ? 1 : 0;
    }
    return c;
}

} // namespace devices_ui
