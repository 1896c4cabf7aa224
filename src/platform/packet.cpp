#include "platform/packet.h"

#include "platform/os_error.h"
#include "wire/reader.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::packet {

namespace {

// The ring's shape: 32 blocks of 128 KiB, 4 MiB in all.
//
// A block carries any frame up to its own size less the block and record
// headers, so GSO super-frames of 64 KiB on veth and loopback fit whole.
//
// The kernel fills one block at a time. It hands a block to us when the next
// frame does not fit, or when its block timer (every BLOCK_TIMEOUT_MS) finds
// the block holding frames; an empty block stays open. So at low rates every
// block holds one time-out's worth of frames however few they are, and while
// the capture thread does not read (the process is held up, or the thread
// waits for the statistics lock) the ring lasts blocks x time-out: 32 x 200 ms
// = 6.4 s. At higher rates it lasts at most 4 MiB / rate, less where the
// timer hands over blocks part-filled: about 2 s at 1,000 frames of 1,400
// bytes a second, 0.3 s at 100 Mbit/s. Fewer, larger blocks would
// last only their number of time-outs at any rate. A frame that finds the
// next block not yet given back is dropped and counted (Capture::counters).
// The time-out is also the longest light traffic waits before a read sees
// it; the view's rates average over seconds.
constexpr std::uint32_t BLOCK_SIZE = 128u << 10;
constexpr std::uint32_t BLOCK_COUNT = 32;
static_assert(BLOCK_SIZE >= 65536 + 4096, "a GSO frame of 64 KiB with its headers fits one block");
// Only used by the kernel to count frame slots; TPACKET_V3 packs records by
// their real length.
constexpr std::uint32_t FRAME_SLOT = 2048;
constexpr std::uint32_t BLOCK_TIMEOUT_MS = 200;
constexpr int POLL_MS = 500;

// Offsets of the kernel's ring structures (linux/if_packet.h), checked
// against the real definitions so the walk below never drifts from them.
constexpr std::size_t BD_STATUS = 8;
constexpr std::size_t BD_NUM_PKTS = 12;
constexpr std::size_t BD_FIRST_PKT = 16;
constexpr std::size_t BD_BLK_LEN = 20;
constexpr std::size_t BD_SIZE = 48;
static_assert(offsetof(tpacket_block_desc, hdr) + offsetof(tpacket_hdr_v1, block_status) == BD_STATUS);
static_assert(offsetof(tpacket_block_desc, hdr) + offsetof(tpacket_hdr_v1, num_pkts) == BD_NUM_PKTS);
static_assert(offsetof(tpacket_block_desc, hdr) + offsetof(tpacket_hdr_v1, offset_to_first_pkt) ==
              BD_FIRST_PKT);
static_assert(offsetof(tpacket_block_desc, hdr) + offsetof(tpacket_hdr_v1, blk_len) == BD_BLK_LEN);
static_assert(sizeof(tpacket_block_desc) == BD_SIZE);

constexpr std::size_t PH_NEXT = 0;
constexpr std::size_t PH_SEC = 4;
constexpr std::size_t PH_NSEC = 8;
constexpr std::size_t PH_SNAPLEN = 12;
constexpr std::size_t PH_LEN = 16;
constexpr std::size_t PH_MAC = 24;
constexpr std::size_t PH_SIZE = 48;
// The kernel puts a struct sockaddr_ll right after the aligned record header;
// its packet type says whether the frame went out or came in.
constexpr std::size_t PH_PKTTYPE = TPACKET_ALIGN(PH_SIZE) + offsetof(sockaddr_ll, sll_pkttype);
static_assert(offsetof(tpacket3_hdr, tp_next_offset) == PH_NEXT);
static_assert(offsetof(tpacket3_hdr, tp_sec) == PH_SEC);
static_assert(offsetof(tpacket3_hdr, tp_nsec) == PH_NSEC);
static_assert(offsetof(tpacket3_hdr, tp_snaplen) == PH_SNAPLEN);
static_assert(offsetof(tpacket3_hdr, tp_len) == PH_LEN);
static_assert(offsetof(tpacket3_hdr, tp_mac) == PH_MAC);
static_assert(sizeof(tpacket3_hdr) == PH_SIZE);

// The ring is in host byte order; the reader checks the bounds.
std::uint32_t host_u32(wire::Reader& r)
{
    auto b = r.bytes(4);
    std::uint32_t v = 0;
    if (b.size() == 4) std::memcpy(&v, b.data(), 4);
    return v;
}

std::uint16_t host_u16(wire::Reader& r)
{
    auto b = r.bytes(2);
    std::uint16_t v = 0;
    if (b.size() == 2) std::memcpy(&v, b.data(), 2);
    return v;
}

// Loopback shows every packet twice, once on the way out and once on the way
// in, and the kernel counts a copy it cannot queue as a drop whichever way it
// went. This socket filter (classic BPF, run by the kernel before the ring)
// refuses the outgoing copies, so they are neither queued nor counted: the
// frames read and the kernel's drops are then both counts of packets, each
// at most what was sent. `ld pkttype; jeq #PACKET_OUTGOING, drop; ret #-1`.
bool refuse_outgoing(int fd)
{
    sock_filter code[] = {
        {BPF_LD | BPF_B | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE)},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, PACKET_OUTGOING},
        {BPF_RET | BPF_K, 0, 0, 0},          // refused
        {BPF_RET | BPF_K, 0, 0, 0xFFFFFFFF}, // the whole frame
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

std::uint32_t* block_status(std::uint8_t* block)
{
    // Shared with the kernel: read with acquire, written with release.
    return reinterpret_cast<std::uint32_t*>(block + BD_STATUS);
}

} // namespace

