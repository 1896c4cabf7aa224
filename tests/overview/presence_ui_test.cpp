// The timeline's duration text.
#include "overview/presence_ui.h"

#include "base/i18n.h"

#include <gtest/gtest.h>

namespace {

TEST(Duration, Table)
{
    i18n::LANG = i18n::Lang::En;
    struct Case {
        std::uint64_t s;
        const char* want;
    } cases[] = {{0, "0 min"},           {59, "0 min"},          {3599, "59 min"},
                 {3600, "1 h 00 min"},   {93600, "26 h 00 min"}, {172799, "47 h 59 min"},
                 {172800, "2 days 0 h"}, {266400, "3 days 2 h"}};
    for (auto c : cases) EXPECT_EQ(presence_ui::duration(c.s), c.want) << c.s;
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(presence_ui::duration(172800), "2 Tage 0 h");
}

} // namespace
