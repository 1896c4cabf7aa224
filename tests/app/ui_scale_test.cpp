#include "app/ui_scale.h"

#include "base/i18n.h"
#include "support/held_lock.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

void write(const std::filesystem::path& p, const std::string& content)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::string read(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(UiScale, LoadAcceptsOnlyNumbersInRange)
{
    testsupport::TempHome home;
    auto path = ui_scale::path();
    ASSERT_TRUE(path);
    EXPECT_FLOAT_EQ(ui_scale::load(), 1.12f); // no file
    struct Case {
        const char* content;
        float want;
    } cases[] = {
        {"1.6", 1.6f},  {"0.8", 0.8f},  {" 0.9 \n", 0.9f}, {"1.61", 1.12f}, {"0.79", 1.12f}, {"abc", 1.12f},
        {"NaN", 1.12f}, {"inf", 1.12f}, {"", 1.12f},       {"1e0", 1.0f},   {"1.2x", 1.12f},
    };
    for (auto& c : cases) {
        write(*path, c.content);
        EXPECT_FLOAT_EQ(ui_scale::load(), c.want) << '"' << c.content << '"';
    }
}

TEST(UiScale, SaveWritesTheShortestText)
{
    testsupport::TempHome home;
    ui_scale::save(1.12f);
    EXPECT_EQ(read(*ui_scale::path()), "1.12");
    ui_scale::save(1.0f);
    EXPECT_EQ(read(*ui_scale::path()), "1");
    ui_scale::save(1.25f);
    EXPECT_EQ(read(*ui_scale::path()), "1.25");
    EXPECT_FLOAT_EQ(ui_scale::load(), 1.25f);
}

TEST(UiScale, WithoutHomeNothingIsReadOrWritten)
{
    testsupport::TempHome home(/*with_home=*/false);
    EXPECT_FALSE(ui_scale::path());
    ui_scale::save(1.5f);
    EXPECT_FLOAT_EQ(ui_scale::load(), 1.12f);
}

// While another running copy holds the data folder, a new text size is not
// written and the reason is given.
TEST(UiScale, SecondCopyWritesNothingAndSaysSo)
{
    testsupport::TempHome home;
    const auto lang = i18n::LANG.load();
    i18n::LANG = i18n::Lang::En;
    auto path = ui_scale::path();
    ASSERT_TRUE(path);
    {
        testsupport::HeldLock other(path->parent_path());
        auto err = ui_scale::save(1.25f);
        ASSERT_TRUE(err);
        EXPECT_NE(err->find("another running copy"), std::string::npos) << *err;
        EXPECT_FALSE(std::filesystem::exists(*path));
        // A size the other copy saved stays as it is.
        write(*path, "1.5");
        EXPECT_TRUE(ui_scale::save(0.9f));
        EXPECT_EQ(read(*path), "1.5");
    }
    EXPECT_EQ(ui_scale::save(1.25f), std::nullopt);
    EXPECT_EQ(read(*path), "1.25");
    i18n::LANG = lang;
}
