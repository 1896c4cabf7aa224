// The window shell: GLFW window with an OpenGL 3 context, Dear ImGui's GLFW and
// OpenGL3 back ends, and the frame loop that draws only when a frame is due.
//
// A frame is drawn when input arrived (and a few frames after it, so that
// hover and click states settle), or when a requested deadline has passed.
// Otherwise the loop blocks in waits of at most half a second, so an idle
// window costs next to no CPU; the slices let it see a stop signal
// (platform/stop_signal.h), which does not wake GLFW, and leave as the close
// button does.
//
//   [SECTION] frame requests
//   [SECTION] screenshots
//   [SECTION] textures
//   [SECTION] run_window
#include "kit/window.h"

#include "kit/artwork.h"
#include "kit/style_ui.h"
#include "platform/stop_signal.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <stb_image.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// [SECTION] frame requests

std::optional<Clock::time_point> NEXT_FRAME; // earliest requested frame
int SETTLE_FRAMES = 0;                       // frames still to draw after input
bool SHOT_WANTED = false;
std::optional<window::Image> SHOT;
bool HAVE_CONTEXT = false;
std::string GLFW_ERROR;

// Any input: draw now and a few frames after.
void woke()
{
    SETTLE_FRAMES = std::max(SETTLE_FRAMES, 3);
}

void on_error(int code, const char* text)
{
    GLFW_ERROR = "GLFW error " + std::to_string(code) + ": " + text;
}
void on_cursor(GLFWwindow*, double, double)
{
    woke();
}
void on_button(GLFWwindow*, int, int, int)
{
    woke();
}
void on_scroll(GLFWwindow*, double, double)
{
    woke();
}
void on_key(GLFWwindow*, int, int, int, int)
{
    woke();
}
void on_char(GLFWwindow*, unsigned int)
{
    woke();
}
void on_enter(GLFWwindow*, int)
{
    woke();
}
void on_focus(GLFWwindow*, int)
{
    woke();
}
void on_size(GLFWwindow*, int, int)
{
    woke();
}
void on_refresh(GLFWwindow*)
{
    woke();
}

// [SECTION] screenshots

window::Image read_back_buffer(int w, int h)
{
    window::Image img;
    img.width = w;
    img.height = h;
    const auto row = static_cast<std::size_t>(w) * 4;
    std::vector<std::uint8_t> flipped(row * static_cast<std::size_t>(h));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
    img.rgba.resize(flipped.size());
    // OpenGL's rows start at the bottom.
    for (int y = 0; y < h; ++y)
        std::copy_n(flipped.data() + static_cast<std::size_t>(h - 1 - y) * row, row,
                    img.rgba.data() + static_cast<std::size_t>(y) * row);
    return img;
}

// The inner size in screen units: positive, finite, at most 16384; anything
// else gives the usual default.
int window_extent(float points, float fallback)
{
    if (!std::isfinite(points) || points < 1.0f) points = fallback;
    return static_cast<int>(std::lround(std::min(points, 16384.0f)));
}

} // namespace

namespace window {

void request_frame_after(std::chrono::milliseconds delay)
{
    const auto t = Clock::now() + delay;
    if (!NEXT_FRAME || t < *NEXT_FRAME) NEXT_FRAME = t;
}

std::optional<Clock::time_point> take_frame_request()
{
    return std::exchange(NEXT_FRAME, std::nullopt);
}

void request_screenshot()
{
    SHOT_WANTED = true;
}

std::optional<Image> take_screenshot()
{
    auto s = std::move(SHOT);
    SHOT.reset();
    return s;
}

// [SECTION] textures

std::optional<Image> decode_png(const std::uint8_t* data, std::size_t size)
{
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &n, 4);
    if (px == nullptr) return std::nullopt;
    Image img;
    img.width = w;
    img.height = h;
    img.rgba.assign(px, px + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    stbi_image_free(px);
    return img;
}

std::optional<Texture> upload_texture(const Image& image)
{
    if (!HAVE_CONTEXT || image.width <= 0 || image.height <= 0) return std::nullopt;
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.data());
    return Texture{id, image.width, image.height};
}

} // namespace window

// [SECTION] run_window

