// labels: unit threads
// The notification's argument vector and the settings-folder lock.
#include "platform/lock.h"
#include "platform/notify.h"
#include "support/child.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace {

TEST(Notify, TextsAreArgumentsWithMarkupEscaped)
{
    auto argv = platform::notify_argv("A & B", "-x \"q\" <b>a</b> $(id) `id` 'z'\nline 2");
    ASSERT_EQ(argv.size(), 5u);
    EXPECT_EQ(argv[0], "/usr/bin/notify-send");
    EXPECT_EQ(argv[2], "--");
    EXPECT_EQ(argv[3], "Q7 Ombrix");
    EXPECT_EQ(argv[4], "A &amp; B\n-x \"q\" &lt;b&gt;a&lt;/b&gt; $(id) `id` 'z'\nline 2");
}

TEST(Notify, WithoutAServerItFailsQuietly)
{
    // No session bus here: notify-send exits 1, nothing is thrown or left behind.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(platform::notify("Device watch", "text"), std::nullopt);
}

// Tries to take the lock file args[0] in a fresh process, as a second running
// copy of the program would: "refused" when another process holds it.
const testsupport::ChildPart TRY_LOCK("try-lock", [](const std::vector<std::string>& args) {
    const int fd = open(args.at(0).c_str(), O_RDWR | O_CLOEXEC);
    return std::string(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? "refused"
                                                                                            : "taken");
});

TEST(FolderLock, OneHolderAtATime)
{
    namespace fs = std::filesystem;
    // The process keeps the lock of a folder it holds: every run takes a new one.
    auto dir = testsupport::make_temp_folder("lock_test");
    EXPECT_EQ(platform::lock_folder(dir), platform::FolderLock::Held);
    EXPECT_EQ(platform::lock_folder(dir), platform::FolderLock::Held); // again in the same process

    // Another process cannot take it while we hold it.
    EXPECT_EQ(TRY_LOCK.output({(dir / ".lock").string()}), "refused");

    std::string err;
    EXPECT_EQ(platform::lock_folder(dir / "missing", &err), platform::FolderLock::Failed);
    EXPECT_FALSE(err.empty());
    fs::remove_all(dir);
}

} // namespace
