// How GoogleTest prints the enumerations of the SNMP client and the switch
// sweep in a failure: by name rather than as bytes.
#pragma once

#include "traffic/snmp.h"
#include "traffic/topology.h"

#include <ostream>

namespace traffic::snmp {

inline void PrintTo(End end, std::ostream* os)
{
    switch (end) {
    case End::Table:
        *os << "End::Table";
        return;
    case End::RowLimit:
        *os << "End::RowLimit";
        return;
    case End::ByteLimit:
        *os << "End::ByteLimit";
        return;
    case End::Budget:
        *os << "End::Budget";
        return;
    case End::Silent:
        *os << "End::Silent";
        return;
    case End::AgentError:
        *os << "End::AgentError";
        return;
    case End::Stalled:
        *os << "End::Stalled";
        return;
    case End::TimeLimit:
        *os << "End::TimeLimit";
        return;
    }
    *os << "End(" << static_cast<int>(end) << ")";
}

} // namespace traffic::snmp

namespace traffic::topology {

inline void PrintTo(Heard heard, std::ostream* os)
{
    switch (heard) {
    case Heard::Silent:
        *os << "Heard::Silent";
        return;
    case Heard::Other:
        *os << "Heard::Other";
        return;
    case Heard::Bridge:
        *os << "Heard::Bridge";
        return;
    }
    *os << "Heard(" << static_cast<int>(heard) << ")";
}

} // namespace traffic::topology
