// A window that draws the shared traffic views from the statistics fixture:
// a row of KPI tiles, the connection map card with a switch topology, the
// Sankey card and the rate chart card, in the program's own fonts and style.
// The window test (traffic_views_test.cpp) runs it under Xvfb through the
// screenshot harness, which passes the program's own screenshot options:
//
//   traffic_views_window --screenshot PATH --wait S --size WxH --lang en|de
//                        [--highlight ADDRESS] [--pick COLUMN,INDEX]
//                        [--tab router|capture [--zoom Z] [--packets N]
//                         [--access 0 [--setup-failed]]]
//
// It writes one line per painted canvas to standard error ("map X Y W",
// "sankey X Y W": the canvas's top-left corner and width in pixels), so the
// test can compute where things must be.
//
// With "--tab router" it draws the whole traffic tab instead, for the router
// source after a poll: a router state of fixture interfaces and ARP rows;
// with "--tab capture", for the mirror port source after a capture of the
// fixture's statistics (N packets counted when given; with "--access 0"
// capture rights not set up, and with "--setup-failed" a failed setup's
// message with the command to type by hand). It then writes one
// line per table ("table NAME Y R X0 X1 ...":
// the table's top, the right edge of its visible part, and the left and right
// edge of every column's content).
#include "support/traffic_fixture.h"
#include "support/xvfb.h"

#include "base/i18n.h"
#include "inventory/watch.h"
#include "kit/dashboard_ui.h"
#include "kit/style_ui.h"
#include "traffic/graph_ui.h"
#include "traffic/monitor.h"
#include "traffic/sankey_ui.h"
#include "traffic/stats.h"
#include "traffic/ui.h"
#include "traffic/ui_kpi.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

struct Args {
    std::string screenshot;
    double wait_s = 1;
    int width = 1300, height = 1500;
    std::optional<traffic::graph::Ip> highlight;
    std::optional<traffic::sankey_ui::Pick> pick;
    std::string tab;
    float zoom = 1.0f;
    std::optional<std::uint64_t> packets;
    std::uint8_t access = 1;
    bool setup_failed = false;
};

Args parse(int argc, char** argv)
{
    Args a;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--setup-failed") a.setup_failed = true;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--screenshot") a.screenshot = v;
        if (k == "--wait") a.wait_s = std::atof(v.c_str());
        if (k == "--size") std::sscanf(v.c_str(), "%dx%d", &a.width, &a.height);
        if (k == "--lang") i18n::LANG = v == "de" ? i18n::Lang::De : i18n::Lang::En;
        if (k == "--tab") a.tab = v;
        if (k == "--zoom") a.zoom = static_cast<float>(std::atof(v.c_str()));
        if (k == "--packets") a.packets = std::strtoull(v.c_str(), nullptr, 10);
        if (k == "--access") a.access = static_cast<std::uint8_t>(std::atoi(v.c_str()));
        if (k == "--highlight") {
            unsigned b[4] = {};
            if (std::sscanf(v.c_str(), "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]) == 4)
                a.highlight = traffic::graph::Ip::v4((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]);
        }
        if (k == "--pick") {
            unsigned c = 0, idx = 0;
            if (std::sscanf(v.c_str(), "%u,%u", &c, &idx) == 2)
                a.pick = traffic::sankey_ui::Pick::node(c, idx);
        }
    }
    return a;
}

// The views of one frame, as the traffic tab will lay them out.
void draw(traffic_fixture::Views& v, Args& a, bool report)
{
    namespace ui = dashboard_ui;
    const auto& s = v.stats;
    const float avail = ImGui::GetContentRegionAvail().x;
    const float tile = (avail - 3 * 12) / 4;
    traffic::ui::kpi(i18n::tr("Empfangen", "Received"), traffic::stats::bytes(s.bytes_in), std::nullopt,
                     tile);
    ImGui::SameLine(0, 12);
    traffic::ui::kpi(i18n::tr("Gesendet", "Sent"), traffic::stats::bytes(s.bytes_out), std::nullopt, tile);
    ImGui::SameLine(0, 12);
    traffic::ui::kpi(i18n::tr("Verbindungen", "Connections"), std::to_string(s.flows.size()),
                     std::string(i18n::tr("seit Start", "since start")), tile);
    ImGui::SameLine(0, 12);
    traffic::ui::kpi(i18n::tr("Rate", "Rate"), traffic::ui::rate(123456.0), std::nullopt, tile);
    ImGui::Dummy(ImVec2(0, 12));

    traffic::graph_ui::Topo topo;
    topo.switches = v.switches;
    topo.device_ports = v.device_ports;
    ui::card(i18n::tr("Verbindungskarte", "Connection map"), [&] {
        ui::set_content_width(avail - 30);
        const ImVec2 o = ImGui::GetCursorScreenPos();
        if (report) std::fprintf(stderr, "map %.1f %.1f %.1f\n", o.x, o.y, ImGui::GetContentRegionAvail().x);
        traffic::graph_ui::show(v.graph, "Router 192.168.1.1", a.highlight, nullptr, std::nullopt, &topo);
    });
    ImGui::Dummy(ImVec2(0, 12));
    ui::card(i18n::tr("Wohin die Daten fließen", "Where the data goes"), [&] {
        ui::set_content_width(avail - 30);
        const ImVec2 o = ImGui::GetCursorScreenPos();
        if (report)
            std::fprintf(stderr, "sankey %.1f %.1f %.1f\n", o.x, o.y, ImGui::GetContentRegionAvail().x);
        traffic::sankey_ui::show(
            v.sankey, a.pick,
            {i18n::tr("Quelle", "Source"), i18n::tr("Dienst", "Service"), i18n::tr("Ziel", "Destination")});
    });
    ImGui::Dummy(ImVec2(0, 12));
    ui::card(i18n::tr("Datenrate", "Data rate"), [&] {
        ui::set_content_width(avail - 30);
        traffic::ui::rate_lines_ex(v.history, std::nullopt, 220, false);
    });
}

