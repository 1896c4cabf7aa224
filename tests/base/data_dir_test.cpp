// The data folder: reads that tell a missing file from an unreadable one, and
// writes refused while another running copy holds the folder's lock.
#include "base/data_dir.h"

#include "base/i18n.h"
#include "scanner/scan.h"
#include "support/held_lock.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(DataDir, ReadTellsMissingFromUnreadable)
{
    testsupport::TempHome home;
    const auto folder = *data_dir::path();
    fs::create_directories(folder / "a_folder");
    auto missing = data_dir::read(folder / "none");
    EXPECT_FALSE(missing.text);
    EXPECT_FALSE(missing.error);
    auto unreadable = data_dir::read(folder / "a_folder");
    EXPECT_FALSE(unreadable.text);
    EXPECT_TRUE(unreadable.error);

    ASSERT_EQ(data_dir::write(*data_dir::file("x"), "text"), std::nullopt);
    EXPECT_EQ(data_dir::read(folder / "x").text, std::optional<std::string>("text"));
    EXPECT_EQ(data_dir::last_error().get(), std::nullopt);
}

// A second running copy holds the folder: the port list and the language are
// not written, each change gives the reason, and the settings page's line
// shows it. Once the other copy has gone, the next change is written.
TEST(DataDir, SecondCopyWritesNothingAndSaysSo)
{
    testsupport::TempHome home;
    const auto folder = *data_dir::path();
    const auto lang = i18n::LANG.load();
    i18n::LANG = i18n::Lang::En;
    {
        testsupport::HeldLock other(folder);
        auto ports = scan::save_ports("22,80");
        ASSERT_TRUE(ports);
        EXPECT_NE(ports->find("another running copy"), std::string::npos) << *ports;
        auto language = i18n::choose(i18n::Lang::En);
        ASSERT_TRUE(language);
        EXPECT_NE(language->find("another running copy"), std::string::npos) << *language;
        EXPECT_EQ(i18n::LANG, i18n::Lang::En); // the language changes for this run all the same
        auto line = data_dir::last_error().get();
        ASSERT_TRUE(line);
        EXPECT_NE(line->find("another running copy"), std::string::npos);
        EXPECT_FALSE(fs::exists(folder / "scan_ports"));
        EXPECT_FALSE(fs::exists(folder / "language"));
        auto raw = data_dir::write(folder / "any", "x");
        EXPECT_TRUE(raw);
        EXPECT_FALSE(fs::exists(folder / "any"));
    }
    EXPECT_EQ(scan::save_ports("22,80"), std::nullopt);
    EXPECT_TRUE(fs::exists(folder / "scan_ports"));
    EXPECT_EQ(data_dir::last_error().get(), std::nullopt);
    i18n::LANG = lang;
}
