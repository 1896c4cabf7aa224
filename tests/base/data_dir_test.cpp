// The data folder: reads that tell a missing file from an unreadable one, and
// writes refused while another running copy holds the folder's lock.
#include "base/data_dir.h"

#include "base/i18n.h"
#include "scanner/scan.h"
#include "support/held_lock.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>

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
TEST(DataDir, SecondCopyKeepsExistingFilesAsTheyAre)
{
    // Files the other copy wrote stay byte for byte, and no temporary file
    // is left beside them.
    testsupport::TempHome home;
    const auto folder = *data_dir::path();
    fs::create_directories(folder);
    std::ofstream(folder / "scan_ports") << "443";
    std::ofstream(folder / "language") << "de";
    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        return names;
    };
    const auto lang = i18n::LANG.load();
    {
        testsupport::HeldLock other(folder);
        const auto before = listing(); // the other copy's .lock included
        EXPECT_TRUE(scan::save_ports("22,80"));
        EXPECT_TRUE(i18n::choose(i18n::Lang::En));
        EXPECT_EQ(data_dir::read(folder / "scan_ports").text, std::optional<std::string>("443"));
        EXPECT_EQ(data_dir::read(folder / "language").text, std::optional<std::string>("de"));
        EXPECT_EQ(listing(), before);
    }
    i18n::LANG = lang;
}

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

// A lock file that cannot be opened (a folder in its place, a symbolic link
// that would lead the lock elsewhere) refuses saving with its path, rather
// than writing unlocked beside another copy.
TEST(DataDir, LockFileThatCannotBeOpenedRefusesSaving)
{
    for (int kind = 0; kind < 2; ++kind) {
        testsupport::TempHome home;
        const auto folder = *data_dir::path();
        fs::create_directories(folder);
        const auto elsewhere = home.dir() / "elsewhere";
        if (kind == 0)
            fs::create_directory(folder / ".lock");
        else
            fs::create_symlink(elsewhere, folder / ".lock");
        auto err = data_dir::write(folder / "x", "text");
        ASSERT_TRUE(err) << kind;
        EXPECT_NE(err->find(".lock: "), std::string::npos) << *err;
        EXPECT_FALSE(fs::exists(folder / "x")) << kind;
        EXPECT_FALSE(fs::exists(elsewhere)) << kind;
    }
}

// The first claim makes an existing folder private and removes temporary files
// of saves that were killed, and nothing else; a folder another copy holds is
// left as it is.
TEST(DataDir, FirstClaimTidiesTheFolder)
{
    const char* stale[] = {"devices.tsv.tmp.AbC123", "language.tmp.000000"};
    const char* kept[] = {"devices.tsv", "notes.tmp.txt", "x.tmp.ABCDE", "y.tmp.ABC-12", ".tmp.ABCDEF"};
    for (bool held : {false, true}) {
        testsupport::TempHome home;
        const auto folder = *data_dir::path();
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(0755));
        for (auto n : stale) std::ofstream(folder / n) << "partial";
        for (auto n : kept) std::ofstream(folder / n) << "keep";
        fs::create_directory(folder / "dir.tmp.ABCDEF");
        std::optional<testsupport::HeldLock> other;
        if (held) other.emplace(folder);
        (void)data_dir::claim();
        for (auto n : stale) EXPECT_EQ(fs::exists(folder / n), held) << n;
        for (auto n : kept) EXPECT_TRUE(fs::exists(folder / n)) << n;
        EXPECT_TRUE(fs::is_directory(folder / "dir.tmp.ABCDEF"));
        const auto mode = fs::status(folder).permissions() & fs::perms::all;
        EXPECT_EQ(mode, held ? fs::perms(0755) : fs::perms(0700)) << held;
    }
}
