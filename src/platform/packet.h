// Link-layer capture from one interface: an AF_PACKET raw socket bound to the
// interface by index with a TPACKET_V3 receive ring mapped into our memory.
//
// The kernel fills fixed-size blocks of the ring (32 of 128 KiB) with
// variable-length frame records and hands a block to us when it is full or
// when its block time-out (200 ms) passes, so light traffic is still
// delivered; while nobody reads, the ring lasts at least 6.4 s of light
// traffic (packet.cpp says why). On loopback the kernel is told to leave out
// each packet's outgoing copy. A read waits at most
// 500 ms in poll(), then walks every block the kernel has handed over and gives
// the blocks back. Frames reach the callback as views into the ring, valid
// during the call only.
//
// Needs CAP_NET_RAW; without it opening fails with EPERM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform::packet {

// Link types handed on with every frame (the pcap numbering): Ethernet and
// loopback frames both carry an Ethernet header on Linux, tun and other
// headerless devices give the bare IP packet.
inline constexpr std::uint32_t LINK_ETHERNET = 1;
inline constexpr std::uint32_t LINK_RAW_IP = 12;
// Any other hardware type is handed on as this base plus the ARPHRD number:
// outside the pcap numbers, so the parser reads nothing from such frames.
inline constexpr std::uint32_t LINK_OTHER_BASE = 0x10000;

// The link type for an ARPHRD_* hardware type.
std::uint32_t link_type_for(std::uint16_t hardware_type);

// Longest interface name the kernel knows (IFNAMSIZ less the terminator).
inline constexpr std::size_t MAX_NAME = 15;

// One frame as the callback sees it.
using FrameFn = std::function<void(std::span<const std::uint8_t> bytes, std::uint32_t wire_len, double ts)>;

// Walks one ring block as the kernel laid it out (struct tpacket_block_desc,
// then tpacket3_hdr records chained by tp_next_offset, host byte order) and
// calls `fn` for every complete record in order. Every offset and length is
// checked against the block: a record that points outside it ends the walk,
// and the frames before it are delivered. Records whose direction is
// PACKET_OUTGOING are skipped when `drop_outgoing` is set (loopback shows
// every packet twice, once on the way out and once on the way in; the
// capture's socket filter already keeps them out of its ring).
// Returns the number of frames delivered.
std::size_t walk_block(std::span<const std::uint8_t> block, bool drop_outgoing, const FrameFn& fn);

// Kernel counters of a capture since the last call (PACKET_STATISTICS, which
// the kernel resets on every read).
struct Counters {
    // Both count frames a read would have handed over: on loopback the
    // incoming copies only.
    std::uint64_t packets = 0; // frames that reached the socket, dropped ones included
    std::uint64_t drops = 0;   // frames lost because the ring was full
};

class Capture {
public:
    // Opens a capture on `iface`; promiscuous through PACKET_MR_PROMISC, which
    // the kernel withdraws when the socket closes. On failure gives none and
    // puts the error text into `error`: "<what>: <os error>", where <what> is
    // "packet socket" when the socket cannot be made, the interface name when
    // it cannot be found or bound, "packet ring", "packet filter" (loopback)
    // or "promiscuous mode".
    static std::unique_ptr<Capture> open(const std::string& iface, bool promiscuous, std::string& error);

    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Waits at most 500 ms for blocks, then hands every frame of every block
    // the kernel has finished to `fn`, in order. Gives the bare OS error text
    // when the socket reports an error (the interface went away or down).
    std::optional<std::string> read(const FrameFn& fn);

    std::uint32_t link_type() const { return link_type_; }
    Counters counters();

private:
    Capture() = default;

    int fd_ = -1;
    std::uint8_t* ring_ = nullptr;
    std::size_t block_size_ = 0;
    std::size_t blocks_ = 0;
    std::size_t next_ = 0; // the block the kernel fills next, in ring order
    std::uint32_t link_type_ = 0;
    bool drop_outgoing_ = false;
};

// Whether this process may make an AF_PACKET socket at all.
bool have_access();

} // namespace platform::packet
