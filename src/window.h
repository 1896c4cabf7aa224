// The window path of the program: what the entry hands to the window shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct WindowDesc {
    std::string title = "Q7 Ombrix";
    float width = 1100.0f;  // inner size in points
    float height = 700.0f;
    std::optional<std::string> screenshot; // path; present only in screenshot mode
    std::vector<std::string> args;         // the whole argument list, for --tab, --font, --zoom, --wait
};

// Opens the window, builds the application object and runs the frame loop until
// the window closes. Gives the process exit status: 0 after a normal close, 1
// when the window shell cannot start (its error written to standard error).
// A screenshot run ends the process itself.
int run_window(const WindowDesc& desc);
