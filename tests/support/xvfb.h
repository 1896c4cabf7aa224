// Runs the real program window under Xvfb (Mesa's software OpenGL) for one
// screenshot, inside this process's private network namespace, so that the
// program's start-up datagram and any sweep stay on this machine.
//
//   xvfb::Options o;
//   o.args = {"--lang", "en", "--tab", "settings"};
//   o.prepare = [](const std::filesystem::path& settings) { /* write fixture files */ };
//   xvfb::Shot s = xvfb::screenshot(o);
//   EXPECT_EQ(s.exit_code, 0);  EXPECT_EQ(s.pixel(10, 10)[0], 236);
//
// Every run gets a fresh HOME and XDG_DATA_HOME under a temporary folder whose
// path has the same length and glyph widths in every run; the
// settings folder ("Q7 Ombrix" inside XDG_DATA_HOME) is made before `prepare`
// runs. Xvfb picks a free display itself (-displayfd), so runs may go in
// parallel. The program gets the test's TZ, so both agree on local time. The
// temporary folder is removed by the Shot's destructor.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace xvfb {

struct Options {
    std::vector<std::string> args; // program arguments after the screenshot options
    std::vector<std::string> env;  // further "NAME=value" entries of the program's environment
    int width = 1000;              // --size
    int height = 650;
    int wait_s = 1; // --wait
    // Called with the settings folder before the program starts.
    std::function<void(const std::filesystem::path& settings)> prepare;
    // Called once the program runs; without a screenshot the program is ended
    // when it returns.
    std::function<void(const struct Running&)> running;
    // Where the pointer rests on the X screen when the program starts;
    // negative: in the screen's margin, outside the window.
    int pointer_x = -1;
    int pointer_y = -1;
    std::chrono::seconds deadline{90};     // the program is killed after this
    bool screenshot = true;                // false: no --screenshot; `running` must end the run by returning
    std::filesystem::path screenshot_path; // empty: out.png in the temporary folder
    // The program to run with the screenshot options; empty: the application
    // (OMBRIX_BINARY). Test windows of their own take the same options.
    std::filesystem::path program;
};

struct Running {
    int pid = 0;
    std::string display; // ":N"
    std::filesystem::path settings;
};

struct Shot {
    Shot() = default;
    Shot(Shot&&) noexcept;
    Shot& operator=(Shot&&) noexcept;
    ~Shot();

    bool started = false;      // Xvfb and the program could be started
    std::string error;         // why not
    int exit_code = -1;        // the program's exit status (-1: killed or not run)
    std::string stderr_text;   // the program's standard error
    std::filesystem::path dir; // the temporary folder (home, settings, out.png)
    std::filesystem::path settings;
    bool loaded = false; // out.png exists and decodes
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    std::array<std::uint8_t, 4> pixel(int x, int y) const;
};

// The whole X screen of a display, read with XGetImage (RGBA, alpha 255).
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    std::array<std::uint8_t, 4> pixel(int x, int y) const;
    // Number of pixels of exactly this colour.
    std::size_t count(int r, int g, int b) const;
};
Image grab_screen(const std::string& display);
// Moves the pointer of the display to (x, y) and clicks the left button
// there (XTest). False when the display or the extension is missing.
bool click(const std::string& display, int x, int y);
// Moves the pointer of the display to (x, y) without a click (XTest).
bool move_pointer(const std::string& display, int x, int y);
// Turns the mouse wheel at (x, y) by `notches`: down when positive, up
// when negative (XTest).
bool wheel(const std::string& display, int x, int y, int notches);

// Asks every top-level window of the display to close, as a window manager
// does for the close button (a WM_DELETE_WINDOW client message), so the
// program ends through its own exit path. False when the display cannot be
// opened or no window takes the message.
bool close_windows(const std::string& display);
// Writes the image as PNG (for looking at a failed run); false on failure.
bool save_png(const Image& image, const std::filesystem::path& path);

// A new, empty file of a name no other test or run uses, in the temporary
// folder: "ombrix-NAME-XXXXXX.png", for keeping the picture of a failed run.
// Empty when it cannot be made.
std::filesystem::path failure_picture(const std::string& name);

// Starts Xvfb with a screen of `screen` ("WxHxD") on a free display it picks
// itself (-displayfd), so test programs running at once each get their own.
// Gives its pid and display number ("N"); pid -1 when it did not start.
std::pair<int, std::string> start_server(const std::string& screen);

// An Xvfb of its own for a test that needs an X display but no program
// window (a notification server, say): started on a display it picks itself,
// like the screenshot runs; ended and reaped by the destructor.
class Server {
public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    bool ok() const { return pid_ > 0; }
    // ":N"; empty when Xvfb did not start.
    const std::string& display() const { return display_; }

private:
    int pid_ = -1;
    std::string display_;
};

// Starts Xvfb and the program (OMBRIX_BINARY unless Options::program) and
// waits for it. Enters a
// private network namespace first (testnet::enter_private_netns) unless the
// process is in one already.
Shot screenshot(const Options& opts);

} // namespace xvfb
