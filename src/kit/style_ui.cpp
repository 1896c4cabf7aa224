// Fonts, style table and small shared widgets.
//
//   [SECTION] zoom
//   [SECTION] fonts
//   [SECTION] style
//   [SECTION] widgets
#include "kit/style_ui.h"

#include "platform/fonts.h"

#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

namespace style_ui {

// [SECTION] zoom

namespace {
float ZOOM = 1.0f;
bool ZOOM_CHANGED = false;
bool TOOLKIT_FONTS = false;
std::array<ImFont*, 6> FONTS{};
// The monospace face at 11.5 points (addresses and MACs in the traffic tables).
ImFont* MONO_SMALL = nullptr;

// The painted views' own text sizes in points, baked next to the named fonts.
struct Sized {
    float points;
    bool bold;
    ImFont* font;
};
std::array<Sized, 14> SIZED{{{10.0f, false, nullptr},
                             {10.5f, false, nullptr},
                             {11.0f, false, nullptr},
                             {11.5f, false, nullptr},
                             {12.0f, false, nullptr},
                             {12.5f, false, nullptr},
                             {13.0f, false, nullptr},
                             {13.5f, false, nullptr},
                             {14.0f, false, nullptr},
                             {14.0f, true, nullptr},
                             {18.0f, true, nullptr},
                             {22.0f, true, nullptr},
                             {26.0f, true, nullptr},
                             {30.0f, true, nullptr}}};
} // namespace

float zoom()
{
    return ZOOM;
}

void set_zoom(float z)
{
    if (z == ZOOM) return;
    ZOOM = z;
    ZOOM_CHANGED = true;
}

bool take_zoom_change()
{
    const bool c = ZOOM_CHANGED;
    ZOOM_CHANGED = false;
    return c;
}

// [SECTION] fonts

// U+25B2 up, U+25BC down, U+25CF dot, U+25A0 stop, U+25B6 play, U+26A0 warning,
// arrows, typographic quotes and dashes, the ellipsis and the command key.
const char* const DRAWN_CHARS = "▲▼●■▶⚠→„“”‚‘’–—…⌘✓✗×·°±€Σ↑↓Ø";

namespace {

using platform::fonts::MONO;
using platform::fonts::SANS;
using platform::fonts::SANS_BOLD;
using platform::fonts::SYMBOLS;
using platform::fonts::SYMBOLS2;

// Latin-1 and Latin Extended-A, general punctuation, currency, arrows,
// mathematical and technical signs, box drawing and geometric shapes,
// miscellaneous symbols and dingbats. 16-bit code points only.
const ImWchar RANGES[] = {
    0x0020, 0x00FF, 0x0100, 0x017F, 0x03A3, 0x03A3, 0x2010, 0x205E, 0x20A0, 0x20BF, 0x2190, 0x21FF, 0x2200,
    0x22FF, 0x2300, 0x23FF, 0x2500, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0,
};

bool readable(const char* path)
{
    std::ifstream f(path, std::ios::binary);
    return f.good();
}

// One font of `size` pixels: the primary face (or the toolkit's own font),
// then the symbol fallbacks merged in for the characters it lacks.
ImFont* add_family(ImFontAtlas* atlas, const char* primary, float size, bool toolkit)
{
    ImFontConfig cfg;
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    ImFont* f = nullptr;
    if (!toolkit && readable(primary)) {
        f = atlas->AddFontFromFileTTF(primary, size, &cfg, RANGES);
    }
    if (f == nullptr) {
        ImFontConfig def;
        def.SizePixels = size;
        f = atlas->AddFontDefault(&def);
    }
    for (const char* fallback : {SYMBOLS, SYMBOLS2}) {
        if (!readable(fallback)) continue;
        ImFontConfig merge;
        merge.MergeMode = true;
        merge.OversampleH = 1;
        merge.OversampleV = 1;
        atlas->AddFontFromFileTTF(fallback, size, &merge, RANGES);
    }
    return f;
}

} // namespace

void build_fonts(float z, bool toolkit)
{
    ZOOM = z;
    TOOLKIT_FONTS = toolkit;
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    atlas->Clear();
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    // Body first: the atlas's first font is the toolkit's default font.
    FONTS[static_cast<int>(Font::Body)] = add_family(atlas, SANS, 13.5f * z, toolkit);
    FONTS[static_cast<int>(Font::Heading)] = add_family(atlas, SANS, 20.0f * z, toolkit);
    FONTS[static_cast<int>(Font::Small)] = add_family(atlas, SANS, 11.0f * z, toolkit);
    FONTS[static_cast<int>(Font::Mono)] = add_family(atlas, MONO, 12.5f * z, toolkit);
    MONO_SMALL = add_family(atlas, MONO, 11.5f * z, toolkit);
    FONTS[static_cast<int>(Font::Strong)] = add_family(atlas, SANS_BOLD, 13.5f * z, toolkit);
    FONTS[static_cast<int>(Font::Product)] = add_family(atlas, SANS_BOLD, 17.0f * z, toolkit);
    for (auto& s : SIZED) {
        if (s.points == 13.5f && !s.bold)
            s.font = FONTS[static_cast<int>(Font::Body)];
        else if (s.points == 11.0f && !s.bold)
            s.font = FONTS[static_cast<int>(Font::Small)];
        else
            s.font = add_family(atlas, s.bold ? SANS_BOLD : SANS, s.points * z, toolkit);
    }
    atlas->Build();
    io.FontDefault = FONTS[0];
}

bool toolkit_fonts()
{
    return TOOLKIT_FONTS;
}

ImFont* font_at(float points, bool bold)
{
    ImFont* best = nullptr;
    float best_d = 0;
    for (const auto& s : SIZED) {
        if (s.font == nullptr || s.bold != bold) continue;
        float d = s.points > points ? s.points - points : points - s.points;
        if (best == nullptr || d < best_d) {
            best = s.font;
            best_d = d;
        }
    }
    if (best == nullptr)
        best = bold ? FONTS[static_cast<int>(Font::Strong)] : FONTS[static_cast<int>(Font::Body)];
    return best != nullptr ? best : ImGui::GetFont();
}

ImFont* mono_at(float points)
{
    ImFont* small = MONO_SMALL != nullptr ? MONO_SMALL : font(Font::Mono);
    return points < 12.0f ? small : font(Font::Mono);
}

ImFont* font(Font f)
{
    ImFont* p = FONTS[static_cast<std::size_t>(f)];
    return p != nullptr ? p : ImGui::GetFont();
}

// [SECTION] style

void apply_style(float z)
{
    ImGuiStyle s;
    ImGui::StyleColorsLight(&s);
    s.ItemSpacing = ImVec2(8, 7);
    s.ItemInnerSpacing = ImVec2(6, 4);
    s.FramePadding = ImVec2(12, 4); // vertical: set below, after scaling
    s.WindowPadding = ImVec2(8, 8);
    s.CellPadding = ImVec2(6, 2);
    s.FrameRounding = 6;
    s.GrabRounding = 6;
    s.PopupRounding = 10;
    s.WindowRounding = 0; // the main window fills the frame
    s.ChildRounding = 0;
    s.ScrollbarRounding = 6;
    s.TabRounding = 6;
    s.FrameBorderSize = 1;
    s.WindowBorderSize = 0;
    s.ChildBorderSize = 0;
    s.PopupBorderSize = 1;
    s.ScrollbarSize = 12;

    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = rgbf(30, 30, 32);
    c[ImGuiCol_TextDisabled] = rgbf(140, 140, 140);
    c[ImGuiCol_WindowBg] = rgbf(250, 250, 252); // panel fill
    c[ImGuiCol_ChildBg] = rgbf(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = rgbf(255, 255, 255);
    c[ImGuiCol_Border] = rgbf(208, 208, 213);
    c[ImGuiCol_BorderShadow] = rgbf(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = rgbf(255, 255, 255);        // extreme background (text fields)
    c[ImGuiCol_FrameBgHovered] = rgbf(242, 244, 248); // hovered fill
    c[ImGuiCol_FrameBgActive] = rgbf(225, 232, 245);  // active weak fill
    c[ImGuiCol_Button] = rgbf(255, 255, 255);         // inactive weak fill
    c[ImGuiCol_ButtonHovered] = rgbf(242, 244, 248);
    c[ImGuiCol_ButtonActive] = rgbf(225, 232, 245);
    c[ImGuiCol_CheckMark] = rgbf(0, 122, 255);
    c[ImGuiCol_SliderGrab] = rgbf(0, 122, 255);
    c[ImGuiCol_SliderGrabActive] = rgbf(0, 122, 255);
    c[ImGuiCol_Header] = rgbf(200, 222, 255); // selection fill
    c[ImGuiCol_HeaderHovered] = rgbf(242, 244, 248);
    c[ImGuiCol_HeaderActive] = rgbf(200, 222, 255);
    c[ImGuiCol_Separator] = rgbf(225, 225, 230); // non-interactive stroke
    c[ImGuiCol_SeparatorHovered] = rgbf(180, 190, 205);
    c[ImGuiCol_SeparatorActive] = rgbf(0, 122, 255);
    c[ImGuiCol_TextSelectedBg] = rgbf(200, 222, 255);
    c[ImGuiCol_TableHeaderBg] = rgbf(244, 245, 247);
    c[ImGuiCol_TableRowBg] = rgbf(255, 255, 255, 0);
    c[ImGuiCol_TableRowBgAlt] = rgbf(244, 245, 247); // faint background
    c[ImGuiCol_TableBorderLight] = rgbf(225, 225, 230);
    c[ImGuiCol_TableBorderStrong] = rgbf(208, 208, 213);
    c[ImGuiCol_ScrollbarBg] = rgbf(0, 0, 0, 0);
    c[ImGuiCol_ScrollbarGrab] = rgbf(208, 208, 213);
    c[ImGuiCol_ScrollbarGrabHovered] = rgbf(180, 190, 205);
    c[ImGuiCol_ScrollbarGrabActive] = rgbf(0, 122, 255);
    c[ImGuiCol_ResizeGrip] = rgbf(0, 0, 0, 0);
    c[ImGuiCol_NavHighlight] = rgbf(0, 122, 255);
    s.ScaleAllSizes(z);
    // Buttons, fields and checkboxes are 24 points high: the 13.5-point body
    // text with 5.25 points above and below (a frame is text + 2 × padding).
    // Set after scaling, which would round the padding down to whole pixels.
    s.FramePadding.y = (24.0f - 13.5f) * 0.5f * z;
    ImGui::GetStyle() = s;
}

// [SECTION] widgets

void text(Font f, const std::string& s, ImU32 colour)
{
    ImGui::PushFont(font(f));
    if (colour != 0) ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(s.c_str(), s.c_str() + s.size());
    if (colour != 0) ImGui::PopStyleColor();
    ImGui::PopFont();
}

void text_on_baseline(ImFont* f, std::string_view s)
{
    // Ascents are in pixels of each font's own size; the current font may be
    // drawn scaled (its size differs from the baked one).
    const ImFont* line = ImGui::GetFont();
    const float line_ascent = line->Ascent * ImGui::GetFontSize() / line->FontSize;
    const float drop = std::max(0.0f, line_ascent - f->Ascent);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + drop);
    ImGui::PushFont(f);
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    ImGui::PopFont();
}

namespace {

// The byte length of the UTF-8 sequence starting with `lead` (1 for a stray
// continuation byte, so cutting always moves on).
std::size_t utf8_len(unsigned char lead)
{
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

} // namespace

std::vector<std::string_view> wrap_lines(std::string_view text, float width,
                                         const std::function<float(std::string_view)>& measure)
{
    constexpr std::size_t NONE = std::string_view::npos;
    std::vector<std::string_view> out;
    std::size_t para = 0;
    for (;;) {
        std::size_t para_end = text.find('\n', para);
        if (para_end == NONE) para_end = text.size();
        const std::string_view p = text.substr(para, para_end - para);
        const std::size_t lines_before = out.size();
        std::size_t line_start = NONE, line_end = 0;
        std::size_t i = 0;
        for (;;) {
            while (i < p.size() && p[i] == ' ') ++i;
            if (i == p.size()) break;
            std::size_t word_end = p.find(' ', i);
            if (word_end == NONE) word_end = p.size();
            if (line_start != NONE) {
                if (measure(p.substr(line_start, word_end - line_start)) <= width) {
                    line_end = i = word_end;
                } else { // the word starts the next line
                    out.push_back(p.substr(line_start, line_end - line_start));
                    line_start = NONE;
                }
            } else if (measure(p.substr(i, word_end - i)) <= width) {
                line_start = i;
                line_end = i = word_end;
            } else {
                // A word wider than a whole line: as many characters as fit,
                // at least one; the rest goes on as a word of its own.
                std::size_t cut = std::min(i + utf8_len(static_cast<unsigned char>(p[i])), word_end);
                while (cut < word_end) {
                    const std::size_t next =
                        std::min(cut + utf8_len(static_cast<unsigned char>(p[cut])), word_end);
                    if (measure(p.substr(i, next - i)) > width) break;
                    cut = next;
                }
                out.push_back(p.substr(i, cut - i));
                i = cut;
            }
        }
        if (line_start != NONE) out.push_back(p.substr(line_start, line_end - line_start));
        if (out.size() == lines_before) out.push_back(p.substr(0, 0)); // an empty paragraph is one line
        if (para_end == text.size()) break;
        para = para_end + 1;
    }
    return out;
}

void paragraph(std::string_view text)
{
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float wrap_x = w->DC.TextWrapPos > 0.0f ? w->DC.TextWrapPos : ImGui::GetContentRegionMax().x;
    const float width = std::max(wrap_x - ImGui::GetCursorPosX(), 1.0f);
    const auto lines = wrap_lines(
        text, width, [](std::string_view s) { return ImGui::CalcTextSize(s.data(), s.data() + s.size()).x; });
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(-1.0f); // the lines are cut already
    for (const auto line : lines) ImGui::TextUnformatted(line.data(), line.data() + line.size());
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
}

bool hyperlink(const char* label)
{
    ImGui::PushStyleColor(ImGuiCol_Text, LINK_BLUE);
    ImGui::TextUnformatted(label);
    ImGui::PopStyleColor();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const ImVec2 a = ImGui::GetItemRectMin();
        const ImVec2 b = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, LINK_BLUE, 1.0f);
    }
    return hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

void begin_panel(const char* id, float height_px, ImU32 fill, ImVec2 margin_px)
{
    ImGui::PushStyleColor(ImGuiCol_ChildBg, fill);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin_px);
    ImGui::BeginChild(id, ImVec2(0, height_px), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

void end_panel()
{
    ImGui::EndChild();
}

} // namespace style_ui
