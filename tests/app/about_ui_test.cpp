// The about page without a window, at every width from narrow to its full
// 720 points: "z. B." and "§§ 202a" are never split across two lines.
#include "app/legal.h"
#include "base/i18n.h"
#include "kit/headless_ui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace {

TEST(AboutPage, AbbreviationsStayOnOneLine)
{
    const i18n::Lang old = i18n::LANG.load();
    headless::Context ui{760, 900, 1.0f};
    for (const i18n::Lang lang : {i18n::Lang::De, i18n::Lang::En}) {
        i18n::LANG = lang;
        for (int width = 260; width <= 760; width += 5) {
            ImGui::GetIO().DisplaySize.x = static_cast<float>(width);
            std::string log;
            float widest = 0, room = 0;
            ui.frame([&] {
                room = ImGui::GetContentRegionAvail().x;
                ImGui::LogToBuffer();
                legal::about_ui(window::Texture{});
                log = ImGui::GetCurrentContext()->LogBuffer.c_str();
                ImGui::LogFinish();
                // The paragraphs are cut into lines that fit (a text wrapped
                // by the toolkit would log as one long line).
                std::istringstream lines(log);
                for (std::string line; std::getline(lines, line);)
                    if (line.find("Vantorra") != std::string::npos || line.find("StGB") != std::string::npos)
                        widest = std::max(widest, ImGui::CalcTextSize(line.c_str()).x);
            });
            EXPECT_LE(widest, room + 1.0f) << width;
            ASSERT_NE(log.find("202a"), std::string::npos) << log;
            std::istringstream lines(log);
            for (std::string line; std::getline(lines, line);) {
                while (!line.empty() && line.back() == ' ') line.pop_back();
                EXPECT_FALSE(line.ends_with(" z.") || line == "z.") << width << ": " << line;
                EXPECT_FALSE(line.ends_with("§§")) << width << ": " << line;
                EXPECT_FALSE(line.ends_with(" e.")) << width << ": " << line;
            }
        }
    }
    i18n::LANG = old;
}

} // namespace
