// labels: e2e threads
// The capture-rights setup: its commands, a real run as root on a copy of the
// program checked with getcap and by capturing as an unprivileged user, its
// undo, the failure texts when pkexec is missing or refuses, and the right
// going only to the program's own file: a copy of this test started directly,
// through the dynamic loader, from a folder with a line break in its name, or
// with its file replaced or deleted, and a file put at the program's path
// while the password dialog waits, against a stand-in for pkexec that writes
// down what it was asked to run and then runs it (or not, or only when the
// test lets it go); a command that claims success without giving the right
// is told as a failure.
#include "base/i18n.h"
#include "platform/admin.h"
#include "platform/process.h"
#include "support/netns.h"
#include "support/run.h"
#include "support/temp_home.h"
#include "test_paths.h"
#include "traffic/bpf.h"
#include "traffic/monitor.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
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
    return testsupport::run({"/usr/sbin/getcap", path}).output;
}

// A copy of the program in a folder every user may enter.
struct Copy {
    fs::path dir = testsupport::make_temp_folder("ombrix-setup");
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

// What the stand-in is asked to run for a setup (or undo) of a held file.
const std::string SET_CALL = "/usr/bin/setfattr\n-n\nsecurity.capability\n-v\n"
                             "0x0100000200200000002000000000000000000000\n/proc/";
const std::string UNDO_CALL = "/usr/bin/setfattr\n-x\nsecurity.capability\n/proc/";
bool names_held_file(const std::string& called, const std::string& pid = "[0-9]+")
{
    return std::regex_search(called, std::regex("\n/proc/" + pid + "/fd/[0-9]+\n$"));
}

TEST(CaptureSetup, CommandsAreArgumentVectors)
{
    const std::string exe = "/proc/4711/fd/12";
    EXPECT_EQ(traffic::bpf::setup_command(exe, false),
              (std::vector<std::string>{"/usr/bin/setfattr", "-n", "security.capability", "-v",
                                        "0x0100000200200000002000000000000000000000", exe}));
    EXPECT_EQ(traffic::bpf::setup_command(exe, true),
              (std::vector<std::string>{"/usr/bin/setfattr", "-x", "security.capability", exe}));
    EXPECT_EQ(
        traffic::bpf::admin_argv({"/usr/bin/setfattr", "-x", "security.capability", exe}, false),
        (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/setfattr", "-x", "security.capability", exe}));
    EXPECT_EQ(traffic::bpf::admin_argv({"/usr/bin/setfattr", "-x", "security.capability", exe}, true),
              (std::vector<std::string>{"/usr/bin/setfattr", "-x", "security.capability", exe}));
    EXPECT_FALSE(platform::admin::account_name().empty());
    // What to type instead: the path as one shell word.
    EXPECT_EQ(platform::admin::by_hand("/opt/q7/bin/q7-ombrix", false),
              "sudo setcap cap_net_raw=eip /opt/q7/bin/q7-ombrix");
    EXPECT_EQ(platform::admin::by_hand("/home/a/my build/q7-ombrix", true),
              "sudo setcap -r '/home/a/my build/q7-ombrix'");
    EXPECT_EQ(platform::admin::by_hand("/opt/q7 ombrix/bin/q7-ombrix; rm -rf ~", false),
              "sudo setcap cap_net_raw=eip '/opt/q7 ombrix/bin/q7-ombrix; rm -rf ~'");
    EXPECT_EQ(platform::admin::by_hand("/tmp/it's", false), "sudo setcap cap_net_raw=eip '/tmp/it'\\''s'");
}

platform::admin::ExeFile file_of(const std::string& path)
{
    auto f = platform::admin::file_at(path);
    EXPECT_TRUE(f) << path;
    return f.value_or(platform::admin::ExeFile{path, 0, 0});
}

TEST(CaptureSetup, SetUpAsRootLetsAnotherUserCaptureAndTheUndoTakesItBack)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    i18n::LANG = i18n::Lang::En;
    Copy copy;
    testnet::Lan lan(0);
    ASSERT_TRUE(lan.ok()) << lan.error();
    const std::vector<std::string> capture{copy.exe, "--capture", lan.self_if(), "0"};
    EXPECT_EQ(testsupport::run(as_nobody(capture)).output,
              "error: packet socket: Operation not permitted (os error 1)\n");

    EXPECT_EQ(traffic::setup_run(false, file_of(copy.exe), true, platform::admin::PKEXEC).en,
              "Access set up. This takes effect at the next start of the program.");
    EXPECT_NE(getcap(copy.exe).find("cap_net_raw=eip"), std::string::npos) << getcap(copy.exe);
    EXPECT_TRUE(platform::admin::has_file_capability(copy.exe));

    // The unprivileged user now captures, promiscuous too: the raw capability
    // alone is enough for the membership.
    // The interface is looked at for as long as the capture runs.
    bool seen_promiscuous = false;
    std::atomic<bool> ended{false};
    std::thread run([&] {
        auto r = testsupport::run(as_nobody({copy.exe, "--capture", lan.self_if(), "2", "10.77.0.0/24"}));
        ended = true;
        EXPECT_EQ(r.output.find("interface " + lan.self_if() + " (promiscuous)"), 0u) << r.output;
    });
    while (!seen_promiscuous && !ended) {
        if (testsupport::run({"/usr/sbin/ip", "-d", "link", "show", "dev", lan.self_if()})
                .output.find("promiscuity 1") != std::string::npos)
            seen_promiscuous = true;
        else
            std::this_thread::sleep_for(20ms);
    }
    run.join();
    EXPECT_TRUE(seen_promiscuous);

    EXPECT_EQ(traffic::setup_run(true, file_of(copy.exe), true, platform::admin::PKEXEC).en,
              "Access removed. This takes effect at the next start of the program.");
    EXPECT_EQ(getcap(copy.exe).find("cap_net_raw"), std::string::npos);
    EXPECT_EQ(testsupport::run(as_nobody(capture)).output,
              "error: packet socket: Operation not permitted (os error 1)\n");
    // Nothing left to remove is no failure, and says so, in both languages.
    const auto nothing = traffic::setup_run(true, file_of(copy.exe), true, platform::admin::PKEXEC);
    EXPECT_EQ(nothing.en, "Nothing to remove: the program has no capture right of its own.");
    EXPECT_EQ(nothing.de, "Nichts zu entfernen: Das Programm hat kein eigenes Mitschnitt-Recht.");
}

// The child half of the pkexec test: an unprivileged user without a polkit
// authority, so pkexec refuses with exit status 127.
TEST(CaptureSetupChild, PkexecRefuses)
{
    const char* exe = getenv("OMBRIX_SETUP_CHILD");
    if (!exe) GTEST_SKIP() << "run by PkexecMissingOrRefusing";
    i18n::LANG = i18n::Lang::En;
    const auto text = traffic::setup_run(false, file_of(exe), false, platform::admin::PKEXEC);
    // pkexec's own words on the first line, what to do instead on the second.
    EXPECT_TRUE(text.en.starts_with("Cancelled or failed: ")) << text.en;
    EXPECT_TRUE(text.en.ends_with("\nBy hand in a terminal: sudo setcap cap_net_raw=eip " + std::string(exe)))
        << text.en;
    EXPECT_GT(text.en.find('\n'), std::string("Cancelled or failed: ").size()) << text.en;
    EXPECT_TRUE(text.de.ends_with("\nVon Hand im Terminal: sudo setcap cap_net_raw=eip " + std::string(exe)))
        << text.de;
}

TEST(CaptureSetup, PkexecMissingOrRefusing)
{
    i18n::LANG = i18n::Lang::En;
    Copy copy;
    EXPECT_EQ(traffic::setup_run(false, file_of(copy.exe), false, "/nonexistent/pkexec").en,
              "Cancelled or failed: No such file or directory\nBy hand in a terminal: sudo setcap "
              "cap_net_raw=eip " +
                  copy.exe);
    EXPECT_FALSE(platform::admin::has_file_capability(copy.exe));

    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    auto r = platform::run(as_nobody({"/usr/bin/env", "OMBRIX_SETUP_CHILD=" + copy.exe, self,
                                      "--gtest_filter=CaptureSetupChild.*"}),
                           {.deadline = testsupport::CHILD_LIMIT, .capture_stderr = true});
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    EXPECT_FALSE(platform::admin::has_file_capability(copy.exe));
}

// A stand-in for pkexec: writes its arguments, one a line, then runs them
// (the tests run as root), does nothing, or runs them once the test lets it
// go, as pkexec does once the password is typed.
struct StandIn {
    enum Mode { Runs, DoesNothing, WaitsThenRuns };
    fs::path dir = testsupport::make_temp_folder("ombrix-standin");
    std::string program = (dir / "pkexec").string();
    std::string log = (dir / "called").string();
    std::string go = (dir / "go").string();
    explicit StandIn(Mode mode = Runs)
    {
        fs::create_directories(dir);
        std::ofstream script(program);
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << log << "'\n";
        if (mode == WaitsThenRuns)
            script << "while [ -d '" << dir.string() << "' ] && [ ! -e '" << go
                   << "' ]; do sleep 0.02; done\n";
        if (mode != DoesNothing) script << "exec \"$@\"\n";
        script.close();
        fs::permissions(program, fs::perms::owner_all);
    }
    ~StandIn()
    {
        release();
        fs::remove_all(dir);
    }
    void release() const { std::ofstream{go}; }
    std::string called() const
    {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The child half: this test program (a copy) asks for the right for itself,
// after replacing or deleting its own file when told to.
TEST(CaptureSetupChild, OwnFile)
{
    const char* mode = getenv("OMBRIX_OWN_MODE");
    const char* standin = getenv("OMBRIX_OWN_PKEXEC");
    if (!mode || !standin) GTEST_SKIP() << "run by CaptureSetup.RightGoesOnlyToTheProgramsOwnFile";
    i18n::LANG = i18n::Lang::En;
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string path = self;
    if (std::string(mode) == "replaced") {
        fs::copy_file("/usr/bin/true", path + ".new");
        fs::rename(path + ".new", path);
    } else if (std::string(mode) == "deleted") {
        fs::remove(path);
    }
    const auto text = traffic::setup_own(false, false, standin);
    std::printf("MESSAGE<%s>\n", text.en.c_str());
}

TEST(CaptureSetup, RightGoesOnlyToTheProgramsOwnFile)
{
    StandIn standin;
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    struct Case {
        const char* mode;
        bool through_loader;
        std::string message;
        const char* folder = "prog";
    };
    const std::string set_up = "Access set up. This takes effect at the next start of the program.";
    const std::string loader = "Not set up: the program was started through a loader or another program, "
                               "which would get the right. Start the program directly and try again.";
    const std::string replaced = "Not set up: the program file was replaced or deleted since the start. "
                                 "Start the program again and try again.";
    const std::string line_break = "Not set up: the path of the program file holds a line break. Move the "
                                   "program to a folder without a line break in its name and try again.";
    for (const Case& c :
         {Case{"direct", false, set_up}, Case{"direct", true, loader}, Case{"replaced", false, replaced},
          Case{"deleted", false, replaced}, Case{"direct", false, line_break, "pro\ng"}}) {
        const fs::path dir = standin.dir / c.folder;
        fs::create_directories(dir);
        const std::string copy = (dir / "q7-setup-child").string();
        fs::copy_file(self, copy, fs::copy_options::overwrite_existing);
        fs::remove(standin.log);
        std::vector<std::string> argv{copy, "--gtest_filter=CaptureSetupChild.OwnFile"};
        if (c.through_loader) argv.insert(argv.begin(), "/lib64/ld-linux-x86-64.so.2");
        argv.insert(argv.begin(), {"/usr/bin/env", std::string("OMBRIX_OWN_MODE=") + c.mode,
                                   "OMBRIX_OWN_PKEXEC=" + standin.program});
        const auto r = testsupport::run(argv);
        const std::string where =
            std::string(c.mode) + (c.through_loader ? " through the loader" : "") + " from " + c.folder;
        EXPECT_NE(r.output.find("MESSAGE<" + c.message + ">"), std::string::npos) << where << "\n"
                                                                                  << r.output;
        if (c.message == set_up) {
            EXPECT_TRUE(standin.called().starts_with(SET_CALL) && names_held_file(standin.called()))
                << where << "\n"
                << standin.called();
            EXPECT_NE(getcap(copy).find("cap_net_raw=eip"), std::string::npos) << where;
        } else
            EXPECT_EQ(standin.called(), "") << where << ": the stand-in was asked to run something";
        fs::remove_all(dir);
    }
}

// Between finding the file and the call, the path is checked once more: a
// file put in its place since gets nothing.
TEST(CaptureSetup, FileReplacedBeforeTheCallGetsNothing)
{
    i18n::LANG = i18n::Lang::En;
    StandIn standin;
    Copy copy;
    const auto found = file_of(copy.exe);
    fs::copy_file("/usr/bin/true", copy.exe + ".new");
    fs::rename(copy.exe + ".new", copy.exe);
    EXPECT_EQ(traffic::setup_run(false, found, false, standin.program).en,
              "Not set up: the program file was replaced or deleted since the start. Start the program again "
              "and try again.");
    EXPECT_EQ(standin.called(), "");
    // The file as it is now is a file of its own, and gets the right.
    EXPECT_EQ(traffic::setup_run(false, file_of(copy.exe), false, standin.program).en,
              "Access set up. This takes effect at the next start of the program.");
    EXPECT_TRUE(standin.called().starts_with(SET_CALL)) << standin.called();
    EXPECT_TRUE(names_held_file(standin.called(), std::to_string(getpid()))) << standin.called();
    EXPECT_NE(getcap(copy.exe).find("cap_net_raw=eip"), std::string::npos);
}

template <class Pred> bool wait_for(Pred pred)
{
    const auto end = std::chrono::steady_clock::now() + testsupport::CHILD_LIMIT;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// While the password dialog waits, another file is put at the program's
// path (copied, then moved over it). The right still lands on the program's
// own file, kept here under a second name, and never on the other one; the
// undo takes it only from the program's file too.
TEST(CaptureSetup, FilePutInPlaceDuringThePasswordDialogGetsNothing)
{
    i18n::LANG = i18n::Lang::En;
    for (const bool undo : {false, true}) {
        SCOPED_TRACE(undo ? "undo" : "setup");
        Copy copy;
        const std::string kept = copy.exe + ".kept", other = copy.exe + ".other";
        fs::create_hard_link(copy.exe, kept);
        if (undo) {
            ASSERT_EQ(traffic::setup_run(false, file_of(copy.exe), true, platform::admin::PKEXEC).en,
                      "Access set up. This takes effect at the next start of the program.");
        }
        StandIn standin(StandIn::WaitsThenRuns);
        const auto found = file_of(copy.exe);
        traffic::SetupText text;
        std::thread job([&] { text = traffic::setup_run(undo, found, false, standin.program); });
        // Once the stand-in runs, the setup has checked the file: the password dialog is up.
        const bool asked = wait_for([&] { return !standin.called().empty(); });
        fs::copy_file("/usr/bin/true", other);
        // For the undo the other file holds a right of its own, which must stay.
        if (undo) testsupport::run({"/usr/sbin/setcap", "cap_net_raw=eip", other});
        fs::rename(other, copy.exe);
        standin.release();
        job.join();
        ASSERT_TRUE(asked) << standin.called();
        EXPECT_EQ(text.en, undo ? "Access removed. This takes effect at the next start of the program."
                                : "Access set up. This takes effect at the next start of the program.");
        EXPECT_EQ(getcap(kept).find("cap_net_raw=eip") != std::string::npos, !undo) << getcap(kept);
        EXPECT_EQ(getcap(copy.exe).find("cap_net_raw=eip") != std::string::npos, undo) << getcap(copy.exe);
    }
}

// A command that ends with success but leaves the file without the right (or
// with it, for the undo) is told as a failure, with what to type instead.
TEST(CaptureSetup, SuccessWithoutTheRightOnTheFileIsAFailure)
{
    i18n::LANG = i18n::Lang::En;
    Copy copy;
    StandIn standin(StandIn::DoesNothing);
    auto text = traffic::setup_run(false, file_of(copy.exe), false, standin.program);
    EXPECT_EQ(text.en,
              "Not set up: the program file has no capture right afterwards.\nBy hand in a terminal: "
              "sudo setcap cap_net_raw=eip " +
                  copy.exe);
    EXPECT_EQ(text.de, "Nicht eingerichtet: Die Programmdatei hat danach kein Mitschnitt-Recht.\nVon Hand im "
                       "Terminal: sudo setcap cap_net_raw=eip " +
                           copy.exe);
    ASSERT_EQ(traffic::setup_run(false, file_of(copy.exe), true, platform::admin::PKEXEC).en,
              "Access set up. This takes effect at the next start of the program.");
    text = traffic::setup_run(true, file_of(copy.exe), false, standin.program);
    EXPECT_TRUE(standin.called().starts_with(UNDO_CALL)) << standin.called();
    EXPECT_EQ(text.en,
              "Not removed: the program file still holds a right afterwards.\nBy hand in a terminal: "
              "sudo setcap -r " +
                  copy.exe);
    EXPECT_EQ(text.de, "Nicht entfernt: Die Programmdatei hat danach noch ein Recht.\nVon Hand im Terminal: "
                       "sudo setcap -r " +
                           copy.exe);
}

} // namespace
