// labels: unit
// Text helpers, and cleaning names from the network (the one rule the scanner
// and the traffic statistics share).
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

TEST(TextNumbers, UnsignedDecimalWithOnePlus)
{
    struct Case {
        const char* text;
        std::uint64_t max;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {"0", 65535, 0},
        {"+161", 65535, 161},
        {"65535", 65535, 65535},
        {"65536", 65535, std::nullopt},
        {"007", 65535, 7},
        {"", 65535, std::nullopt},
        {"+", 65535, std::nullopt},
        {"++1", 65535, std::nullopt},
        {"-1", 65535, std::nullopt},
        {" 1", 65535, std::nullopt},
        {"1 ", 65535, std::nullopt},
        {"0x10", 65535, std::nullopt},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        // A limit below one digit's value: 9 > 5 must not wrap round.
        {"9", 5, std::nullopt},
        {"5", 5, 5},
        {"1", 0, std::nullopt},
        {"0", 0, 0},
        {"4294967296", 4294967295u, std::nullopt},
        {"18446744073709551616", UINT64_MAX, std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(text::parse_unsigned(c.text, c.max), c.want) << '"' << c.text << '"';
}

TEST(TextSplit, EveryPieceKeptEmptyOnesToo)
{
    using V = std::vector<std::string_view>;
    EXPECT_EQ(text::split("", ','), V{""});
    EXPECT_EQ(text::split("a", ','), V{"a"});
    EXPECT_EQ(text::split("a,,b,", ','), (V{"a", "", "b", ""}));
    // The reused vector is emptied first, not appended to.
    V out{"stale"};
    text::split_into("x\ty", '\t', out);
    EXPECT_EQ(out, (V{"x", "y"}));
}

// Cutting texts to a width and setting words on lines, with a fixed-pitch
// width of one unit per character so the cases can be read off the texts.
namespace {

float per_char(std::string_view s)
{
    return static_cast<float>(text::chars(s));
}

TEST(TextFit, CutsWholeCharactersWithAnEllipsis)
{
    struct Case {
        const char* in;
        float width;
        const char* out;
    } cases[] = {
        {"Apple", 5, "Apple"},               // fits exactly
        {"Apple", 4, "App…"},                // three characters and the ellipsis
        {"Überwachungskamera", 6, "Überw…"}, // a two-byte first character stays whole
        {"ÄÖÜäöü", 3, "ÄÖ…"},                // every character two bytes
        {"Apple", 1, "…"},                   // no character fits
        {"Apple", 0, "…"},                   // not even the ellipsis: still marked as cut
        {"", 0, ""},                         // nothing to cut
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::fit(c.in, c.width, per_char), c.out) << c.in << " " << c.width;
}

TEST(TextFit, ListsAreCutAtAPieceBoundary)
{
    struct Case {
        const char* in;
        float width;
        const char* out;
    } cases[] = {
        {"22,80,443", 9, "22,80,443"},                      // fits whole
        {"22,80,443,631,1883,2049", 16, "22,80,443,631,…"}, // never "…,1883,20" or "…,20"
        {"22,80,443,631,1883,2049", 15, "22,80,443,631,…"},
        {"22,80,443,631,1883,2049", 14, "22,80,443,…"},
        {"22,80,443,631,1883,2049", 4, "22,…"},
        {"22,80,443,631,1883,2049", 3, "…"}, // not even the first port fits
        {"8080", 3, "…"},                    // a single port is never cut into digits
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::fit_list(c.in, c.width, per_char), c.out) << c.in << " " << c.width;
}

TEST(TextWords, WrapOnlyBetweenWords)
{
    EXPECT_EQ(text::words("  Gerät  (10.77.0.11) zurück "),
              (std::vector<std::string_view>{"Gerät", "(10.77.0.11)", "zurück"}));
    EXPECT_TRUE(text::words("   ").empty());

    using P = text::Placed;
    struct Case {
        std::vector<float> widths;
        float line;
        std::vector<P> places;
    } cases[] = {
        {{5, 12, 6}, 30, {{0, 0}, {0, 6}, {0, 19}}}, // all on one line, one space apart
        {{5, 12, 6}, 18, {{0, 0}, {0, 6}, {1, 0}}},  // the third word moves down whole
        {{5, 12, 4}, 17, {{0, 0}, {1, 0}, {1, 13}}}, // the address (12) moves down whole
        {{40, 3}, 10, {{0, 0}, {1, 0}}},             // a word wider than the line stands alone
        {{3, 40, 3}, 10, {{0, 0}, {1, 0}, {2, 0}}},
        {{}, 10, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(text::wrap_words(c.widths, 1, c.line), c.places);
}

} // namespace

TEST(TextCase, AsciiLettersOnlyCompareWithoutCase)
{
    EXPECT_TRUE(text::equal_ignore_case("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(text::equal_ignore_case("", ""));
    EXPECT_FALSE(text::equal_ignore_case("inf", "infinity"));
    EXPECT_FALSE(text::equal_ignore_case("[", "{")); // 0x5B and 0x7B differ by the case bit alone
    EXPECT_FALSE(text::equal_ignore_case("Ä", "ä")); // not ASCII: bytes as they are
}

TEST(CleanName, ControlsAndBidiRemovedInvalidReplacedCapped)
{
    EXPECT_EQ(text::clean_name("nas\x1b[31m.lan\x7f"), "nas[31m.lan");
    EXPECT_EQ(text::clean_name("evil\u202Egnp.exe\u2066x\u2069"), "evilgnp.exex");
    EXPECT_EQ(text::clean_name("a\u061Cb\u200Ec\u200Fd"), "abcd"); // Arabic letter mark, LRM, RLM
    EXPECT_EQ(text::clean_name("a\xC2\x85"
                               "b"),
              "ab");                                     // C1 control NEL
    EXPECT_EQ(text::clean_name("caf\xE9"), "caf\uFFFD"); // invalid UTF-8 replaced
    EXPECT_EQ(text::clean_name("Küche"), "Küche");
    EXPECT_EQ(text::clean_name("\t\r\n"), "");
    EXPECT_EQ(text::clean_name(std::string(300, 'x')).size(), text::MAX_NAME);
    // The cut never splits a character: 126 two-byte letters fill 252 bytes.
    std::string umlauts;
    for (int i = 0; i < 200; ++i) umlauts += "ü";
    EXPECT_EQ(text::clean_name(umlauts).size(), 252u);
    // Removed characters do not count against the cap.
    EXPECT_EQ(text::clean_name(std::string(10, '\x01') + std::string(253, 'y')), std::string(253, 'y'));
}

// Names an agent may write on several lines keep their words apart; a
// description keeps its lines; both are trimmed, cleaned and capped alike.
TEST(CleanName, BreaksAsSpacesOrKeptLines)
{
    using text::Breaks;
    struct {
        std::string in;
        Breaks breaks;
        std::string out;
    } cases[] = {
        {"switch\na", Breaks::space, "switch a"},
        {"\ta\u0085b\r\n", Breaks::space, "a b"},
        {" \x01 x\u202E\x7f ", Breaks::space, "x"},
        {"line1\r\nline2\t\u2067", Breaks::keep_lines, "line1\nline2"},
        {"\n\nModel X\n", Breaks::keep_lines, "Model X"},
        {std::string(300, ' ') + std::string(300, 'x'), Breaks::space, std::string(253, 'x')},
        {std::string(252, 'x') + "\n\u00e4", Breaks::keep_lines, std::string(252, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(text::clean_name(c.in, c.breaks), c.out) << c.in;
}
