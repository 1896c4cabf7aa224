// The connection map and the Sankey diagram in a real window under Xvfb
// (private network namespace), drawn from the statistics fixture by the test
// window program, in English without a selection and in German with a
// highlighted device and a kept Sankey node. Pixels are checked at places
// computed from the same fixture with the painters' own layout functions.
#include "support/traffic_fixture.h"
#include "support/xvfb.h"
#include "test_paths.h"

#include "base/i18n.h"
#include "traffic/graph_ui.h"
#include "traffic/sankey_ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using Px = std::array<std::uint8_t, 4>;

struct Canvas {
    float x = -1, y = -1, w = 0;
};

Canvas canvas(const std::string& err, const char* name)
{
    std::istringstream in(err);
    std::string line;
    Canvas c;
    while (std::getline(in, line)) {
        char word[16] = {};
        Canvas k;
        if (std::sscanf(line.c_str(), "%15s %f %f %f", word, &k.x, &k.y, &k.w) == 4 &&
            std::string(word) == name)
            c = k;
    }
    return c;
}

bool near(const Px& p, int r, int g, int b, int tol = 0)
{
    return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
}

std::string show(const Px& p)
{
    return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ")";
}

xvfb::Shot shot(const char* lang, std::vector<std::string> extra)
{
    xvfb::Options o;
    o.program = OMBRIX_TRAFFIC_VIEWS_WINDOW;
    o.width = 1300;
    o.height = 1500;
    o.args = {"--lang", lang};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    auto s = xvfb::screenshot(o);
    if (const char* keep = std::getenv("OMBRIX_KEEP_SHOTS"); keep && s.loaded)
        fs::copy_file(s.dir / "out.png", fs::path(keep) / (std::string("traffic_views_") + lang + ".png"),
                      fs::copy_options::overwrite_existing);
    return s;
}

struct Expect {
    traffic_fixture::Views views;
    traffic::graph_ui::Topo topo;
    Expect() : views(traffic_fixture::make(12, 400, static_cast<std::uint64_t>(std::time(nullptr))))
    {
        topo.switches = views.switches;
        topo.device_ports = views.device_ports;
    }
};

constexpr int BLUE[] = {42, 120, 214};

TEST(TrafficViewsWindow, EnglishMapAndSankey)
{
    i18n::LANG = i18n::Lang::En;
    const Expect e;
    const auto s = shot("en", {});
    ASSERT_TRUE(s.started) << s.error;
    EXPECT_EQ(s.exit_code, 0) << s.stderr_text;
    ASSERT_TRUE(s.loaded);

    const Canvas m = canvas(s.stderr_text, "map");
    ASSERT_GT(m.w, 0) << s.stderr_text;
    const auto l = traffic::graph_ui::layout(e.views.graph, &e.topo, m.w);
    auto at = [&](ImVec2 p) {
        return s.pixel(static_cast<int>(std::floor(m.x + p.x)), static_cast<int>(std::floor(m.y + p.y)));
    };
    EXPECT_TRUE(near(at(l.router), 82, 81, 78)) << show(at(l.router));
    ASSERT_EQ(l.switches.size(), 2u);
    for (const auto& sw : l.switches) EXPECT_TRUE(near(at(sw), 29, 158, 117)) << show(at(sw));
    ASSERT_GE(e.views.graph.devices.size(), 12u);
    for (std::size_t i = 0; i < e.views.graph.devices.size(); ++i) {
        const Px p = at(l.device[i]);
        if (e.views.graph.devices[i].ip)
            EXPECT_TRUE(near(p, BLUE[0], BLUE[1], BLUE[2])) << i << " " << show(p);
        else
            EXPECT_TRUE(near(p, 168, 167, 162)) << i << " " << show(p);
    }
    // Peer boxes: white inside, along the top.
    ASSERT_FALSE(l.peers.empty());
    EXPECT_TRUE(near(at(ImVec2(l.peers[0].min.x + 3, l.peers[0].min.y + 3)), 255, 255, 255));

    const Canvas k = canvas(s.stderr_text, "sankey");
    ASSERT_GT(k.w, 0);
    const auto sl = traffic::sankey_ui::layout(e.views.sankey, k.w);
    auto sat = [&](float x, float y) {
        return s.pixel(static_cast<int>(std::floor(k.x + x)), static_cast<int>(std::floor(k.y + y)));
    };
    int bars = 0;
    for (std::size_t c = 0; c < 3; ++c)
        for (const auto& b : sl.bars[c]) {
            if (b.h < 4) continue;
            const Px p = sat(sl.x[c] + 5, b.top + b.h / 2);
            EXPECT_TRUE(near(p, 107, 106, 101)) << c << " " << show(p);
            ++bars;
        }
    EXPECT_GE(bars, 6);
    // The top ribbon leaving the first source: the grey at alpha 85 over the white card.
    const Px r = sat(sl.x[0] + 14, sl.bars[0][0].top + 1.5f);
    EXPECT_TRUE(near(r, 215, 215, 213, 3)) << show(r);
}

