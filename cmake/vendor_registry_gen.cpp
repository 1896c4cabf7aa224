// Build-time generator of the MAC vendor registry text.
//
//   vendor_registry_gen OUT MA-L.csv [SUBDIVIDED.csv ...]
//
// Reads the IEEE's MA-L listing (CSV: Registry, Assignment, Organization Name,
// Organization Address) and writes one "PPPPPP\tName\n" line per 24-bit prefix,
// sorted by prefix and unique (a later row replaces an earlier one). Names have
// control characters turned into blanks and are trimmed; rows with an empty
// name or a malformed assignment are skipped. The further files (MA-M, MA-S)
// add the 24-bit prefixes they subdivide under "IEEE Registration Authority"
// when the MA-L listing does not already hold them.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// RFC 4180 records: quoted fields may hold commas, doubled quotes and line breaks.
std::vector<std::vector<std::string>> read_csv(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else {
            field += c;
        }
    }
    if (!field.empty() || !row.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string clean_name(const std::string& raw)
{
    std::string s;
    for (unsigned char c : raw) s += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
    // Trim blanks and no-break spaces (U+00A0, C2 A0 in UTF-8) at both ends.
    for (;;) {
        if (!s.empty() && s.back() == ' ')
            s.pop_back();
        else if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\xC2\xA0") == 0)
            s.resize(s.size() - 2);
        else
            break;
    }
    std::size_t start = 0;
    for (;;) {
        if (start < s.size() && s[start] == ' ')
            ++start;
        else if (s.compare(start, 2, "\xC2\xA0") == 0)
            start += 2;
        else
            break;
    }
    return s.substr(start);
}

bool prefix_of(const std::string& assignment, std::string& out)
{
    if (assignment.size() < 6) return false;
    out.clear();
    for (std::size_t i = 0; i < 6; ++i) {
        char c = assignment[i];
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
        out += c;
    }
    return true;
}

bool read_file(const char* path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: vendor_registry_gen OUT MA-L.csv [SUBDIVIDED.csv ...]\n";
        return 2;
    }
    std::map<std::string, std::string> table;
    std::string prefix;
    for (int f = 2; f < argc; ++f) {
        std::string text;
        if (!read_file(argv[f], text)) {
            std::cerr << "vendor_registry_gen: cannot read " << argv[f] << "\n";
            return 1;
        }
        bool header = true;
        for (auto& row : read_csv(text)) {
            if (header) {
                header = false;
                continue;
            }
            if (row.size() < 3 || !prefix_of(row[1], prefix)) continue;
            if (f == 2) {
                if (row[1].size() != 6) continue;
                std::string name = clean_name(row[2]);
                if (!name.empty()) table[prefix] = std::move(name);
            } else {
                table.try_emplace(prefix, "IEEE Registration Authority");
            }
        }
    }
    std::string out;
    for (auto& [p, name] : table) out += p + '\t' + name + '\n';
    std::string tmp = std::string(argv[1]) + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        o << out;
        if (!o) {
            std::cerr << "vendor_registry_gen: cannot write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[1]) != 0) {
        std::cerr << "vendor_registry_gen: cannot rename to " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
