#include "support/hostile_names.h"

namespace testnet {

std::vector<HostileName> hostile_names()
{
    // A colour escape, a right-to-left override, a line break and a tab in
    // front of 320 letters: the letters fill what the cap leaves.
    const std::string evil_kept = "[31mEVIL [0m  RTL   2nd line   ";
    std::string umlauts;
    for (int i = 0; i < 200; ++i) umlauts += "\u00fc";
    std::string umlauts_kept;
    for (int i = 0; i < 126; ++i) umlauts_kept += "\u00fc"; // 252 bytes: the 127th would split
    return {
        {"\x1b[31mEVIL \x1b[0m \u202E RTL \n 2nd line \r\t" + std::string(320, 'N'),
         evil_kept + std::string(253 - evil_kept.size(), 'N')},
        {"\xc2\x9b"
         "31mC1\xc2\x85next\x7f",
         "31mC1 next"}, // C1 CSI removed, C1 NEL a break, DEL removed
        {"\u2066iso\u2067late\u2068d\u2069 \u200emark\u200f\u202a!\u202c\u061c", "isolated mark!"},
        {"gi1/0/\x07\x08"
         "24\x1b",
         "gi1/0/24"},
        {"caf\xe9 \xc0\xaf", "caf\uFFFD \uFFFD\uFFFD"}, // invalid UTF-8 replaced
        {umlauts, umlauts_kept},
    };
}

} // namespace testnet
