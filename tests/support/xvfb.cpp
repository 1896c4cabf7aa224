#include "support/xvfb.h"
#include "test_paths.h"

#include "support/netns.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace xvfb {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Shot::Shot(Shot&& o) noexcept
{
    *this = std::move(o);
}

Shot& Shot::operator=(Shot&& o) noexcept
{
    if (this == &o) return *this;
    std::swap(dir, o.dir); // the other one removes our old folder, if any
    started = o.started;
    error = std::move(o.error);
    exit_code = o.exit_code;
    stderr_text = std::move(o.stderr_text);
    settings = std::move(o.settings);
    loaded = o.loaded;
    width = o.width;
    height = o.height;
    rgba = std::move(o.rgba);
    return *this;
}

Shot::~Shot()
{
    if (!dir.empty()) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

std::array<std::uint8_t, 4> Shot::pixel(int x, int y) const
{
    if (!loaded || x < 0 || y < 0 || x >= width || y >= height) return {0, 0, 0, 0};
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

std::array<std::uint8_t, 4> Image::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height) return {0, 0, 0, 0};
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

std::size_t Image::count(int r, int g, int b) const
{
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (rgba[i] == r && rgba[i + 1] == g && rgba[i + 2] == b) ++n;
    return n;
}

bool close_windows(const std::string& display)
{
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned n = 0;
    bool sent = false;
    if (XQueryTree(d, root, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = children[i];
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(del);
            e.xclient.data.l[1] = CurrentTime;
            if (XSendEvent(d, children[i], False, NoEventMask, &e)) sent = true;
        }
        if (children) XFree(children);
    }
    XSync(d, False);
    XCloseDisplay(d);
    return sent;
}

Image grab_screen(const std::string& display)
{
    Image img;
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return img;
    const Window root = DefaultRootWindow(d);
    XWindowAttributes attr{};
    XGetWindowAttributes(d, root, &attr);
    XImage* x = XGetImage(d, root, 0, 0, static_cast<unsigned>(attr.width),
                          static_cast<unsigned>(attr.height), AllPlanes, ZPixmap);
    if (x != nullptr) {
        img.width = attr.width;
        img.height = attr.height;
        img.rgba.resize(static_cast<std::size_t>(attr.width) * static_cast<std::size_t>(attr.height) * 4);
        std::size_t i = 0;
        for (int y = 0; y < attr.height; ++y) {
            for (int xx = 0; xx < attr.width; ++xx) {
                const unsigned long p = XGetPixel(x, xx, y);
                img.rgba[i++] = static_cast<std::uint8_t>((p & x->red_mask) >> 16);
                img.rgba[i++] = static_cast<std::uint8_t>((p & x->green_mask) >> 8);
                img.rgba[i++] = static_cast<std::uint8_t>(p & x->blue_mask);
                img.rgba[i++] = 255;
            }
        }
        XDestroyImage(x);
    }
    XCloseDisplay(d);
    return img;
}

namespace {

// Runs `act` on the display when it has the XTest extension; false when the
// display or the extension is missing.
template <class F> bool with_xtest(const std::string& display, F&& act)
{
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    const bool ok = XTestQueryExtension(d, &event, &error, &major, &minor) != 0;
    if (ok) act(d);
    XCloseDisplay(d);
    return ok;
}

} // namespace

bool click(const std::string& display, int x, int y)
{
    return with_xtest(display, [&](Display* d) {
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XSync(d, False);
        // The gaps pace the click like a hand's; no outcome rests on them,
        // and there is no state of the program to wait for here. The server
        // queues the crossing, press and release for the window in this
        // order, and the program reads the pointer's place from the server
        // when it draws, so the press lands where the pointer went however
        // late the program gets to it. A press and release that reach it
        // in the same frame still count as a click: the toolkit's GLFW back
        // end keeps the button down for one frame for every press it saw.
        // The caller then waits for the screen to show the click's effect.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
    });
}

bool move_pointer(const std::string& display, int x, int y)
{
    return with_xtest(display, [&](Display* d) {
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XSync(d, False);
    });
}

bool wheel(const std::string& display, int x, int y, int notches)
{
    return with_xtest(display, [&](Display* d) {
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        // X's wheel: button 4 turns up, 5 down, one press and release a notch.
        const unsigned button = notches < 0 ? 4 : 5;
        for (int i = 0; i < std::abs(notches); ++i) {
            XTestFakeButtonEvent(d, button, True, CurrentTime);
            XTestFakeButtonEvent(d, button, False, CurrentTime);
        }
        XSync(d, False);
    });
}

bool save_png(const Image& image, const fs::path& path)
{
    return image.width > 0 && stbi_write_png(path.c_str(), image.width, image.height, 4, image.rgba.data(),
                                             image.width * 4) != 0;
}

namespace {

// fork + execve with a full environment; stdout to /dev/null, stderr to `err_fd`
// (or /dev/null), `keep_fd` left open in the child.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int err_fd,
            int keep_fd)
{
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The program starts as from a desktop: default signal actions and no
    // blocked signals, whatever the shell that started the tests ignored
    // (SIGINT of a background job).
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err_fd >= 0 ? err_fd : null, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep_fd) close(fd);
    execve(a[0], a.data(), e.data());
    _exit(127);
}

