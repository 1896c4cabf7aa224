// Emoji above U+FFFF: splitting text into runs, and rasterising colour
// bitmaps from the emoji font for every such character the sources draw.
#include "build_paths.h"
#include "kit/emoji_ui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using Piece = emoji_ui::Run;

TEST(EmojiSplit, TextAndEmojiRuns)
{
    EXPECT_EQ(emoji_ui::split("abc"), (std::vector<Piece>{{false, "abc", 0}}));
    EXPECT_EQ(emoji_ui::split("🔍 Scan"), (std::vector<Piece>{{true, "", 0x1F50D}, {false, " Scan", 0}}));
    // The presentation selector after an emoji is dropped; one in plain text stays.
    EXPECT_EQ(emoji_ui::split("a🛡\xEF\xB8\x8F"
                              "b"),
              (std::vector<Piece>{{false, "a", 0}, {true, "", 0x1F6E1}, {false, "b", 0}}));
    EXPECT_EQ(emoji_ui::split("▶ Start"), (std::vector<Piece>{{false, "▶ Start", 0}}));
    // A cut-off sequence stays text, never read past the end.
    EXPECT_EQ(emoji_ui::split("x\xF0\x9F"), (std::vector<Piece>{{false, "x\xF0\x9F", 0}}));
    EXPECT_TRUE(emoji_ui::split("").empty());
}

TEST(EmojiRaster, ColourBitmapUnmultiplied)
{
    const auto img = emoji_ui::rasterise(0x1F50D); // magnifying glass
    ASSERT_TRUE(img);
    EXPECT_GT(img->width, 64);
    EXPECT_GT(img->height, 64);
    ASSERT_EQ(img->rgba.size(), static_cast<std::size_t>(img->width * img->height * 4));
    std::size_t opaque = 0, transparent = 0, coloured = 0;
    for (std::size_t i = 0; i < img->rgba.size(); i += 4) {
        const auto r = img->rgba[i], g = img->rgba[i + 1], b = img->rgba[i + 2], a = img->rgba[i + 3];
        if (a == 255) ++opaque;
        if (a == 0) ++transparent;
        if (a > 0 && (r != g || g != b)) ++coloured;
    }
    EXPECT_GT(opaque, 100u);
    EXPECT_GT(transparent, 100u);
    EXPECT_GT(coloured, 100u);
    EXPECT_FALSE(emoji_ui::rasterise(0x10FFFD)); // private use: not in the font
}

// Every character above U+FFFF in the sources' string literals has an image.
TEST(EmojiRaster, EverySourceEmojiExists)
{
    std::set<char32_t> used;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(std::filesystem::path(OMBRIX_SOURCE_DIR) / "src")) {
        if (e.path().extension() != ".cpp" && e.path().extension() != ".h") continue;
        std::ifstream f(e.path());
        std::stringstream ss;
        ss << f.rdbuf();
        for (const Piece& r : emoji_ui::split(ss.str()))
            if (r.emoji) used.insert(r.cp);
    }
    for (char32_t cp : used)
        EXPECT_TRUE(emoji_ui::rasterise(cp)) << "U+" << std::hex << static_cast<unsigned>(cp);
}

} // namespace
