// labels: e2e threads
// The capture-rights setup: its commands, a real run as root on a copy of the
// program checked with getcap and by capturing as an unprivileged user, its
// undo, and the failure texts when pkexec is missing or refuses.
#include "base/i18n.h"
#include "platform/admin.h"
#include "platform/process.h"
#include "support/netns.h"
#include "test_paths.h"
#include "traffic/bpf.h"
#include "traffic/monitor.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> AS_NOBODY{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups", "--"};

std::vector<std::string> as_nobody(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), AS_NOBODY.begin(), AS_NOBODY.end());
    return argv;
}

std::string getcap(const std::string& path)
{
    return platform::run({"/usr/sbin/getcap", path}).output;
}

// A copy of the program in a folder every user may enter.
struct Copy {
    fs::path dir = fs::temp_directory_path() / ("ombrix-setup-" + std::to_string(getpid()));
    std::string exe = (dir / "q7-ombrix").string();
    Copy()
    {
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        fs::copy_file(OMBRIX_BINARY, exe, fs::copy_options::overwrite_existing);
    }
    ~Copy() { fs::remove_all(dir); }
};

TEST(CaptureSetup, CommandsAreArgumentVectors)
{
    const std::string exe = "/opt/q7 ombrix/bin/q7-ombrix; rm -rf ~";
    EXPECT_EQ(traffic::bpf::setup_command(exe, false),
              (std::vector<std::string>{"/usr/sbin/setcap", "cap_net_raw=eip", exe}));
    EXPECT_EQ(traffic::bpf::setup_command(exe, true),
              (std::vector<std::string>{"/usr/sbin/setcap", "-r", exe}));
    EXPECT_EQ(traffic::bpf::admin_argv({"/usr/sbin/setcap", "-r", exe}, false),
              (std::vector<std::string>{"/usr/bin/pkexec", "/usr/sbin/setcap", "-r", exe}));
    EXPECT_EQ(traffic::bpf::admin_argv({"/usr/sbin/setcap", "-r", exe}, true),
              (std::vector<std::string>{"/usr/sbin/setcap", "-r", exe}));
    EXPECT_FALSE(platform::admin::account_name().empty());
}

TEST(CaptureSetup, SetUpAsRootLetsAnotherUserCaptureAndTheUndoTakesItBack)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    i18n::LANG = i18n::Lang::En;
    Copy copy;
    testnet::Lan lan(0);
    ASSERT_TRUE(lan.ok()) << lan.error();
    const std::vector<std::string> capture{copy.exe, "--capture", lan.self_if(), "0"};
    EXPECT_EQ(platform::run(as_nobody(capture)).output,
              "error: packet socket: Operation not permitted (os error 1)\n");

    EXPECT_EQ(traffic::setup_run(false, copy.exe, true, platform::admin::PKEXEC),
              "Access set up. This takes effect at the next start of the program.");
    EXPECT_NE(getcap(copy.exe).find("cap_net_raw=eip"), std::string::npos) << getcap(copy.exe);
    EXPECT_TRUE(platform::admin::has_file_capability(copy.exe));

    // The unprivileged user now captures, promiscuous too: the raw capability
    // alone is enough for the membership.
    std::atomic<bool> seen_promiscuous{false};
    std::thread run([&] {
        auto r = platform::run(as_nobody({copy.exe, "--capture", lan.self_if(), "2", "10.77.0.0/24"}));
        EXPECT_EQ(r.output.find("interface " + lan.self_if() + " (promiscuous)"), 0u) << r.output;
    });
    for (int i = 0; i < 200 && !seen_promiscuous; ++i) {
        if (platform::run({"/usr/sbin/ip", "-d", "link", "show", "dev", lan.self_if()})
                .output.find("promiscuity 1") != std::string::npos)
            seen_promiscuous = true;
        else
            std::this_thread::sleep_for(20ms);
    }
    run.join();
    EXPECT_TRUE(seen_promiscuous);

    EXPECT_EQ(traffic::setup_run(true, copy.exe, true, platform::admin::PKEXEC),
              "Access removed. This takes effect at the next start of the program.");
    EXPECT_EQ(getcap(copy.exe).find("cap_net_raw"), std::string::npos);
    EXPECT_EQ(platform::run(as_nobody(capture)).output,
              "error: packet socket: Operation not permitted (os error 1)\n");
    // Nothing left to remove is no failure.
    EXPECT_EQ(traffic::setup_run(true, copy.exe, true, platform::admin::PKEXEC),
              "Access removed. This takes effect at the next start of the program.");
}

// The child half of the pkexec test: an unprivileged user without a polkit
// authority, so pkexec refuses with exit status 127.
TEST(CaptureSetupChild, PkexecRefuses)
{
    const char* exe = getenv("OMBRIX_SETUP_CHILD");
    if (!exe) GTEST_SKIP() << "run by PkexecMissingOrRefusing";
    i18n::LANG = i18n::Lang::En;
    const auto text = traffic::setup_run(false, exe, false, platform::admin::PKEXEC);
    EXPECT_TRUE(text.starts_with("Cancelled or failed: ")) << text;
    EXPECT_GT(text.size(), std::string("Cancelled or failed: ").size());
}

TEST(CaptureSetup, PkexecMissingOrRefusing)
{
    i18n::LANG = i18n::Lang::En;
    Copy copy;
    EXPECT_EQ(traffic::setup_run(false, copy.exe, false, "/nonexistent/pkexec"),
              "Cancelled or failed: No such file or directory");
    EXPECT_FALSE(platform::admin::has_file_capability(copy.exe));

    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    auto r = platform::run(as_nobody({"/usr/bin/env", "OMBRIX_SETUP_CHILD=" + copy.exe, self,
                                      "--gtest_filter=CaptureSetupChild.*"}),
                           {.deadline = std::chrono::milliseconds(60000), .capture_stderr = true});
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    EXPECT_FALSE(platform::admin::has_file_capability(copy.exe));
}

} // namespace
