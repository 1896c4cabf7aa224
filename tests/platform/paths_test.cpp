// labels: unit threads
#include "platform/paths.h"

#include "support/child.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Replaces the file args[0] under a file size limit of 16 bytes, in a fresh
// process (the limit holds for the whole process): "reported" when the write
// failed with an error text.
const testsupport::ChildPart
    WRITE_PAST_SIZE_LIMIT("write-past-size-limit", [](const std::vector<std::string>& args) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{16, 16};
        setrlimit(RLIMIT_FSIZE, &lim);
        auto err = platform::write_file_atomic(args.at(0), std::string(100000, 'x'));
        return std::string(err && !err->empty() ? "reported" : "not reported");
    });

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/ombrix-paths-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        root_ = tmpl;
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override
    {
        for (auto& [name, v] : saved_) {
            if (v)
                setenv(name.c_str(), v->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Only the expected files are left in the folder (no temporary ones).
    std::vector<std::string> names(const fs::path& dir)
    {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PathsTest, SettingsDirRules)
{
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    EXPECT_EQ(platform::settings_dir(), root_ / "xdg" / "Q7 Ombrix");
    setenv("XDG_DATA_HOME", "relative/dir", 1);
    EXPECT_EQ(platform::settings_dir(), root_ / "home" / ".local" / "share" / "Q7 Ombrix");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(platform::settings_dir(), root_ / "home" / ".local" / "share" / "Q7 Ombrix");
    unsetenv("HOME");
    EXPECT_EQ(platform::settings_dir(), std::nullopt);
    std::string err;
    EXPECT_EQ(platform::ensure_settings_dir(&err), std::nullopt);
    EXPECT_FALSE(err.empty());
}

TEST_F(PathsTest, FolderIsPrivateAndFilesAre0600)
{
    setenv("HOME", root_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    const mode_t old = umask(0); // the modes must not depend on a permissive umask
    auto dir = platform::ensure_settings_dir();
    umask(old);
    ASSERT_TRUE(dir);
    EXPECT_EQ(mode_of(*dir), 0700u);
    EXPECT_EQ(platform::ensure_settings_dir(), dir); // a second call finds it

    const auto file = *dir / "devices.json";
    umask(0);
    ASSERT_EQ(platform::write_file_atomic(file, "{}"), std::nullopt);
    umask(old);
    EXPECT_EQ(mode_of(file), 0600u);
    // Replacing a file that had wider rights gives the private mode again.
    chmod(file.c_str(), 0666);
    ASSERT_EQ(platform::write_file_atomic(file, "[1]"), std::nullopt);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(platform::read_file(file), "[1]");
    EXPECT_EQ(names(*dir), std::vector<std::string>{"devices.json"});
}

TEST_F(PathsTest, FailedWritesLeaveTheOldFileByteIdentical)
{
    const auto file = root_ / "settings.txt";
    const std::string old("old\0content\xff", 12);
    ASSERT_EQ(platform::write_file_atomic(file, old), std::nullopt);

    // The write itself fails part-way: the file size limit stops it.
    EXPECT_EQ(WRITE_PAST_SIZE_LIMIT.output({file.string()}), "reported")
        << "the failed write must be reported";
    EXPECT_EQ(platform::read_file(file), old);
    EXPECT_EQ(names(root_), std::vector<std::string>{"settings.txt"});

    // The target cannot be replaced (it is a folder): error, the folder stays, no leftovers.
    const auto folder = root_ / "folder";
    fs::create_directory(folder);
    EXPECT_NE(platform::write_file_atomic(folder, "x"), std::nullopt);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(names(root_), (std::vector<std::string>{"folder", "settings.txt"}));

    // The folder does not exist.
    EXPECT_NE(platform::write_file_atomic(root_ / "missing" / "f", "x"), std::nullopt);
    EXPECT_EQ(platform::read_file(root_ / "missing" / "f"), std::nullopt);
}

TEST_F(PathsTest, ConcurrentWritersNeverMixOrFail)
{
    // Two threads saving the same file (the watcher and the window) must each
    // produce a whole file; one writer's temporary file is never another's.
    const auto file = root_ / "inventory.json";
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const std::string content(4096 + static_cast<std::size_t>(t), static_cast<char>('a' + t));
            for (int k = 0; k < 100; ++k)
                if (platform::write_file_atomic(file, content)) ++failures[static_cast<std::size_t>(t)];
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << t;
    auto text = platform::read_file(file);
    ASSERT_TRUE(text);
    ASSERT_GE(text->size(), 4096u);
    const char c = text->front();
    EXPECT_EQ(*text, std::string(4096 + static_cast<std::size_t>(c - 'a'), c));
    EXPECT_EQ(names(root_), std::vector<std::string>{"inventory.json"});
}

TEST_F(PathsTest, ReadFileOfMissingOrFolder)
{
    EXPECT_EQ(platform::read_file(root_ / "nope"), std::nullopt);
    EXPECT_EQ(platform::read_file(root_), std::nullopt);
}

} // namespace
