#include "scanner/scan_table.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/text.h"
#include "scanner/vendor.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace scan_table {

bool is_placeholder(std::string_view text)
{
    return text == scan::NOT_FOUND || text == scan::NOT_SCANNED;
}

std::string device_key(const scan::Row& row)
{
    if (!is_placeholder(row.mac)) return row.mac;
    return "ip:" + ip_text::dotted(row.ip);
}

std::uint64_t num(std::string_view text)
{
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    std::size_t i = 0;
    std::uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        const auto d = static_cast<std::uint64_t>(text[i] - '0');
        if (n > (MAX - d) / 10) return MAX;
        n = n * 10 + d;
        ++i;
    }
    return i == 0 ? MAX : n;
}

namespace {

template <class T> int cmp(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

Keys keys(const scan::Row& row, std::size_t col)
{
    Keys k;
    k.ip = row.ip;
    k.alive = row.alive;
    k.ports_real = !is_placeholder(row.ports);
    const std::string* texts[] = {&row.ping, &row.ttl, &row.hostname, &row.ports, &row.mac, &row.vendor};
    for (std::size_t c = 2; c < COLUMNS; ++c)
        if (is_placeholder(*texts[c - 2]))
            k.placeholder = static_cast<std::uint8_t>(k.placeholder | (1u << c));
    // Only the chosen column's key is built: the others cost allocations.
    switch (col) {
    case 2:
        k.ping = num(row.ping);
        break;
    case 3:
        k.ttl = num(row.ttl);
        break;
    case 4:
        k.hostname = text::lower(row.hostname);
        break;
    case 5:
        k.ports = num(row.ports);
        break;
    case 6:
        k.mac = row.mac;
        break;
    case 7:
        k.vendor = text::lower(vendor::display(row.vendor));
        break;
    default:
        break;
    }
    return k;
}

int compare(const Keys& a, const Keys& b, std::size_t col, bool ascending)
{
    if (col >= 2 && col < COLUMNS) {
        const bool pa = (a.placeholder >> col) & 1u;
        const bool pb = (b.placeholder >> col) & 1u;
        // A real value before a placeholder, whatever the direction.
        if (pa != pb) return pa ? 1 : -1;
    }
    int r = 0;
    switch (col) {
    case 0:
        r = cmp(!a.alive, !b.alive);
        if (r == 0) r = cmp(!a.ports_real, !b.ports_real);
        break;
    case 2:
        r = cmp(a.ping, b.ping);
        break;
    case 3:
        r = cmp(a.ttl, b.ttl);
        break;
    case 4:
        r = a.hostname.compare(b.hostname);
        break;
    case 5:
        r = cmp(a.ports, b.ports);
        break;
    case 6:
        r = a.mac.compare(b.mac);
        break;
    case 7:
        r = a.vendor.compare(b.vendor);
        break;
    default:
        break;
    }
    r = r < 0 ? -1 : (r > 0 ? 1 : 0);
    if (r == 0) r = cmp(a.ip, b.ip);
    return ascending ? r : -r;
}

std::vector<std::uint32_t> sorted_order(const std::vector<scan::Row>& rows, std::size_t col, bool ascending,
                                        bool alive_only)
{
    std::vector<Keys> k;
    k.reserve(rows.size());
    for (const scan::Row& r : rows) k.push_back(keys(r, col));
    std::vector<std::uint32_t> order;
    order.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!alive_only || rows[i].alive) order.push_back(static_cast<std::uint32_t>(i));
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        return compare(k[x], k[y], col, ascending) < 0;
    });
    return order;
}

void sort_rows(std::vector<scan::Row>& rows, std::size_t col, bool ascending, bool alive_only)
{
    const auto order = sorted_order(rows, col, ascending, alive_only);
    std::vector<scan::Row> out;
    out.reserve(order.size());
    for (std::uint32_t i : order) out.push_back(std::move(rows[i]));
    rows = std::move(out);
}