int run_window(const WindowDesc& desc, const window::FrameFactory& make_frame)
{
    glfwSetErrorCallback(on_error);
    if (glfwInit() == GLFW_FALSE) {
        std::fprintf(stderr, "cannot open the window: %s\n",
                     GLFW_ERROR.empty() ? "GLFW failed" : GLFW_ERROR.c_str());
        return 1;
    }
    const bool shot = desc.screenshot.has_value();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE); // shown once placed
    if (shot) {
        // A screenshot run must not take the focus from the user's work.
        glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
        glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
    }
    const int w = window_extent(desc.width, 1100.0f);
    const int h = window_extent(desc.height, 700.0f);
    GLFWwindow* win = glfwCreateWindow(w, h, desc.title.c_str(), nullptr, nullptr);
    if (win == nullptr) {
        std::fprintf(stderr, "cannot open the window: %s\n",
                     GLFW_ERROR.empty() ? "no window" : GLFW_ERROR.c_str());
        glfwTerminate();
        return 1;
    }
    const auto icon_png = artwork::icon_png();
    if (auto icon = window::decode_png(icon_png.data(), icon_png.size())) {
        GLFWimage gi{icon->width, icon->height, icon->rgba.data()};
        glfwSetWindowIcon(win, 1, &gi);
    }
    if (!shot) {
        if (GLFWmonitor* mon = glfwGetPrimaryMonitor()) {
            int mx = 0, my = 0, mw = 0, mh = 0;
            glfwGetMonitorWorkarea(mon, &mx, &my, &mw, &mh);
            if (mw > 0 && mh > 0) glfwSetWindowPos(win, mx + (mw - w) / 2, my + (mh - h) / 2);
        }
    }
    glfwShowWindow(win);
    glfwMakeContextCurrent(win);
    glfwSwapInterval(shot ? 0 : 1);
    HAVE_CONTEXT = true;

    // Our callbacks first: the ImGui back end chains them.
    glfwSetCursorPosCallback(win, on_cursor);
    glfwSetMouseButtonCallback(win, on_button);
    glfwSetScrollCallback(win, on_scroll);
    glfwSetKeyCallback(win, on_key);
    glfwSetCharCallback(win, on_char);
    glfwSetCursorEnterCallback(win, on_enter);
    glfwSetWindowFocusCallback(win, on_focus);
    glfwSetFramebufferSizeCallback(win, on_size);
    glfwSetWindowRefreshCallback(win, on_refresh);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // Number fields: one click without moving lets the user type, a drag
    // changes the value.
    io.ConfigDragClickToInputText = true;
    ImGui_ImplGlfw_InitForOpenGL(win, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    std::unique_ptr<window::Frame> app = make_frame(desc);
    NEXT_FRAME = Clock::now();

    constexpr double WAIT_SLICE_S = 0.5;
    while (glfwWindowShouldClose(win) == GLFW_FALSE && platform::stop_signal() == 0) {
        const auto now = Clock::now();
        if (SETTLE_FRAMES > 0 || (NEXT_FRAME && *NEXT_FRAME <= now))
            glfwPollEvents();
        else if (NEXT_FRAME)
            glfwWaitEventsTimeout(
                std::min(std::chrono::duration<double>(*NEXT_FRAME - now).count(), WAIT_SLICE_S));
        else
            glfwWaitEventsTimeout(WAIT_SLICE_S);
        const bool due = SETTLE_FRAMES > 0 || (NEXT_FRAME && *NEXT_FRAME <= Clock::now());
        if (!due) continue;
        if (SETTLE_FRAMES > 0) --SETTLE_FRAMES;
        NEXT_FRAME.reset();

        if (style_ui::take_zoom_change()) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            style_ui::build_fonts(style_ui::zoom(), style_ui::toolkit_fonts());
            style_ui::apply_style(style_ui::zoom());
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        if (shot) {
            // A screenshot shows the window as it is without input: a pointer
            // that happens to rest on it neither hovers nor clicks anything.
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
            for (bool& down : io.MouseDown) down = false;
            io.MouseWheel = io.MouseWheelH = 0.0f;
        }
        ImGui::NewFrame();
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(vp->WorkPos);
        ImGui::SetNextWindowSize(vp->WorkSize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("##ombrix", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                         ImGuiWindowFlags_NoScrollWithMouse);
        ImGui::PopStyleVar();
        app->update();
        ImGui::End();
        // A text field with the caret wants its caret to blink.
        if (io.WantTextInput) window::request_frame_after(std::chrono::milliseconds(500));
        ImGui::Render();

        int fw = 0, fh = 0;
        glfwGetFramebufferSize(win, &fw, &fh);
        glViewport(0, 0, fw, fh);
        glClearColor(250.0f / 255.0f, 250.0f / 255.0f, 252.0f / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (SHOT_WANTED && fw > 0 && fh > 0) {
            SHOT_WANTED = false;
            SHOT = read_back_buffer(fw, fh);
            window::request_frame_after(std::chrono::milliseconds(0));
        }
        glfwSwapBuffers(win);
    }

    app->on_exit();
    app.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    HAVE_CONTEXT = false;
    glfwDestroyWindow(win);
    glfwTerminate();
    return 0;
}