// Waits for the child until the deadline; kills it then. Gives the exit status, -1 when killed.
int wait_for(pid_t pid, Clock::time_point deadline)
{
    int status = 0;
    while (true) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A new folder for one run, "/tmp/ombrix-PPPPPPP-NNN": the process id
// and a count, each to a fixed number of digits. The program shows paths
// inside it (the saved file, the missing desktop folder), and where such a
// text wraps must not depend on the run: mkdtemp's random letters differ in
// width from run to run ("W" against "i"), digits do not. "/tmp" rather than
// TMPDIR for the same reason. Empty when no folder could be made.
std::string run_folder()
{
    static int count = 0;
    for (int tries = 0; tries < 10000; ++tries) {
        char name[64];
        std::snprintf(name, sizeof name, "/tmp/ombrix-%07d-%03d", static_cast<int>(getpid()), ++count % 1000);
        if (mkdir(name, 0700) == 0) return name;
        if (errno != EEXIST) return {};
    }
    return {};
}

} // namespace

fs::path failure_picture(const std::string& name)
{
    std::string tmpl = (fs::temp_directory_path() / ("ombrix-" + name + "-XXXXXX.png")).string();
    const int fd = mkstemps(tmpl.data(), 4);
    if (fd < 0) return {};
    close(fd);
    return tmpl;
}

Shot screenshot(const Options& opts)
{
    Shot shot;
    if (!testnet::enter_private_netns()) {
        shot.error = "cannot enter a private network namespace";
        return shot;
    }
    std::string made = run_folder();
    if (made.empty()) {
        shot.error = std::string("cannot make a folder under /tmp: ") + std::strerror(errno);
        return shot;
    }
    shot.dir = made;
    const fs::path home = shot.dir / "home";
    const fs::path data = home / ".local" / "share";
    shot.settings = data / "Q7 Ombrix";
    std::error_code ec;
    fs::create_directories(shot.settings, ec);
    fs::create_directories(home / "Desktop", ec);
    if (opts.prepare) opts.prepare(shot.settings);

    const std::string screen =
        std::to_string(opts.width + 64) + "x" + std::to_string(opts.height + 64) + "x24";
    const auto [xvfb, display] = start_server(screen);
    if (xvfb <= 0) {
        shot.error = "Xvfb did not start";
        return shot;
    }

    // The pointer starts in the middle of the screen, where it would hover
    // whatever view lies there and raise tooltips and highlights in some runs
    // and not in others. Park it in the screen's margin, outside the window,
    // unless the test places it.
    if (Display* d = XOpenDisplay((":" + display).c_str())) {
        const bool placed = opts.pointer_x >= 0 && opts.pointer_y >= 0;
        XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, placed ? opts.pointer_x : opts.width + 60,
                     placed ? opts.pointer_y : opts.height + 60);
        XSync(d, False);
        XCloseDisplay(d);
    }

    const fs::path png = opts.screenshot_path.empty() ? shot.dir / "out.png" : opts.screenshot_path;
    const fs::path err = shot.dir / "stderr.txt";
    std::vector<std::string> argv = {opts.program.empty() ? std::string(OMBRIX_BINARY)
                                                          : opts.program.string()};
    if (opts.screenshot) {
        argv.insert(argv.end(), {"--screenshot", png.string(), "--wait", std::to_string(opts.wait_s)});
    }
    argv.insert(argv.end(), {"--size", std::to_string(opts.width) + "x" + std::to_string(opts.height)});
    argv.insert(argv.end(), opts.args.begin(), opts.args.end());
    std::vector<std::string> env = {"DISPLAY=:" + display,
                                    "HOME=" + home.string(),
                                    "XDG_DATA_HOME=" + data.string(),
                                    "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                    "LIBGL_ALWAYS_SOFTWARE=1",
                                    "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                    "LANG=C.UTF-8"};
    // The program's local time is the test's: a test that works out where a
    // local hour or day lies must see the same zone as the program it checks.
    if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
    env.insert(env.end(), opts.env.begin(), opts.env.end());
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t app = spawn(argv, env, err_fd, -1);
    if (err_fd >= 0) close(err_fd);
    shot.started = app > 0;
    if (app > 0) {
        if (opts.running) {
            opts.running(Running{static_cast<int>(app), ":" + display, shot.settings});
            if (!opts.screenshot) kill(app, SIGTERM);
        }
        shot.exit_code = wait_for(app, Clock::now() + opts.deadline);
    }
    kill(xvfb, SIGTERM);
    wait_for(xvfb, Clock::now() + std::chrono::seconds(60));

    std::ifstream ef(err);
    std::stringstream ss;
    ss << ef.rdbuf();
    shot.stderr_text = ss.str();

    int w = 0, h = 0, n = 0;
    if (stbi_uc* px = stbi_load(png.c_str(), &w, &h, &n, 4)) {
        shot.loaded = true;
        shot.width = w;
        shot.height = h;
        shot.rgba.assign(px, px + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        stbi_image_free(px);
    }
    return shot;
}

} // namespace xvfb
