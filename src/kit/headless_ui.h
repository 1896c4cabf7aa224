// An ImGui context with the program's fonts and style but no window, for
// benchmarks and tests that lay out and paint views without a display. The
// draw lists are built as usual; nothing is rendered.
#pragma once

#include <functional>

struct ImGuiContext;

namespace headless {

class Context {
public:
    explicit Context(float width = 1200, float height = 800, float zoom = 1.0f);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // One whole frame: NewFrame, a window filling the display, `body`, Render.
    void frame(const std::function<void()>& body);

private:
    ImGuiContext* ctx_ = nullptr;
};

} // namespace headless
