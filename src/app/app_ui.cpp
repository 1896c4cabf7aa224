// The application object: creation, the frame, and the tab dispatch.
//
//   [SECTION] create
//   [SECTION] update
//   [SECTION] tabs
//   [SECTION] screenshot
#include "app/app_ui.h"

#include "inventory/daily.h"
#include "inventory/hourly.h"

#include "inventory/mqtt.h"

#include "app/legal.h"
#include "app/ui_scale.h"
#include "base/i18n.h"
#include "base/ip_text.h"
#include "kit/artwork.h"
#include "kit/segmented_ui.h"
#include "kit/style_ui.h"
#include "overview/dashboard_tab_ui.h"
#include "platform/net.h"
#include "platform/paths.h"

#include <imgui.h>
#include <stb_image_write.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

using style_ui::pt;

// [SECTION] create

// The inventory is read from its files here, after the scanner and the tools
// and before the traffic monitor.
App::App() : watcher(watch::Watcher::load()), started(std::chrono::steady_clock::now())
{
}

std::unique_ptr<App> App::create(const std::vector<std::string>& args,
                                 std::optional<std::string> screenshot_path)
{
    const auto font_word = app::arg_after(args, "--font");
    const bool toolkit = font_word && *font_word == app::TOOLKIT_FONTS;
    const float zoom = app::zoom_choice(app::arg_after(args, "--zoom"), ui_scale::load());
    style_ui::build_fonts(zoom, toolkit);
    style_ui::apply_style(zoom);
    (void)style_ui::take_zoom_change(); // built above; nothing left for the shell

    window::Texture logo;
    const auto png = artwork::logo_png();
    if (const auto image = window::decode_png(png.data(), png.size())) {
        if (const auto tex = window::upload_texture(*image)) logo = *tex;
    }

    std::unique_ptr<App> a(new App());
    a->screenshot = std::move(screenshot_path);
    a->logo = logo;
    a->wait_s_ = app::screenshot_wait(app::arg_after(args, "--wait"));
    a->started = std::chrono::steady_clock::now();

    const app::TabChoice choice = app::tab_choice(app::arg_after(args, "--tab"));
    a->tab = choice.tab;
    a->devices.matrix = choice.port_matrix;
    if (choice.start_monitor) {
        if (choice.router) a->monitor.source = traffic::Source::Router;
        a->monitor.start();
    }
    return a;
}

// [SECTION] update

void App::update()
{
    if (screenshot && screenshot_step()) return;
    top_bar();
    if (!screenshot) advance();
    draw_tab();
    const auto after =
        app::repaint_after(scanner.running->load(), tools.running->load(), watcher.auto_minutes);
    if (after) window::request_frame_after(*after);
}

void App::on_exit()
{
    traffic_view.on_close(monitor);
    monitor.finish();
    // What the stores took since their last timed write is not lost at exit.
    hourly::flush();
    daily::flush();
}

void App::advance()
{
    monitor.tick();
    if (watcher.tick(scanner)) window::request_frame_after(std::chrono::milliseconds(0));
}

void App::top_bar()
{
    const float margin_y = pt(9.0f);
    const float margin_x = pt(14.0f);
    std::vector<std::pair<Tab, std::string>> entries;
    std::vector<std::string> labels;
    for (const app::TabEntry& e : app::TAB_BAR) {
        entries.emplace_back(e.tab, i18n::tr(e.de, e.en));
        labels.push_back(entries.back().second);
    }
    // The tab control's room: the bar less its margins, the logo and the
    // name. When the tabs do not fit there they shrink and then wrap, and the
    // bar grows with them, so every tab stays reachable at any text size.
    const float logo_h = pt(24.0f);
    const float logo_w = logo.id != 0 && logo.height > 0
                             ? logo_h * static_cast<float>(logo.width) / static_cast<float>(logo.height) +
                                   ImGui::GetStyle().ItemSpacing.x
                             : 0.0f;
    ImGui::PushFont(style_ui::font(style_ui::Font::Product));
    const float name_w = ImGui::CalcTextSize("Ombrix").x;
    ImGui::PopFont();
    const float tabs_avail = ImGui::GetContentRegionAvail().x - margin_x * 2.0f - logo_w - name_w - pt(8.0f) -
                             ImGui::GetStyle().ItemSpacing.x;
    const float row_h = std::max(pt(segmented_ui::HEIGHT) + pt(4.0f), // the control with its 2-point frame
                                 segmented_ui::height(labels, tabs_avail));
    style_ui::begin_panel("##top_bar", row_h + margin_y * 2.0f, style_ui::TOP_BAR,
                          ImVec2(margin_x, margin_y));
    const float y0 = ImGui::GetCursorPosY();
    auto centre = [&](float h) { ImGui::SetCursorPosY(y0 + (row_h - h) * 0.5f); };

    if (logo.id != 0 && logo.height > 0) {
        const float h = logo_h;
        centre(h);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(logo.id)),
                     ImVec2(h * static_cast<float>(logo.width) / static_cast<float>(logo.height), h));
        ImGui::SameLine();
    }
    ImGui::PushFont(style_ui::font(style_ui::Font::Product));
    centre(ImGui::GetFontSize());
    ImGui::PushStyleColor(ImGuiCol_Text, style_ui::STRONG_TEXT);
    ImGui::TextUnformatted("Ombrix");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::SameLine(0.0f, pt(8.0f) + ImGui::GetStyle().ItemSpacing.x);
    centre(row_h);

    segmented(tab, entries, tabs_avail);
    style_ui::end_panel();
    // The separator line under the bar.
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), ImVec2(b.x, b.y),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
}

