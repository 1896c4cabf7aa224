#include "scanner/export_csv.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/save_folder.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "scanner/vendor.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace export_csv {

std::string field(std::string_view text)
{
    std::string out = "\"";
    if (!text.empty()) {
        const char c = text.front();
        if (c == '\t' || c == '\r' || c == '@' || c == '+' || c == '-' || c == '=') out += '\'';
    }
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

const char* file_name(bool english)
{
    return english ? "scan-results.csv" : "scan-ergebnis.csv";
}

std::string render(std::vector<scan::Row> rows, bool english)
{
    std::stable_sort(rows.begin(), rows.end(),
                     [](const scan::Row& a, const scan::Row& b) { return a.ip < b.ip; });
    std::string out;
    auto line = [&out](std::initializer_list<std::string_view> fields) {
        bool first = true;
        for (std::string_view f : fields) {
            if (!first) out += ',';
            first = false;
            out += field(f);
        }
        out += '\n';
    };
    line({"IP", "Ping", "TTL", "Hostname", "Ports", english ? "MAC address" : "MAC-Adresse",
          english ? "Vendor" : "Hersteller"});
    for (const scan::Row& r : rows) {
        line({ip_text::dotted(r.ip), r.ping, r.ttl, r.hostname, r.ports, r.mac, vendor::display(r.vendor)});
    }
    return out;
}

std::string write(const std::vector<scan::Row>& rows, bool english, const std::filesystem::path& dir)
{
    const std::filesystem::path path = dir / file_name(english);
    std::optional<std::string> err;
    std::error_code ec;
    // The desktop folder is not created: a missing one is an error.
    if (!std::filesystem::is_directory(dir, ec))
        err = platform::os_error(ENOENT);
    else
        err = platform::write_file_atomic(path, render(rows, english));
    if (err)
        return std::string(english ? "CSV export failed:" : "CSV-Export fehlgeschlagen:") + " " +
               path.string() + ": " + *err;
    return std::string(english ? "Saved:" : "Gespeichert:") + " " + path.string() + " (" +
           std::to_string(rows.size()) + " " + (english ? "rows" : "Zeilen") + ")";
}

std::string export_to(const std::vector<scan::Row>& rows, bool english,
                      const std::optional<std::filesystem::path>& desktop,
                      const std::optional<std::filesystem::path>& home)
{
    const save_folder::Place place = save_folder::choose(desktop, home);
    return write(rows, english, place.dir) + save_folder::note(place, english);
}

} // namespace export_csv

namespace scan {

void Scanner::export_csv()
{
    message =
        ::export_csv::export_to(results(), i18n::english(), platform::desktop_dir(), platform::home_dir());
}

} // namespace scan
