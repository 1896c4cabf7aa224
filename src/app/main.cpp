// The process entry: the language first, then one diagnostic mode or the window.
#include "app/app_ui.h"
#include "app/cli.h"
#include "app/ui_scale.h"
#include "base/i18n.h"
#include "kit/window.h"
#include "platform/stop_signal.h"

#include <iostream>

int main(int argc, char** argv)
{
    cli::Args args(argv, argv + argc);
    i18n::init(args);
    if (auto status = cli::run_mode(args, std::cout)) return *status;
    cli::start_mdns_wake();
    // SIGTERM and SIGINT close the window like its close button, so the
    // statistics are handed over and saved; the process then ends by the signal.
    platform::catch_stop_signals();
    const int status = run_window(cli::window_desc(args, ui_scale::load()),
                                  [](const WindowDesc& desc) -> std::unique_ptr<window::Frame> {
                                      return App::create(desc.args, desc.screenshot);
                                  });
    if (const int sig = platform::stop_signal()) platform::end_by_signal(sig);
    return status;
}
