// The about page's facts: product, version, the maker's site and the documents
// shipped with the program.
#pragma once

#include "kit/window.h"

#include <array>
#include <filesystem>
#include <optional>
#include <vector>

namespace legal {

inline constexpr const char* PRODUCT = "Q7 Ombrix";
inline constexpr const char* VERSION = "1.0.0";
inline constexpr const char* SITE = "vantorra.example"; // shown without scheme
inline constexpr const char* SITE_URL = "https://vantorra.example";
inline constexpr const char* MAKER = "Vantorra Software"; // the legal name

struct Document {
    const char* file;
    const char* de;
    const char* en;
};
inline constexpr std::array<Document, 3> DOCUMENTS{{
    {"LEGAL.md", "Rechtliche Hinweise", "Legal notice"},
    {"LICENSE", "Lizenz", "Licence"},
    {"THIRD_PARTY_LICENSES.txt", "Fremdlizenzen", "Third-party licences"},
}};

// The first of `folders` that holds `file` as a regular file; none otherwise.
std::optional<std::filesystem::path> find_in(const std::vector<std::filesystem::path>& folders,
                                             const char* file);
// The document's path: the installed resources, then the source tree's.
std::optional<std::filesystem::path> document_path(const char* file);

// The about page (about_ui.cpp). GUI thread.
void about_ui(const window::Texture& logo);

} // namespace legal
