// The application object: owns every engine and view state and draws one
// frame at a time for the window shell. GUI thread only.
//
// Fields stand in the order the program builds them. Tabs are drawn by one
// call each from App::draw_tab; a module that adds a tab's state adds its
// field here and its call there.
#pragma once

#include "app/app_rules.h"
#include "devices/devices_ui.h"
#include "inventory/watch.h"
#include "kit/window.h"
#include "overview/heatmap_ui.h"
#include "overview/presence_ui.h"
#include "scanner/scan.h"
#include "tools/tools.h"
#include "traffic/monitor.h"
#include "traffic/ui.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class App : public window::Frame {
public:
    using Tab = app::Tab;

    scan::Scanner scanner;
    tools::Tools tools;
    watch::Watcher watcher = watch::Watcher::load();
    devices_ui::DevicesView devices;
    presence_ui::View presence;
    heatmap_ui::View heatmap;
    heatmap_ui::View daily;
    traffic::Monitor monitor;
    traffic::ui::TrafficView traffic_view;
    std::string mqtt_password; // the settings page's password entry; never written to a file
    std::optional<std::string> screenshot;
    window::Texture logo;
    std::chrono::steady_clock::time_point started;
    std::uint32_t frames = 0;
    bool shot_requested = false;
    std::chrono::steady_clock::time_point shot_requested_at; // when shot_requested became true
    Tab tab = Tab::Scanner;

    // The application creator: prepares fonts, zoom, style and the logo, then
    // builds the engines. `args` is the whole argument list (for --font,
    // --zoom, --tab and --wait). Needs a current ImGui context; never fails.
    static std::unique_ptr<App> create(const std::vector<std::string>& args,
                                       std::optional<std::string> screenshot_path);

    // One frame. Called by the window shell between NewFrame and Render,
    // inside the window-filling ImGui window.
    void update() override;
    // Once, when the window closes.
    void on_exit() override;

private:
    App();
    bool screenshot_step();
    void top_bar();
    void advance();
    void draw_tab();
    void overview_tab();
    void tools_tab();
    void settings_tab();
    void about_tab();

    std::uint64_t wait_s_ = 2;
};
