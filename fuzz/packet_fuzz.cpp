// Frame parser and the statistics behind it. The first input byte picks the
// link type (0 loopback, 1 Ethernet, 2 raw IP, 3 an unread type); the rest
// is the frame, fed to a Stats in both modes.
#include "traffic/stats.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    static constexpr std::uint32_t LINKS[] = {0, 1, 12, 113};
    const std::uint32_t link = LINKS[data[0] % 4];
    std::span<const std::uint8_t> frame(data + 1, size - 1);
    if (auto p = traffic::parse::packet(link, frame)) {
        (void)traffic::parse::dns(p->payload);
        (void)traffic::parse::tls_sni(p->payload);
    }
    // One pair for the whole run, emptied for each input: a fresh Stats
    // writes out its whole tables on the first insert, which would cost
    // far more than parsing the frame.
    static traffic::stats::Stats own({traffic::Ip::v4(0xC0A8010Au)});
    static traffic::stats::Stats net =
        traffic::stats::Stats::for_lan(*traffic::stats::Lan::from_cidr("192.168.1.0/24"));
    for (auto* s : {&own, &net}) {
        s->clear();
        // Twice: the second time the DNS answer may find the query of the first.
        s->add(link, frame, frame.size(), 1.0);
        s->add(link, frame, 60, 2.0);
        if (link == 1)
            s->add_sample({std::vector<std::uint8_t>(frame.begin(), frame.end()), 1500, 1000}, 3.0);
    }
    return 0;
}