std::uint32_t link_type_for(std::uint16_t hardware_type)
{
    switch (hardware_type) {
    case ARPHRD_ETHER:
    case ARPHRD_LOOPBACK:
        return LINK_ETHERNET;
    case ARPHRD_NONE:
    case ARPHRD_RAWIP:
        return LINK_RAW_IP;
    default:
        return LINK_OTHER_BASE + hardware_type;
    }
}

std::size_t walk_block(std::span<const std::uint8_t> block, bool drop_outgoing, const FrameFn& fn)
{
    wire::Reader head(block);
    head.skip(BD_NUM_PKTS);
    const std::uint32_t count = host_u32(head);
    const std::uint32_t first = host_u32(head);
    const std::uint32_t used = host_u32(head);
    if (!head.ok()) return 0;
    // Records lie within the bytes the kernel says it used, never past the block.
    if (used < block.size()) block = block.first(used);

    std::size_t delivered = 0;
    std::size_t offset = first;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (offset < BD_SIZE || offset > block.size()) break;
        const auto record = block.subspan(offset);
        wire::Reader r(record);
        const std::uint32_t next = host_u32(r);
        const std::uint32_t sec = host_u32(r);
        const std::uint32_t nsec = host_u32(r);
        const std::uint32_t snaplen = host_u32(r);
        const std::uint32_t wire_len = host_u32(r);
        r.skip(PH_MAC - PH_LEN - 4);
        const std::uint16_t mac = host_u16(r);
        if (!r.ok()) break;
        // The frame must start after the record header and end inside the block.
        if (mac < PH_SIZE || mac > record.size() || snaplen > record.size() - mac) break;
        bool outgoing = false;
        if (record.size() > PH_PKTTYPE && PH_PKTTYPE < mac) outgoing = record[PH_PKTTYPE] == PACKET_OUTGOING;
        if (!(drop_outgoing && outgoing)) {
            fn(record.subspan(mac, snaplen), wire_len,
               static_cast<double>(sec) + static_cast<double>(nsec) / 1e9);
            ++delivered;
        }
        if (next == 0) break; // the last record of the block
        if (next > record.size()) break;
        offset += next;
    }
    return delivered;
}

