// What the flow-export collector hands to the traffic statistics: one exported
// flow (NetFlow v5/v9, IPFIX) or one sampled packet header (sFlow v5).
#pragma once

#include "traffic/parse.h"

#include <cstdint>
#include <vector>

namespace traffic::flow {

// One exported flow, as the exporter counted it (for NetFlow v5 already
// multiplied by the sampling interval).
struct Record {
    std::uint64_t bytes = 0;
    std::uint64_t packets = 0;
    std::uint16_t src_port = 0;
    std::uint16_t dst_port = 0;
    parse::Proto proto; // Tcp for 6, Udp for 17, Other with the number otherwise
    Ip src;
    Ip dst;
};

// One sFlow sampled packet header.
struct Sample {
    std::vector<std::uint8_t> header; // the sampled bytes, starting with the Ethernet header
    std::uint64_t frame_length = 0;   // length of the sampled frame on the wire
    std::uint64_t sampling_rate = 1;  // one sample stands for this many frames (at least 1)
};

} // namespace traffic::flow