// [SECTION] tabs

void App::draw_tab()
{
    // The overview paints its own panel edge to edge below the top bar.
    if (tab == Tab::Overview) {
        overview_tab();
        return;
    }
    // The central area below the top bar, with the panel's inner margin.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, pt(8.0f, 8.0f));
    ImGui::BeginChild("##central", ImVec2(0, 0), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
    switch (tab) {
    case Tab::Traffic:
        traffic_view.ui(monitor, watcher.inventory);
        break;
    case Tab::Overview:
        break; // drawn above, without the central margin
    case Tab::Scanner:
        scanner.ui();
        break;
    case Tab::Devices:
        devices.ui(watcher, scanner);
        break;
    case Tab::Tools:
        tools_tab();
        break;
    case Tab::Settings:
        settings_tab();
        break;
    case Tab::About:
        about_tab();
        break;
    }
    ImGui::EndChild();
}

void App::overview_tab()
{
    const std::uint32_t ip = app::map_address(scanner.from, [] { return scan::local_ip(); });
    dashboard_ui::ui(watcher,
                     {static_cast<std::uint8_t>(ip >> 24), static_cast<std::uint8_t>(ip >> 16),
                      static_cast<std::uint8_t>(ip >> 8)},
                     presence, heatmap, daily);
}

void App::tools_tab()
{
    if (tools.packets == 0) tools.fill_defaults(platform::default_interface());
    tools.ui();
}

void App::settings_tab()
{
    ImGui::BeginChild("##settings_scroll", ImVec2(0, 0), false);
    scanner.settings_ui();
    watch::mqtt_settings_ui(watcher, mqtt_password);
    ImGui::EndChild();
}

void App::about_tab()
{
    ImGui::BeginChild("##about_scroll", ImVec2(0, 0), false);
    legal::about_ui(logo);
    ImGui::EndChild();
}

// [SECTION] screenshot

namespace {

[[noreturn]] void end_run(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

void append_bytes(void* ctx, void* data, int size)
{
    auto* out = static_cast<std::string*>(ctx);
    out->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

} // namespace

// True when the frame ends here (it never does: a delivered image ends the run).
bool App::screenshot_step()
{
    ++frames;
    window::request_frame_after(std::chrono::milliseconds(0));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (app::screenshot_due(frames, elapsed, wait_s_, shot_requested)) {
        shot_requested = true;
        shot_requested_at = std::chrono::steady_clock::now();
        window::request_screenshot();
    }
    if (auto image = window::take_screenshot()) {
        const std::filesystem::path path(*screenshot);
        std::error_code ec;
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
        std::string png;
        const int ok = stbi_write_png_to_func(append_bytes, &png, image->width, image->height, 4,
                                              image->rgba.data(), image->width * 4);
        std::optional<std::string> err;
        if (ok == 0)
            err = "PNG encoding failed";
        else
            err = platform::write_file_atomic(path, png);
        if (err) {
            std::fprintf(stderr, "screenshot: cannot write %s: %s\n", screenshot->c_str(), err->c_str());
            end_run(1);
        }
        end_run(0);
    }
    if (shot_requested && app::screenshot_overdue(std::chrono::steady_clock::now() - shot_requested_at)) {
        std::fprintf(stderr, "screenshot: the window delivered no image within %llu s of the request\n",
                     static_cast<unsigned long long>(app::SCREENSHOT_GRACE_S));
        end_run(1);
    }
    return false;
}
