// CSV export of the scanner's rows.
#pragma once

#include "scanner/scan.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace export_csv {

// One field: a leading tab, CR, "@", "+", "-" or "=" gets an apostrophe in
// front (so a spreadsheet never reads it as a formula), double quotes are
// doubled, and the whole is put in double quotes.
std::string field(std::string_view text);

// The file: a header line in the language, then one line per row sorted by
// address (stable), seven fields joined by ",", every line ending in "\n".
// The vendor is written as vendor::display shows it in the current language.
std::string render(std::vector<scan::Row> rows, bool english);

// "scan-results.csv" or, in German, "scan-ergebnis.csv".
const char* file_name(bool english);

// Writes the rows into `dir` (which is not created) through a temporary file
// that replaces the old one, and gives the status message: "Saved: PATH (N
// rows)" or "CSV export failed: PATH: REASON", in the language.
std::string write(const std::vector<scan::Row>& rows, bool english, const std::filesystem::path& dir);

// The export of the scanner tab, into the folder save_folder::choose gives;
// the message carries its note when the home folder took the desktop's place,
// and a failure names the path tried.
std::string export_to(const std::vector<scan::Row>& rows, bool english,
                      const std::optional<std::filesystem::path>& desktop,
                      const std::optional<std::filesystem::path>& home);

} // namespace export_csv