void refresh(scan::TableView& v, const scan::Results& results, std::size_t sort_col, bool ascending,
             bool alive_only)
{
    bool replaced = false;
    const std::size_t before = v.rows.size();
    {
        std::lock_guard lock(results.list->mutex);
        const auto& src = results.list->rows;
        if (v.list != results.list || src.size() < v.rows.size()) {
            v.list = results.list;
            v.rows = src;
            replaced = true;
        } else if (src.size() > v.rows.size()) {
            // Rows are only appended: take the new ones.
            v.rows.insert(v.rows.end(), src.begin() + static_cast<std::ptrdiff_t>(v.rows.size()), src.end());
        }
    }

    // Status figures over all rows: only rows not counted yet are looked at.
    if (replaced) v.alive = v.open_ports = v.counted = 0;
    for (std::size_t i = v.counted; i < v.rows.size(); ++i) {
        const scan::Row& r = v.rows[i];
        if (r.alive) ++v.alive;
        if (!is_placeholder(r.ports))
            v.open_ports += static_cast<std::size_t>(std::count(r.ports.begin(), r.ports.end(), ',')) + 1;
    }
    v.counted = v.rows.size();

    const bool english = i18n::english();
    const bool same_order = !replaced && v.sort_col == sort_col && v.ascending == ascending &&
                            v.alive_only == alive_only && (sort_col != 7 || v.english == english);
    const bool grew = replaced || v.rows.size() != before;
    if (same_order && !grew) return;
    auto less = [&](std::uint32_t x, std::uint32_t y) {
        return compare(v.keys[x], v.keys[y], sort_col, ascending) < 0;
    };

    // The MAC key is a view into its row, and the rows may have moved.
    if (!same_order || sort_col == 6) {
        // A full sort: new list, another column, direction, filter or language.
        v.keys.clear();
        v.keys.reserve(v.rows.size());
        for (const scan::Row& r : v.rows) v.keys.push_back(keys(r, sort_col));
        v.order.clear();
        for (std::size_t i = 0; i < v.rows.size(); ++i)
            if (!alive_only || v.rows[i].alive) v.order.push_back(static_cast<std::uint32_t>(i));
        std::stable_sort(v.order.begin(), v.order.end(), less);
    } else {
        // Appended rows: sort them alone and merge them in. The address breaks
        // every tie, so the merge gives the order a full sort would.
        for (std::size_t i = before; i < v.rows.size(); ++i) v.keys.push_back(keys(v.rows[i], sort_col));
        const auto mid = static_cast<std::ptrdiff_t>(v.order.size());
        for (std::size_t i = before; i < v.rows.size(); ++i)
            if (!alive_only || v.rows[i].alive) v.order.push_back(static_cast<std::uint32_t>(i));
        std::stable_sort(v.order.begin() + mid, v.order.end(), less);
        std::inplace_merge(v.order.begin(), v.order.begin() + mid, v.order.end(), less);
    }
    v.sort_col = sort_col;
    v.ascending = ascending;
    v.alive_only = alive_only;
    v.english = english;
}

bool shows_badge(const scan::Row& row, const std::set<std::string>& unknown)
{
    return row.alive && unknown.count(device_key(row)) != 0;
}

std::string header_text(std::size_t col, std::size_t sort_col, bool ascending)
{
    static constexpr const char* DE[COLUMNS] = {"",         "IP",    "Ping",        "TTL",
                                                "Hostname", "Ports", "MAC-Adresse", "Hersteller"};
    static constexpr const char* EN[COLUMNS] = {"",         "IP",    "Ping",        "TTL",
                                                "Hostname", "Ports", "MAC address", "Vendor"};
    if (col >= COLUMNS) return {};
    std::string t = i18n::tr(DE[col], EN[col]);
    if (col == sort_col) return t + (ascending ? " ▲" : " ▼");
    if (t.empty()) return "●";
    return t;
}

std::size_t alive_count(const std::vector<scan::Row>& rows)
{
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const scan::Row& r) { return r.alive; }));
}

std::size_t open_port_entries(const std::vector<scan::Row>& rows)
{
    std::size_t n = 0;
    for (const scan::Row& r : rows) {
        if (is_placeholder(r.ports)) continue;
        n += static_cast<std::size_t>(std::count(r.ports.begin(), r.ports.end(), ',')) + 1;
    }
    return n;
}

} // namespace scan_table