std::unique_ptr<Capture> Capture::open(const std::string& iface, bool promiscuous, std::string& error)
{
    // The kernel's names are at most 15 bytes: a longer name (or one holding a
    // NUL) cannot name an interface, and cutting it could bind another one.
    if (iface.empty() || iface.size() > MAX_NAME || iface.find('\0') != std::string::npos) {
        error = iface + ": " + os_error(ENODEV);
        return nullptr;
    }
    // Protocol 0: nothing is received until the bind below names the interface.
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "packet socket: " + os_error(errno);
        return nullptr;
    }
    std::unique_ptr<Capture> c(new Capture());
    c->fd_ = fd;

    const unsigned index = if_nametoindex(iface.c_str());
    if (index == 0) {
        error = iface + ": " + os_error(errno);
        return nullptr;
    }
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, iface.data(), iface.size());
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) != 0) {
        error = iface + ": " + os_error(errno);
        return nullptr;
    }
    const auto hardware = static_cast<std::uint16_t>(ifr.ifr_hwaddr.sa_family);
    c->link_type_ = link_type_for(hardware);
    c->drop_outgoing_ = hardware == ARPHRD_LOOPBACK;

    int version = TPACKET_V3;
    if (setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) {
        error = "packet ring: " + os_error(errno);
        return nullptr;
    }
    tpacket_req3 req{};
    req.tp_block_size = BLOCK_SIZE;
    req.tp_block_nr = BLOCK_COUNT;
    req.tp_frame_size = FRAME_SLOT;
    req.tp_frame_nr = BLOCK_SIZE / FRAME_SLOT * BLOCK_COUNT;
    req.tp_retire_blk_tov = BLOCK_TIMEOUT_MS;
    if (setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &req, sizeof req) != 0) {
        error = "packet ring: " + os_error(errno);
        return nullptr;
    }
    const std::size_t bytes = std::size_t{BLOCK_SIZE} * BLOCK_COUNT;
    void* ring = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (ring == MAP_FAILED) {
        error = "packet ring: " + os_error(errno);
        return nullptr;
    }
    c->ring_ = static_cast<std::uint8_t*>(ring);
    c->block_size_ = BLOCK_SIZE;
    c->blocks_ = BLOCK_COUNT;

    // Before the bind, so no outgoing copy is ever queued or counted.
    if (c->drop_outgoing_ && !refuse_outgoing(fd)) {
        error = "packet filter: " + os_error(errno);
        return nullptr;
    }

    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(index);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sll), sizeof sll) != 0) {
        error = iface + ": " + os_error(errno);
        return nullptr;
    }
    if (promiscuous) {
        packet_mreq mr{};
        mr.mr_ifindex = static_cast<int>(index);
        mr.mr_type = PACKET_MR_PROMISC;
        if (setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) != 0) {
            error = "promiscuous mode: " + os_error(errno);
            return nullptr;
        }
    }
    return c;
}

Capture::~Capture()
{
    if (ring_) munmap(ring_, block_size_ * blocks_);
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> Capture::read(const FrameFn& fn)
{
    auto ready = [this] {
        return (__atomic_load_n(block_status(ring_ + next_ * block_size_), __ATOMIC_ACQUIRE) &
                TP_STATUS_USER) != 0;
    };
    std::optional<std::string> failure;
    if (!ready()) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, POLL_MS);
        if (r < 0) return errno == EINTR ? std::nullopt : std::optional(os_error(errno));
        if (p.revents & (POLLERR | POLLNVAL)) {
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err != 0)
                failure = os_error(err);
            else if (p.revents & POLLNVAL)
                failure = os_error(EBADF);
        }
    }
    // Every finished block in ring order; each goes back to the kernel after its walk.
    for (std::size_t n = 0; n < blocks_ && ready(); ++n) {
        std::uint8_t* block = ring_ + next_ * block_size_;
        walk_block({block, block_size_}, drop_outgoing_, fn);
        __atomic_store_n(block_status(block), TP_STATUS_KERNEL, __ATOMIC_RELEASE);
        next_ = (next_ + 1) % blocks_;
    }
    return failure;
}

Counters Capture::counters()
{
    tpacket_stats_v3 st{};
    socklen_t len = sizeof st;
    if (getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &st, &len) != 0) return {};
    // The kernel's packet count already includes the drops.
    return {st.tp_packets, st.tp_drops};
}

bool have_access()
{
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace platform::packet
