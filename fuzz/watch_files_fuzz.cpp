// The inventory's file readers: devices, events, history and settings text.
// Every reader must take any bytes; once written (which cleans the texts),
// records must read back unchanged.
#include "inventory/watch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto devices = watch::read_devices(watch::devices_text(watch::read_devices(text)));
    if (watch::read_devices(watch::devices_text(devices)) != devices) std::abort();
    auto events = watch::read_events(watch::events_text(watch::read_events(text)));
    if (watch::read_events(watch::events_text(events)) != events) std::abort();
    auto history = watch::read_history(text);
    if (watch::read_history(watch::history_text(history)) != history) std::abort();
    watch::Watcher w;
    watch::read_conf(text, w);
    return 0;
}
