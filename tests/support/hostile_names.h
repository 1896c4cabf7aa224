// Names a hostile peer may give (escape sequences, C0 and C1 controls, bidi
// overrides, isolates and marks, line breaks and tabs, invalid UTF-8, far
// more than the longest name kept) and what the program keeps of each as an
// SNMP name: controls and bidi characters removed, line breaks and tabs as
// spaces, trimmed, cut to 253 bytes between characters.
#pragma once

#include <string>
#include <vector>

namespace testnet {

struct HostileName {
    std::string raw;   // the bytes the peer sends
    std::string clean; // the name the program keeps and shows
};

std::vector<HostileName> hostile_names();

} // namespace testnet