TEST(TrafficViewsWindow, GermanWithHighlightAndKeptNode)
{
    i18n::LANG = i18n::Lang::De;
    const Expect e;
    // Highlight the second device; keep the first source of the Sankey.
    const auto& dev = e.views.graph.devices[1];
    ASSERT_TRUE(dev.ip);
    const auto s = shot("de", {"--highlight", dev.ip->text(), "--pick", "0,0"});
    ASSERT_TRUE(s.started) << s.error;
    EXPECT_EQ(s.exit_code, 0) << s.stderr_text;
    ASSERT_TRUE(s.loaded);

    const Canvas m = canvas(s.stderr_text, "map");
    ASSERT_GT(m.w, 0) << s.stderr_text;
    const auto l = traffic::graph_ui::layout(e.views.graph, &e.topo, m.w);
    auto at = [&](ImVec2 p) {
        return s.pixel(static_cast<int>(std::floor(m.x + p.x)), static_cast<int>(std::floor(m.y + p.y)));
    };
    // The highlighted device keeps its blue with a dark ring; devices it has no
    // LAN traffic with are dimmed to a pale blue.
    EXPECT_TRUE(near(at(l.device[1]), BLUE[0], BLUE[1], BLUE[2])) << show(at(l.device[1]));
    const Px ring = at(ImVec2(l.device[1].x, l.device[1].y - l.radius[1] + 1));
    EXPECT_LT(ring[0], 60) << show(ring);
    int dimmed = 0;
    for (std::size_t i = 0; i < e.views.graph.devices.size(); ++i) {
        if (i == 1 || !e.views.graph.devices[i].ip) continue;
        const bool partner =
            e.views.graph.device_device.count({std::min<std::size_t>(i, 1), std::max<std::size_t>(i, 1)});
        // The lower half of a disc: lines and cabling reach it from above.
        const Px p = at(ImVec2(l.device[i].x, l.device[i].y + l.radius[i] / 2));
        if (partner) {
            EXPECT_TRUE(near(p, BLUE[0], BLUE[1], BLUE[2])) << i << " " << show(p);
        } else {
            EXPECT_GT(p[0], 200) << i << " " << show(p);
            ++dimmed;
        }
    }
    EXPECT_GT(dimmed, 3);

    const Canvas k = canvas(s.stderr_text, "sankey");
    ASSERT_GT(k.w, 0);
    const auto sl = traffic::sankey_ui::layout(e.views.sankey, k.w);
    auto sat = [&](float x, float y) {
        return s.pixel(static_cast<int>(std::floor(k.x + x)), static_cast<int>(std::floor(k.y + y)));
    };
    const auto& b0 = sl.bars[0][0];
    EXPECT_TRUE(near(sat(sl.x[0] + 5, b0.top + b0.h / 2), BLUE[0], BLUE[1], BLUE[2]));
    if (sl.bars[0].size() > 1) {
        const auto& b1 = sl.bars[0][1];
        EXPECT_TRUE(near(sat(sl.x[0] + 5, b1.top + b1.drawn_h() / 2), 107, 106, 101));
    }
    // The kept source's top ribbon is covered by the blue at 70 %.
    const Px r = sat(sl.x[0] + 14, b0.top + 1.5f);
    EXPECT_TRUE(r[2] > r[0] + 40) << show(r);
}

} // namespace
