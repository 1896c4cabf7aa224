#include "base/utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, Check)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"plain", true},
        {"Gr\xc3\xbc\xc3\x9f", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xc3", false},
        {"\xc0\xaf", false} /* overlong */,
        {"\xed\xa0\x80", false} /* surrogate */,
        {"\xf4\x90\x80\x80", false} /* above U+10FFFF */,
        {"\xe0\x80\xaf", false},
        {"\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::valid(c.text), c.ok) << c.text;
}

// The repair gives valid text that keeps every valid character.
TEST(Utf8, RepairReplacesOnlyTheBrokenBytes)
{
    EXPECT_EQ(utf8::repair("Gr\xc3\xbc\xc3\x9f"), "Gr\xc3\xbc\xc3\x9f");
    const std::string fixed = utf8::repair("a\xc3z\xed\xa0\x80"
                                           "b");
    EXPECT_TRUE(utf8::valid(fixed));
    EXPECT_EQ(fixed.front(), 'a');
    EXPECT_EQ(fixed.back(), 'b');
    EXPECT_NE(fixed.find("\xef\xbf\xbd"
                         "z"),
              std::string::npos); // U+FFFD, then the kept z
}
