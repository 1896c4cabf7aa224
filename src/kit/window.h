// The window path of the program: what the entry hands to the window shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct WindowDesc {
    std::string title = "Q7 Ombrix";
    float width = 1100.0f; // inner size in points
    float height = 700.0f;
    std::optional<std::string> screenshot; // path; present only in screenshot mode
    std::vector<std::string> args;         // the whole argument list, for --tab, --font, --zoom, --wait
};

namespace window {

// What the window shell drives: built once the GUI context and fonts exist,
// then called every frame. The program's entry hands in the factory, so the
// shell names no application type.
class Frame {
public:
    virtual ~Frame() = default;
    // One frame, between NewFrame and Render, inside the window-filling ImGui window.
    virtual void update() = 0;
    // Once, when the window closes.
    virtual void on_exit() = 0;
};
using FrameFactory = std::function<std::unique_ptr<Frame>(const WindowDesc& desc)>;

} // namespace window

// Opens the window, builds the frame with `make_frame` and runs the frame loop
// until the window closes or a caught stop signal (platform/stop_signal.h)
// asks it to; both end through Frame::on_exit. Gives the process exit status: 0 after a normal
// close, 1 when the window shell cannot start (its error written to standard
// error). A screenshot run ends the process itself.
int run_window(const WindowDesc& desc, const window::FrameFactory& make_frame);

// Services of the running window to the views, GUI thread only.
namespace window {

// Asks for a frame after `delay` even without input (0: at once). The earliest
// request of a frame wins; without any request the window waits for input.
void request_frame_after(std::chrono::milliseconds delay);
// The earliest frame asked for since the window shell last drew one (or since
// the last call), and forgets it: for a driver without a window, which draws
// frames only when they are asked for, as the shell does without input.
std::optional<std::chrono::steady_clock::time_point> take_frame_request();

// An RGBA image, 4 bytes per pixel (red, green, blue, alpha), rows from the top.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Asks for a copy of the next rendered frame; take_screenshot hands it over in
// a later frame, once.
void request_screenshot();
std::optional<Image> take_screenshot();

// A texture in the window's drawing context (id 0: none).
struct Texture {
    std::uint64_t id = 0;
    int width = 0;
    int height = 0;
};
// Uploads RGBA pixels (unmultiplied alpha) with linear filtering; none without
// a drawing context.
std::optional<Texture> upload_texture(const Image& image);
// Decodes a PNG file held in memory into RGBA pixels.
std::optional<Image> decode_png(const std::uint8_t* data, std::size_t size);

} // namespace window
