// The built font atlas holds every character the program's texts use, so no
// text is drawn with "?" boxes. The texts are read from the sources' string
// literals; characters above U+FFFF are drawn by the emoji helper instead.
#include "build_paths.h"
#include "kit/headless_ui.h"
#include "kit/style_ui.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Decodes UTF-8 (invalid bytes skipped).
std::vector<char32_t> code_points(const std::string& s)
{
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (n < 0 || i + static_cast<std::size_t>(n) >= s.size() + (n == 0 ? 1 : 0)) {
            ++i;
            continue;
        }
        char32_t cp = n == 0 ? c : (c & (0x3F >> n));
        for (int k = 1; k <= n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(n) + 1;
    }
    return out;
}

// The contents of the string literals of a C++ source (comments and character
// literals skipped).
std::string literals(const std::string& src)
{
    std::string out;
    for (std::size_t i = 0; i < src.size(); ++i) {
        if (src.compare(i, 2, "//") == 0) {
            i = src.find('\n', i);
            if (i == std::string::npos) break;
        } else if (src.compare(i, 2, "/*") == 0) {
            i = src.find("*/", i + 2);
            if (i == std::string::npos) break;
            ++i;
        } else if (src[i] == '\'' && i > 0 && !std::isalnum(static_cast<unsigned char>(src[i - 1]))) {
            for (++i; i < src.size() && src[i] != '\''; ++i)
                if (src[i] == '\\') ++i;
        } else if (src[i] == '"') {
            for (++i; i < src.size() && src[i] != '"'; ++i) {
                if (src[i] == '\\')
                    ++i;
                else
                    out += src[i];
            }
            out += '\n';
        }
    }
    return out;
}

TEST(FontAtlas, HoldsEveryCharacterTheSourcesDraw)
{
    ImGui::CreateContext();
    style_ui::build_fonts(1.0f, false);
    ASSERT_TRUE(ImGui::GetIO().Fonts->IsBuilt());

    std::map<char32_t, std::string> used; // code point -> a file that uses it
    for (const auto& e : fs::recursive_directory_iterator(fs::path(OMBRIX_SOURCE_DIR) / "src")) {
        const auto ext = e.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        std::ifstream f(e.path());
        std::stringstream ss;
        ss << f.rdbuf();
        for (char32_t cp : code_points(literals(ss.str())))
            // The emoji presentation selector and joiner go with the emoji helper.
            if (cp >= 0x80 && cp <= 0xFFFF && cp != 0xFE0F && cp != 0x200D)
                used.emplace(cp, e.path().filename().string());
    }
    for (char32_t cp : code_points(style_ui::DRAWN_CHARS)) used.emplace(cp, "DRAWN_CHARS");
    ASSERT_GT(used.count(U'▶'), 0u); // the scan finds the program's own texts

    for (style_ui::Font which : {style_ui::Font::Body, style_ui::Font::Strong, style_ui::Font::Mono}) {
        ImFont* font = style_ui::font(which);
        for (const auto& [cp, file] : used) {
            EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
                << "U+" << std::hex << static_cast<unsigned>(cp) << " used in " << file << " (font "
                << static_cast<int>(which) << ")";
        }
    }
    ImGui::DestroyContext();
}

TEST(FontAtlas, ToolkitFontsKeepTheSymbolFallbacks)
{
    ImGui::CreateContext();
    style_ui::build_fonts(1.25f, true);
    ImFont* body = style_ui::font(style_ui::Font::Body);
    EXPECT_FLOAT_EQ(body->FontSize, 13.5f * 1.25f);
    EXPECT_NE(body->FindGlyphNoFallback(static_cast<ImWchar>(U'▲')), nullptr);
    EXPECT_NE(body->FindGlyphNoFallback(static_cast<ImWchar>(U'⚠')), nullptr);
    ImGui::DestroyContext();
}

} // namespace

namespace {

// Buttons, text fields and checkboxes are 24 points high at every text size
// (the body text with its padding once gave 21.5).
TEST(StyleTable, InteractiveWidgetsAre24PointsHigh)
{
    for (const float z : {1.0f, 1.12f, 1.25f, 1.6f}) {
        headless::Context ui{800, 400, z};
        float button = 0, field = 0, check = 0;
        std::string text = "x";
        bool on = false;
        ui.frame([&] {
            ImGui::Button("Start");
            button = ImGui::GetItemRectSize().y;
            ImGui::InputText("##f", &text);
            field = ImGui::GetItemRectSize().y;
            ImGui::Checkbox("c", &on);
            check = ImGui::GetItemRectSize().y;
        });
        EXPECT_NEAR(button, 24.0f * z, 0.01f) << z;
        EXPECT_NEAR(field, 24.0f * z, 0.01f) << z;
        EXPECT_NEAR(check, 24.0f * z, 0.01f) << z;
    }
}

} // namespace

namespace {

// Paragraph lines break only at blanks: an address or a no-break-space
// abbreviation stays whole, a word wider than the line is cut between
// characters, blanks at a break are dropped. One unit of width per character.
TEST(WrapLines, BreaksOnlyAtBlanks)
{
    auto chars = [](std::string_view s) {
        float n = 0;
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    };
    struct Case {
        std::string_view text;
        float width;
        std::vector<std::string_view> lines;
    };
    const Case cases[] = {
        {"gone (10.77.0.11) now", 12, {"gone", "(10.77.0.11)", "now"}},
        {"etwa z.\u00A0B. nach", 9, {"etwa", "z.\u00A0B.", "nach"}},
        {"a b c", 3, {"a b", "c"}},
        {"a  b", 10, {"a  b"}},
        {"abcdefgh", 3, {"abc", "def", "gh"}},
        {"\u00fc\u00fc\u00fc", 2, {"\u00fc\u00fc", "\u00fc"}},
        {"one\n\ntwo", 10, {"one", "", "two"}},
        {"", 5, {""}},
        {"x y", 0, {"x", "y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(style_ui::wrap_lines(c.text, c.width, chars), c.lines) << c.text;
}

} // namespace
