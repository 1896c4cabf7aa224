// Colour emoji through FreeType: rasterised once per code point, cached as
// textures for the life of the window.
#include "kit/emoji_ui.h"

#include "platform/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <map>

namespace emoji_ui {

namespace {

// Decodes one UTF-8 character at s[i]; gives the code point and its length
// (length 1 and U+FFFD for an invalid byte).
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
    if (n == 1) return {c, 1};
    char32_t cp = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, n};
}

// The font is opened once; FreeType's handles live as long as the process.
FT_Face face()
{
    static FT_Library lib = nullptr;
    static FT_Face f = nullptr;
    static bool tried = false;
    if (tried) return f;
    tried = true;
    if (FT_Init_FreeType(&lib) != 0) return nullptr;
    if (FT_New_Face(lib, platform::fonts::COLOR_EMOJI, 0, &f) != 0) {
        f = nullptr;
        return nullptr;
    }
    // Colour bitmap fonts have fixed strikes only: take the first.
    if (f->num_fixed_sizes > 0) FT_Select_Size(f, 0);
    return f;
}

std::map<char32_t, std::optional<window::Texture>>& cache()
{
    static std::map<char32_t, std::optional<window::Texture>> c;
    return c;
}

const window::Texture* texture(char32_t cp)
{
    auto& c = cache();
    auto it = c.find(cp);
    if (it == c.end()) {
        std::optional<window::Texture> t;
        if (auto img = rasterise(cp)) t = window::upload_texture(*img);
        it = c.emplace(cp, t).first;
    }
    return it->second ? &*it->second : nullptr;
}

} // namespace

std::vector<Run> split(std::string_view utf8)
{
    std::vector<Run> runs;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto [cp, n] = decode(utf8, i);
        if (cp > 0xFFFF) {
            runs.push_back({true, {}, cp});
        } else if ((cp == 0xFE0F || cp == 0x200D) && !runs.empty() && runs.back().emoji) {
            // Presentation selector and joiner belong to the emoji before them.
        } else {
            if (runs.empty() || runs.back().emoji) runs.push_back({});
            runs.back().text.append(utf8.substr(i, n));
        }
        i += n;
    }
    return runs;
}

std::optional<window::Image> rasterise(char32_t cp)
{
    FT_Face f = face();
    if (f == nullptr) return std::nullopt;
    const FT_UInt index = FT_Get_Char_Index(f, cp);
    if (index == 0) return std::nullopt;
    if (FT_Load_Glyph(f, index, FT_LOAD_COLOR) != 0) return std::nullopt;
    if (f->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return std::nullopt;
    const FT_Bitmap& bm = f->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) return std::nullopt;
    window::Image img;
    img.width = static_cast<int>(bm.width);
    img.height = static_cast<int>(bm.rows);
    img.rgba.resize(static_cast<std::size_t>(bm.width) * bm.rows * 4);
    for (unsigned y = 0; y < bm.rows; ++y) {
        const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        for (unsigned x = 0; x < bm.width; ++x) {
            // FreeType gives premultiplied BGRA; textures here are unmultiplied.
            const unsigned b = src[x * 4], g = src[x * 4 + 1], r = src[x * 4 + 2], a = src[x * 4 + 3];
            std::uint8_t* dst = &img.rgba[(static_cast<std::size_t>(y) * bm.width + x) * 4];
            const auto un = [a](unsigned v) {
                return static_cast<std::uint8_t>(a == 0 ? 0 : std::min(255u, v * 255u / a));
            };
            dst[0] = un(r);
            dst[1] = un(g);
            dst[2] = un(b);
            dst[3] = static_cast<std::uint8_t>(a);
        }
    }
    return img;
}

namespace {

float emoji_width(const window::Texture* t, float h)
{
    return t != nullptr && t->height > 0 ? h * static_cast<float>(t->width) / static_cast<float>(t->height)
                                         : ImGui::CalcTextSize("\xEF\xBF\xBD").x;
}

} // namespace

ImVec2 calc_size(std::string_view utf8)
{
    const float h = ImGui::GetFontSize();
    float w = 0.0f;
    for (const Run& r : split(utf8)) {
        if (r.emoji)
            w += emoji_width(texture(r.cp), h);
        else
            w += ImGui::CalcTextSize(r.text.c_str(), r.text.c_str() + r.text.size()).x;
    }
    return {w, h};
}

void text(std::string_view utf8)
{
    const float h = ImGui::GetFontSize();
    const ImVec2 size = calc_size(utf8);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    float x = origin.x;
    for (const Run& r : split(utf8)) {
        if (!r.emoji) {
            dl->AddText(ImVec2(x, origin.y), colour, r.text.c_str(), r.text.c_str() + r.text.size());
            x += ImGui::CalcTextSize(r.text.c_str(), r.text.c_str() + r.text.size()).x;
            continue;
        }
        const window::Texture* t = texture(r.cp);
        const float w = emoji_width(t, h);
        if (t != nullptr) {
            dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(t->id)),
                         ImVec2(x, origin.y), ImVec2(x + w, origin.y + h));
        } else {
            dl->AddText(ImVec2(x, origin.y), colour, "\xEF\xBF\xBD");
        }
        x += w;
    }
    ImGui::Dummy(size);
}

} // namespace emoji_ui
