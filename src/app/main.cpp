// The process entry: the language first, then one diagnostic mode or the window.
#include "app/app_ui.h"
#include "app/cli.h"
#include "app/ui_scale.h"
#include "base/i18n.h"
#include "kit/window.h"

#include <iostream>

int main(int argc, char** argv)
{
    cli::Args args(argv, argv + argc);
    i18n::init(args);
    if (auto status = cli::run_mode(args, std::cout)) return *status;
    cli::start_mdns_wake();
    return run_window(cli::window_desc(args, ui_scale::load()),
                      [](const WindowDesc& desc) -> std::unique_ptr<window::Frame> {
                          return App::create(desc.args, desc.screenshot);
                      });
}
