// The network tools tab in the real window under Xvfb, in both languages: a
// click on "Connections" in the tool list, a click on its "▶ Show" button,
// and the program's output in the pane (lsof inside the private network
// namespace of the run, where the test holds one connection open). Set
// OMBRIX_SHOT_DIR to keep the screenshots.
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;

// At zoom 1 in a 1000 × 650 window (window coordinates): the second entry of the tool list, the
// first button right of the connections view's combo box (230 points from
// the form's left edge at 228), and the output pane below the buttons row.
constexpr int LIST_X = 60, CONNECTIONS_Y = 147;
constexpr int SHOW_X = 520, FORM_Y = 128;
constexpr int PANE_X0 = 228, PANE_X1 = 990, PANE_Y0 = 175, PANE_Y1 = 640;
// The "Connections" entry of the list, and the buttons row above the pane
// right of "Clear": empty once the job has ended, while "■ Stop" before the
// other buttons and the spinner after them reach into it as long as it runs.
constexpr int ENTRY_X0 = 28, ENTRY_X1 = 140, ENTRY_Y0 = 130, ENTRY_Y1 = 165;
constexpr int BUSY_X0 = 460, BUSY_X1 = 700, BUSY_Y0 = 152, BUSY_Y1 = 173;
// A spot of the list's background right of the entries' texts: in "Port
// scan" (the first entry, selected at the start) and in "Trace route",
// which is never selected nor under the pointer.
constexpr int SELECT_X = 200, SCAN_Y = 85, UNTOUCHED_Y = 200;

// Where the window sits on the X screen: the first pixel of the top bar's
// grey along the diagonal.
struct Origin {
    int x = 0, y = 0;
};
Origin window_origin(const xvfb::Image& s)
{
    for (int d = 0; d < std::min(s.width, s.height); ++d) {
        const auto p = s.pixel(d, d);
        if (p[0] == 236 && p[1] == 236 && p[2] == 238) return {d, d};
    }
    return {};
}

Origin ORIGIN;

bool dark(const xvfb::Image& s, int x, int y)
{
    const auto p = s.pixel(ORIGIN.x + x, ORIGIN.y + y);
    return p[0] < 110 && p[1] < 110 && p[2] < 110;
}

int dark_pixels(const xvfb::Image& s, int x0, int x1, int y0, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += dark(s, x, y);
    return n;
}

// Whether "Port scan" is drawn as selected: its background is not the one
// of an entry that is neither selected nor hovered.
bool scan_selected(const xvfb::Image& s)
{
    return s.pixel(ORIGIN.x + SELECT_X, ORIGIN.y + SCAN_Y) !=
           s.pixel(ORIGIN.x + SELECT_X, ORIGIN.y + UNTOUCHED_Y);
}

// The number of text lines in the pane: runs of pixel rows holding dark pixels.
int text_lines(const xvfb::Image& s)
{
    int lines = 0;
    bool in_line = false;
    for (int y = PANE_Y0; y < PANE_Y1; ++y) {
        bool any = false;
        for (int x = PANE_X0; x < PANE_X1 && !any; ++x) any = dark(s, x, y);
        if (any && !in_line) ++lines;
        in_line = any;
    }
    return lines;
}

// A listener on loopback and one connection to it, held open from both ends,
// so the connections view has a row to show (called inside the run's
// namespace).
struct HeldConnection {
    int fds[3] = {-1, -1, -1};
    bool ok = false;
    HeldConnection()
    {
        fds[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        fds[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fds[0], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fds[0], 1) != 0 ||
            getsockname(fds[0], reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
            connect(fds[1], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        fds[2] = accept4(fds[0], nullptr, nullptr, SOCK_CLOEXEC);
        ok = fds[2] >= 0;
    }
    ~HeldConnection()
    {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;
};

class ToolsTab : public ::testing::TestWithParam<const char*> {};

TEST_P(ToolsTab, ConnectionsOutputAppearsInThePane)
{
    const std::string lang = GetParam();
    xvfb::Image before, selected, after;
    bool clicked = false, held = false;
    xvfb::Options o;
    o.screenshot = false;
    o.args = {"--lang", lang, "--tab", "tools"};
    o.running = [&](const xvfb::Running& run) {
        // Wait for the window to show the entry that is clicked first, with
        // "Port scan" selected.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            before = xvfb::grab_screen(run.display);
            if (before.width > 0) ORIGIN = window_origin(before);
            if (before.width > 0 && ORIGIN.x > 0 &&
                dark_pixels(before, ENTRY_X0, ENTRY_X1, ENTRY_Y0, ENTRY_Y1) > 20 && scan_selected(before))
                break;
            std::this_thread::sleep_for(200ms);
        }
        clicked = xvfb::click(run.display, ORIGIN.x + LIST_X, ORIGIN.y + CONNECTIONS_Y);
        // The click's frames drawn: the selection has left "Port scan", and
        // the connections form (one row) leaves the placeholder's two lines
        // in the pane, where the port scan's form left three.
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(200ms);
            selected = xvfb::grab_screen(run.display);
            if (!scan_selected(selected) && text_lines(selected) == 2) break;
        }
        HeldConnection connection;
        held = connection.ok;
        clicked = clicked && xvfb::click(run.display, ORIGIN.x + SHOW_X, ORIGIN.y + FORM_Y);
        // The job has ended: the pane holds the header, the table's heading,
        // the connection's two ends and the end marker, and the buttons row
        // has neither "■ Stop" nor the spinner.
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(200ms);
            after = xvfb::grab_screen(run.display);
            if (text_lines(after) >= 4 && dark_pixels(after, BUSY_X0, BUSY_X1, BUSY_Y0, BUSY_Y1) == 0) break;
        }
    };
    const xvfb::Shot s = xvfb::screenshot(o);
    ASSERT_TRUE(s.started) << s.error;
    ASSERT_TRUE(clicked) << "XTest";
    ASSERT_TRUE(held) << "loopback connection";
    EXPECT_TRUE(scan_selected(before)) << "the port scan is not the tool shown first";
    EXPECT_FALSE(scan_selected(selected)) << "the click did not select another tool";
    EXPECT_EQ(text_lines(selected), 2); // the placeholder's two lines
    ASSERT_GT(after.width, 0);
    if (const char* dir = std::getenv("OMBRIX_SHOT_DIR")) {
        xvfb::save_png(selected, std::filesystem::path(dir) / ("tools-" + lang + "-before.png"));
        xvfb::save_png(after, std::filesystem::path(dir) / ("tools-" + lang + ".png"));
    }
    EXPECT_GE(text_lines(after), 4);
    EXPECT_EQ(dark_pixels(after, BUSY_X0, BUSY_X1, BUSY_Y0, BUSY_Y1), 0) << "the job still runs";
    if (HasFailure()) xvfb::save_png(after, xvfb::failure_picture("tools-tab-" + lang));
}

INSTANTIATE_TEST_SUITE_P(Languages, ToolsTab, ::testing::Values("en", "de"));

} // namespace
