// The port matrix's model and texts: port sets, risky ports, column labels,
// recent "ports" events, building and sorting the matrix, grid geometry and
// hit tests, tooltip, legend and footnote texts. Drawn by ports_matrix_ui.cpp.
//
// Index of this file:
// [SECTION] Cell ranks
// [SECTION] Port sets
// [SECTION] Risky ports and column labels
// [SECTION] Recent events
// [SECTION] Building the matrix
// [SECTION] Sorting
// [SECTION] Geometry and hit tests
// [SECTION] Names
// [SECTION] Tooltip, legend and footnote texts
#include "devices/ports_matrix.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/text.h"
#include "scanner/port_service.h"
#include "scanner/scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace ports_matrix {

// [SECTION] Cell ranks

namespace {

using text::trim;

int rank(Cell c)
{
    switch (c) {
    case Cell::NewlyOpen:
        return 0;
    case Cell::Open:
        return 1;
    case Cell::WasOpen:
        return 2;
    case Cell::NotSeen:
        return 3;
    }
    return 3;
}

bool open_now(Cell c)
{
    return c == Cell::Open || c == Cell::NewlyOpen;
}

} // namespace

// [SECTION] Port sets

std::vector<std::uint16_t> sorted_ports(std::string_view text)
{
    std::vector<std::uint16_t> out;
    while (true) {
        auto comma = text.find(',');
        auto piece = trim(text.substr(0, comma));
        unsigned v = 0;
        auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
        if (!piece.empty() && ec == std::errc() && p == piece.data() + piece.size() && v <= 65535)
            out.push_back(static_cast<std::uint16_t>(v));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Scanner texts are already in ascending order: then no sort is needed.
    if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::set<std::uint16_t> set(std::string_view text)
{
    auto v = sorted_ports(text);
    return {v.begin(), v.end()};
}

// [SECTION] Risky ports and column labels

std::optional<std::string> risk(std::uint16_t port)
{
    switch (port) {
    case 21:
        return i18n::tr("FTP überträgt Passwörter und Daten unverschlüsselt.",
                        "FTP sends passwords and data unencrypted.");
    case 23:
        return i18n::tr("Telnet überträgt Passwörter im Klartext.", "Telnet sends passwords in plain text.");
    case 139:
    case 445:
        return i18n::tr("Windows-Freigabe (SMB): häufiges Angriffsziel, gehört nicht auf jedes Gerät.",
                        "Windows sharing (SMB): a frequent target, does not belong on every device.");
    case 502:
        return i18n::tr("Modbus hat keine Anmeldung: jeder im Netz kann Werte lesen und schreiben.",
                        "Modbus has no login: anyone on the network can read and write values.");
    case 1883:
        return i18n::tr("MQTT ohne Verschlüsselung; prüfen, ob eine Anmeldung nötig ist.",
                        "MQTT without encryption; check that a login is required.");
    case 3306:
        return i18n::tr("Datenbank direkt im Netz erreichbar.",
                        "Database reachable directly on the network.");
    case 3389:
        return i18n::tr("Fernzugriff (RDP): beliebtes Ziel für Passwort-Raten.",
                        "Remote desktop (RDP): a popular target for password guessing.");
    case 5900:
        return i18n::tr("Fernzugriff (VNC), oft mit schwachem oder ohne Passwort.",
                        "Remote access (VNC), often with a weak or no password.");
    default:
        return std::nullopt;
    }
}

const char* column_service(std::uint16_t port)
{
    switch (port) {
    case 502:
        return "modbus";
    case 554:
        return "rtsp";
    case 1883:
        return "mqtt";
    case 8443:
        return "https-alt";
    case 8883:
        return "mqtts";
    case 9100:
        return "print";
    default:
        return port_service(port);
    }
}

// [SECTION] Recent events

std::map<std::string, Recent, std::less<>> recent(const std::vector<watch::Event>& events, std::uint64_t now)
{
    const std::uint64_t cutoff = now < 86400 ? 0 : now - 86400;
    std::map<std::string, Recent, std::less<>> out;
    for (const auto& e : events) {
        if (e.kind != watch::EventKind::Ports || e.ts < cutoff) continue;
        auto& r = out[e.key];
        for (auto p : set(e.new_)) r.ports.insert(p);
        r.ts = std::max(r.ts, e.ts);
    }
    return out;
}

// [SECTION] Building the matrix

Matrix build(const watch::Inventory& inv, const std::vector<std::size_t>& indices,
             const std::map<std::string, Recent, std::less<>>& rec, bool show_offline)
{
    struct Shown {
        std::size_t pos;
        std::vector<std::uint16_t> now;   // sorted, unique
        std::vector<std::uint16_t> known; // sorted, unique
    };
    std::vector<Shown> shown;
    std::vector<std::uint16_t> cols, merged;
    for (auto pos : indices) {
        if (pos >= inv.devices.size()) continue;
        const auto& d = inv.devices[pos];
        if (!d.online && !show_offline) continue;
        Shown s{pos, sorted_ports(d.ports), {}};
        // After a merge `known_ports` usually repeats `ports`: parse it once.
        s.known = d.known_ports == d.ports ? s.now : sorted_ports(d.known_ports);
        // Both lists are sorted: union them into the sorted column list.
        for (const auto* list : {&s.now, &s.known}) {
            if (list->empty()) continue;
            merged.clear();
            std::set_union(cols.begin(), cols.end(), list->begin(), list->end(), std::back_inserter(merged));
            cols.swap(merged);
        }
        shown.push_back(std::move(s));
    }
    Matrix m;
    m.ports = std::move(cols);
    for (auto& s : shown) {
        const auto& d = inv.devices[s.pos];
        auto it = rec.find(d.key);
        const Recent* r = it == rec.end() ? nullptr : &it->second;
        Row row;
        row.device = s.pos;
        row.cells.reserve(m.ports.size());
        bool any = false;
        // The columns and both port lists are sorted: one merge walk per row,
        // linear in the number of columns however many ports a device has.
        auto ni = s.now.begin();
        auto ki = s.known.begin();
        for (auto p : m.ports) {
            while (ni != s.now.end() && *ni < p) ++ni;
            while (ki != s.known.end() && *ki < p) ++ki;
            bool in_now = ni != s.now.end() && *ni == p;
            bool in_known = ki != s.known.end() && *ki == p;
            Cell c = Cell::NotSeen;
            if (d.online && in_now)
                c = (r && r->ports.count(p)) ? Cell::NewlyOpen : Cell::Open;
            else if (in_known || in_now)
                c = Cell::WasOpen;
            any = any || c != Cell::NotSeen;
            row.cells.push_back(c);
        }
        if (r) row.opened = r->ts;
        if (any) m.rows.push_back(std::move(row));
    }
    std::vector<std::size_t> open_count(inv.devices.size(), 0);
    for (const auto& row : m.rows)
        open_count[row.device] =
            static_cast<std::size_t>(std::count_if(row.cells.begin(), row.cells.end(), open_now));
    std::stable_sort(m.rows.begin(), m.rows.end(), [&](const Row& a, const Row& b) {
        if (open_count[a.device] != open_count[b.device]) return open_count[a.device] > open_count[b.device];
        return inv.devices[a.device].ip < inv.devices[b.device].ip;
    });
    return m;
}

// [SECTION] Sorting

void sort(Matrix& m, const watch::Inventory& inv, const sort_ui::Sort& choice)
{
    if (!choice) return;
    const std::size_t col = choice->column;
    const bool asc = choice->ascending;
    // Names are lower-cased once per row, not inside the comparator.
    std::vector<std::string> names;
    if (col == 0) {
        names.resize(inv.devices.size());
        for (const auto& r : m.rows) names[r.device] = text::lower(inv.name(inv.devices[r.device].key));
    }
    auto primary = [&](const Row& a, const Row& b) -> int {
        if (col == 0)
            return names[a.device].compare(names[b.device]) < 0 ? -1
                   : names[a.device] == names[b.device]         ? 0
                                                                : 1;
        if (col == 1) {
            auto ia = inv.devices[a.device].ip, ib = inv.devices[b.device].ip;
            return ia < ib ? -1 : ia == ib ? 0 : 1;
        }
        std::size_t j = col - 2;
        if (j >= m.ports.size()) return 0;
        int ra = rank(a.cells[j]), rb = rank(b.cells[j]);
        return ra < rb ? -1 : ra == rb ? 0 : 1;
    };
    std::stable_sort(m.rows.begin(), m.rows.end(), [&](const Row& a, const Row& b) {
        int c = primary(a, b);
        if (c != 0) return asc ? c < 0 : c > 0;
        return inv.devices[a.device].ip < inv.devices[b.device].ip;
    });
}

// [SECTION] Geometry and hit tests

std::optional<std::size_t> header_column(float x, std::size_t columns)
{
    if (x < 126.0f) return 0;
    if (x < NAME_W) return 1;
    auto j = static_cast<std::size_t>(std::floor((x - NAME_W) / COL_W));
    if (j < columns) return j + 2;
    return std::nullopt;
}

std::optional<std::size_t> port_column(float x, std::size_t columns)
{
    if (x < NAME_W) return std::nullopt;
    auto j = static_cast<std::size_t>(std::floor((x - NAME_W) / COL_W));
    if (j < columns) return j;
    return std::nullopt;
}

std::optional<std::size_t> body_row(float y, std::size_t rows)
{
    if (y < HEADER_H) return std::nullopt;
    auto r = static_cast<std::size_t>(std::floor((y - HEADER_H) / ROW_H));
    if (r < rows) return r;
    return std::nullopt;
}

// [SECTION] Names

std::string cut_name(std::string_view name)
{
    if (text::chars(name) <= 22) return std::string(name);
    return std::string(text::first_chars(name, 21)) + "…";
}

float name_room(float ip_w)
{
    // The name starts at 4, the address ends at 202.
    return std::max(0.0f, 202.0f - 4.0f - ip_w - NAME_GAP);
}

std::string grid_name(std::string_view name, float ip_w, const std::function<float(std::string_view)>& width)
{
    return text::fit(cut_name(name), name_room(ip_w), width);
}

// [SECTION] Tooltip, legend and footnote texts

std::vector<std::string> port_tip(const Matrix& m, std::size_t column)
{
    std::vector<std::string> lines;
    if (column >= m.ports.size()) return lines;
    auto p = m.ports[column];
    lines.push_back("Port " + std::to_string(p) + " " + port_service(p));
    std::size_t open = 0;
    for (const auto& r : m.rows) open += open_now(r.cells[column]) ? 1 : 0;
    lines.push_back(std::to_string(open) + " " + i18n::tr("Gerät(e) jetzt offen", "device(s) open now"));
    if (auto why = risk(p)) lines.push_back("⚠ " + *why);
    lines.push_back(i18n::tr("Klicken: nach diesem Port sortieren", "Click: sort by this port"));
    return lines;
}

const char* cell_text(Cell c)
{
    switch (c) {
    case Cell::NotSeen:
        return i18n::tr("nicht offen gesehen", "not seen open");
    case Cell::WasOpen:
        return i18n::tr("war offen, beim letzten Scan nicht", "was open, not in the last scan");
    case Cell::Open:
        return i18n::tr("offen", "open");
    case Cell::NewlyOpen:
        return i18n::tr("offen – in den letzten 24 h neu", "open – new in the last 24 h");
    }
    return "";
}

std::vector<std::string> cell_tip(const Matrix& m, const watch::Inventory& inv, std::size_t row,
                                  std::size_t column)
{
    std::vector<std::string> lines;
    if (row >= m.rows.size() || column >= m.ports.size()) return lines;
    const auto& r = m.rows[row];
    const auto& d = inv.devices[r.device];
    auto p = m.ports[column];
    auto c = r.cells[column];
    lines.push_back(inv.name(d.key) + " · " + ip_text::dotted(d.ip));
    lines.push_back("Port " + std::to_string(p) + " " + port_service(p));
    lines.push_back(cell_text(c));
    if (c == Cell::NewlyOpen && r.opened)
        lines.push_back(std::string(i18n::tr("aufgegangen", "opened")) + " " + watch::fmt_time(*r.opened));
    if (c != Cell::NotSeen)
        if (auto why = risk(p)) lines.push_back("⚠ " + *why);
    return lines;
}

std::string footnote(std::string_view scanner_ports)
{
    return std::string(i18n::tr("Geprüfte Ports im Scanner:", "Ports checked by the scanner:")) + " " +
           std::string(scanner_ports) + ". " +
           i18n::tr("Leer heißt „nicht offen gesehen“ – nicht geprüfte Ports erscheinen gar nicht.",
                    "Empty means \"not seen open\" – unchecked ports do not appear at all.");
}

std::string empty_hint()
{
    return i18n::tr(
        "Keine offenen Ports bekannt. Tipp: im IP-Scanner „Sicherheits-Ports“ wählen und scannen.",
        "No open ports known. Tip: pick \"Security ports\" in the IP scanner and scan.");
}

} // namespace ports_matrix
