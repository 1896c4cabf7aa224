// The hourly and daily statistics stores' file text: any bytes must read, and
// what a store writes (after reading them, and after recording under a net
// taken from them) must read back as the same store, key for key.
#include "inventory/daily.h"
#include "inventory/hourly.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The text up to the first NUL as a net name, so that recording meets tabs,
// line ends and broken bytes too.
std::string_view net_of(std::string_view text)
{
    return text.substr(0, std::min(text.find('\0'), std::size_t{64}));
}

void daily_store(std::string_view text)
{
    daily::Store s = daily::Store::from_tsv(text);
    std::vector<daily::Delta> deltas{{daily::Ip::v4(0x0A000001), 1, 2}};
    s.add(net_of(text), deltas, 20261217);
    std::string written = s.to_tsv();
    daily::Store back = daily::Store::from_tsv(written);
    if (back.entries != s.entries || back.to_tsv() != written) std::abort();
}

void hourly_store(std::string_view text)
{
    hourly::Store s = hourly::Store::from_tsv(text);
    s.add(net_of(text), net_of(text.substr(net_of(text).size())), 1.5, 60, 7200);
    std::string written = s.to_tsv();
    hourly::Store back = hourly::Store::from_tsv(written);
    // Sums and seconds are amounts: a damaged line never brings a NaN, an
    // infinity or a negative number into the store, where later adds would
    // keep it. So every number reads back as the same value.
    for (const auto& [k, a] : s.entries)
        if (!(a.sum >= 0 && a.sum <= std::numeric_limits<double>::max()) ||
            !(a.secs >= 0 && a.secs <= std::numeric_limits<double>::max()))
            std::abort();
    auto same = [](const auto& a, const auto& b) {
        return a.first == b.first && a.second.sum == b.second.sum && a.second.n == b.second.n &&
               a.second.secs == b.second.secs;
    };
    if (!std::equal(back.entries.begin(), back.entries.end(), s.entries.begin(), s.entries.end(), same) ||
        back.to_tsv() != written)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    daily_store(text);
    hourly_store(text);
    return 0;
}