// The traffic tab as the program draws it, for the router or the mirror port.
struct RouterTab {
    traffic::Monitor monitor;
    traffic::ui::TrafficView view;
    watch::Inventory inventory;

    RouterTab(traffic_fixture::Views& v, const Args& a)
    {
        monitor.source = a.tab == "router" ? traffic::Source::Router : traffic::Source::Mirror;
        monitor.access = a.access;
        if (a.setup_failed)
            monitor.setup_msg->set(traffic::setup_failed("Not authorized", "/opt/q7/bin/q7-ombrix", false));
        monitor.opts.router_host = "192.168.1.1";
        view.gateway_cache.looked_up = true;
        auto& st = monitor.router->state;
        st.method = "SNMP";
        st.name = "gateway";
        for (std::uint32_t i = 1; i <= 3; ++i) {
            traffic::router::Iface f;
            f.index = i;
            f.name = "eth" + std::to_string(i - 1);
            f.up = true;
            f.in_octets = 1000u * i;
            f.out_octets = 500u * i;
            st.ifaces.push_back(f);
            st.histories[i] = {{100, 1000.0 * i, 200.0}, {101, 1200.0, 300.0}};
        }
        st.main = 1;
        st.preferred_main = 0;
        for (std::uint32_t i = 0; i < 6; ++i)
            st.arp.emplace_back((192u << 24) | (168u << 16) | (1u << 8) | (10u + i),
                                "00:11:22:33:44:" + std::to_string(10 + i));
        monitor.stats->stats = v.stats;
        if (a.packets) monitor.stats->stats.packets = *a.packets;
    }
};

// The tables the tab drew in its last frame, in pixels (see the head).
void report_tables()
{
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
        ImGuiTable* t = g.Tables.TryGetMapData(i);
        if (t == nullptr || t->ColumnsCount < 2) continue;
        const std::string second = ImGui::TableGetColumnName(t, 1);
        const char* name = second == "MAC"                               ? "arp"
                           : second == "Peer" || second == "Gegenstelle" ? "flows"
                                                                         : "other";
        std::fprintf(stderr, "table %s %.1f %.1f", name, t->OuterRect.Min.y, t->InnerClipRect.Max.x);
        for (int c = 0; c < t->ColumnsCount; ++c)
            std::fprintf(stderr, " %.1f %.1f", t->Columns[c].WorkMinX, t->Columns[c].WorkMaxX);
        std::fprintf(stderr, "\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    Args a = parse(argc, argv);
    if (glfwInit() == GLFW_FALSE) {
        std::fprintf(stderr, "cannot start GLFW\n");
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
    GLFWwindow* win = glfwCreateWindow(a.width, a.height, "Q7 Ombrix traffic views", nullptr, nullptr);
    if (win == nullptr) {
        std::fprintf(stderr, "cannot open the window\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(win);
    glfwSwapInterval(0);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(win, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    style_ui::set_zoom(a.zoom);
    style_ui::build_fonts(a.zoom, false);
    style_ui::apply_style(a.zoom);

    auto views = traffic_fixture::make(12, 400, static_cast<std::uint64_t>(std::time(nullptr)));
    std::unique_ptr<RouterTab> router;
    if (a.tab == "router" || a.tab == "capture") router = std::make_unique<RouterTab>(views, a);
    const auto start = std::chrono::steady_clock::now();
    int status = 2;
    for (int frame = 0; glfwWindowShouldClose(win) == GLFW_FALSE; ++frame) {
        glfwPollEvents();
        const bool due =
            frame >= 3 && std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(a.wait_s);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(vp->WorkPos);
        ImGui::SetNextWindowSize(vp->WorkSize);
        ImGui::Begin("##views", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        if (router) {
            router->view.ui(router->monitor, router->inventory);
            if (due) report_tables();
        } else {
            draw(views, a, due);
        }
        ImGui::End();
        ImGui::Render();
        int fw = 0, fh = 0;
        glfwGetFramebufferSize(win, &fw, &fh);
        glViewport(0, 0, fw, fh);
        glClearColor(250.0f / 255.0f, 250.0f / 255.0f, 252.0f / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (due) {
            xvfb::Image img;
            img.width = fw;
            img.height = fh;
            std::vector<std::uint8_t> raw(static_cast<std::size_t>(fw) * static_cast<std::size_t>(fh) * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
            img.rgba.resize(raw.size());
            const std::size_t row = static_cast<std::size_t>(fw) * 4;
            for (int y = 0; y < fh; ++y) // GL rows start at the bottom
                std::memcpy(&img.rgba[static_cast<std::size_t>(y) * row],
                            &raw[static_cast<std::size_t>(fh - 1 - y) * row], row);
            for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
            status = a.screenshot.empty() || xvfb::save_png(img, a.screenshot) ? 0 : 1;
            // As the application's screenshot run: end here, without tearing down the
            // GL driver, whose own allocations the leak checker would report.
            std::fflush(nullptr);
            std::_Exit(status);
        }
        glfwSwapBuffers(win);
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(win);
    glfwTerminate();
    return status;
}
