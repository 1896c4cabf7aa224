// The network tools tab's state, held by the application object.
//
// This is the outline the application object needs: the fields the frame
// dispatch fills with defaults on the first tools-tab frame, the shared output
// text and running flag that the tools' threads write. The tools themselves
// join later.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tools {

// Text appended by the tools' threads and read by the output pane.
struct Output {
    mutable std::mutex mutex;
    std::string text;
    void append(const std::string& s)
    {
        std::lock_guard lock(mutex);
        text += s;
    }
    std::string copy() const
    {
        std::lock_guard lock(mutex);
        return text;
    }
};

// A running external process of a tool (none while nothing runs).
struct Child {
    std::mutex mutex;
    int pid = 0;
};

class Tools {
public:
    std::uint32_t tool = 0;    // the selected tool
    std::uint32_t packets = 0; // 0: the tab's defaults are not set yet
    std::string ports;
    std::string target;
    std::string nc_port;
    std::string nc_send;
    std::string iface;
    std::shared_ptr<Output> output = std::make_shared<Output>();
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Child> child = std::make_shared<Child>();

    // Fills the defaults once, on the first tools-tab frame (packets == 0).
    void fill_defaults(const std::string& default_iface);
};

} // namespace tools
