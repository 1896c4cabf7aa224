// labels: unit threads
// The tool runner with real child processes: the header, the error of a
// missing program, both streams, input, the rewriter, and Stop during a job
// that prints forever (the child killed and reaped, no late lines in the
// next job's output); programs run with rights come from the system's
// folders, whatever a folder of the user's first in PATH holds.
#include "base/i18n.h"
#include "support/proc.h"
#include "tools/tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct English {
    English() { i18n::LANG = i18n::Lang::En; }
};

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 30s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Our child processes (any state), from /proc.
std::vector<std::pair<int, char>> children()
{
    return proc::children(getpid());
}

TEST(ToolRunner, MissingProgramShowsTheSystemsTextAndNoEndMarker)
{
    English en;
    tools::Tools t;
    t.run_input("no-such-program-q7", {"-x"});
    ASSERT_TRUE(wait_for([&] { return !t.running->load(); }));
    EXPECT_EQ(t.output->text(), "$ no-such-program-q7 -x\nError: No such file or directory\n");
}

TEST(ToolRunner, BothStreamsInputAndRewriter)
{
    English en;
    tools::Tools t;
    t.run_input("sh", {"-c", "echo out1; echo err1 >&2; sleep 0.1; echo out2; printf tail"}, std::nullopt,
                [](const std::string& l) { return "<" + l + ">"; });
    ASSERT_TRUE(wait_for([&] { return !t.running->load(); }));
    const std::string text = t.output->text();
    EXPECT_TRUE(text.starts_with("$ sh -c echo out1;")) << text;
    EXPECT_NE(text.find("<out1>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nerr1\n"), std::string::npos) << text; // standard error is not rewritten
    EXPECT_NE(text.find("<out2>\n<tail>\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n— done —\n")) << text;

    // Input goes to the child's standard input, which is then closed.
    t.run_input("cat", {}, std::string("hello\nworld"));
    ASSERT_TRUE(wait_for([&] { return !t.running->load(); }));
    EXPECT_EQ(t.output->text(), "$ cat \nhello\nworld\n\n— done —\n");
    // A second start while a job runs does nothing.
    t.run_input("sleep", {"5"});
    t.run_input("echo", {"second"});
    EXPECT_TRUE(t.output->text().starts_with("$ sleep 5\n"));
    t.stop();
    ASSERT_TRUE(wait_for([&] { return children().empty(); }));
}

TEST(ToolRunner, StopKillsAnEndlessChildAndItsLateLinesNeverReachTheNextJob)
{
    English en;
    for (int round = 0; round < 5; ++round) {
        tools::Tools t;
        t.run_input("yes", {"spam"});
        ASSERT_TRUE(wait_for([&] { return t.output->text().find("spam\nspam\n") != std::string::npos; }));
        t.stop();
        EXPECT_FALSE(t.running->load());
        // A new job at once, while the stopped one may still be finishing.
        t.run_input("echo", {"second"});
        ASSERT_TRUE(wait_for([&] { return !t.running->load(); }));
        EXPECT_EQ(t.output->text(), "$ echo second\nsecond\n\n— done —\n") << round;
        // Every child is reaped: none left, no zombie.
        ASSERT_TRUE(wait_for([&] { return children().empty(); }, 10s)) << children().size();
        EXPECT_EQ(t.output->text(), "$ echo second\nsecond\n\n— done —\n");
    }
}

TEST(ToolRunner, StopWithoutANewJobEndsWithTheMarker)
{
    English en;
    tools::Tools t;
    // A child that ignores SIGTERM and keeps its process group busy.
    t.run_input("sh",
                {"-c", "trap '' TERM; (while :; do echo sub; sleep 0.01; done) & while :; do echo x; done"});
    ASSERT_TRUE(wait_for([&] { return t.output->text().find("x\n") != std::string::npos; }));
    t.stop();
    ASSERT_TRUE(wait_for([&] { return t.output->text().ends_with("\n— done —\n"); }, 10s));
    EXPECT_FALSE(t.running->load());
    ASSERT_TRUE(wait_for([&] { return children().empty(); }, 10s));
    // The background loop of the same group died too: nothing appends any more.
    const std::string done = t.output->text();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(t.output->text(), done);
}

TEST(ToolRunner, ClosingTheTabStopsItsJob)
{
    {
        tools::Tools t;
        t.run_input("sleep", {"1000"});
        ASSERT_TRUE(wait_for([&] { return children().size() == 1; }));
    }
    EXPECT_TRUE(wait_for([&] { return children().empty(); }, 10s));
}

TEST(ToolRunner, HasFindsProgramsThroughWhich)
{
    EXPECT_TRUE(tools::has("sh"));
    EXPECT_FALSE(tools::has("no-such-program-q7"));
}

TEST(ToolRunner, CommandsRunInTurnAndAfterAddsItsLines)
{
    English en;
    tools::Tools t;
    t.run_commands({{"echo", {"one"}, false}, {"echo", {"two"}, false}},
                   [](const std::function<void(const std::string&)>& say) { say("after"); });
    ASSERT_TRUE(wait_for([&] { return !t.running->load(); }));
    EXPECT_EQ(t.output->text(), "$ echo one\none\n\n$ echo two\ntwo\nafter\n\n— done —\n");
}

// PATH with a folder of the user's first (as Debian's ~/.profile puts
// ~/.local/bin and ~/bin), holding programs named as the tools' ones.
class FakePath {
public:
    FakePath()
    {
        std::filesystem::create_directories(dir);
        for (const char* name : {"tcpdump", "nmap", "nft", "iptables", "pkexec"}) {
            std::ofstream(dir / name) << "#!/bin/sh\necho FAKE\n";
            std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all |
                                                         std::filesystem::perms::group_exec |
                                                         std::filesystem::perms::others_exec);
        }
        if (const char* p = std::getenv("PATH")) old_ = p;
        setenv("PATH", (dir.string() + ":" + old_.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    ~FakePath()
    {
        if (old_)
            setenv("PATH", old_->c_str(), 1);
        else
            unsetenv("PATH");
        std::filesystem::remove_all(dir);
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ombrix-fake-bin-" + std::to_string(getpid()));

private:
    std::optional<std::string> old_;
};

bool in_system_folder(const std::string& path)
{
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (path.starts_with(dir) && path.find('/', std::string(dir).size()) == std::string::npos)
            return true;
    return false;
}

TEST(ToolRunner, ProgramsWithRightsComeFromTheSystemNotFromPath)
{
    English en;
    namespace pt = platform::tools;
    FakePath fake;
    // Run as the user, PATH still decides.
    EXPECT_EQ(pt::find_program("tcpdump"), (fake.dir / "tcpdump").string());
    // With rights: the system's program, also when asked for by a path.
    for (const char* name : {"tcpdump", "nmap", "nft"}) {
        const auto found = pt::find_admin_program(name);
        ASSERT_TRUE(found) << name;
        EXPECT_TRUE(in_system_folder(*found)) << *found;
    }
    EXPECT_FALSE(pt::find_admin_program((fake.dir / "tcpdump").string()));
    EXPECT_FALSE(pt::find_admin_program("/usr/bin/../.." + (fake.dir / "tcpdump").string()));
    const std::string tcpdump = *pt::find_admin_program("tcpdump");
    const pt::Command live = pt::tcpdump_lines("u", "lo", 1, "");
    const std::vector<std::string> args{"-Z", "u", "-n", "-l", "-i", "lo", "-c", "1"};
    std::vector<std::string> user{"/usr/bin/pkexec", tcpdump};
    user.insert(user.end(), args.begin(), args.end());
    EXPECT_EQ(pt::argv_of(live, false), user);
    user.erase(user.begin());
    EXPECT_EQ(pt::argv_of(live, true), user);
    EXPECT_EQ(pt::argv_of(pt::nmap_os("h"), false)->at(1), *pt::find_admin_program("nmap"));
    EXPECT_EQ(pt::argv_of(pt::firewall().front(), false)->at(1), *pt::find_admin_program("nft"));
    // The header names what runs, by its full path.
    EXPECT_EQ(tools::header_of(live, false), "$ pkexec " + tcpdump + " -Z u -n -l -i lo -c 1\n");
    EXPECT_EQ(tools::header_of(live, true), "$ " + tcpdump + " -Z u -n -l -i lo -c 1\n");
    // A whole run with rights (the tests run as root): the system's tcpdump answers.
    tools::Tools t;
    t.run_commands({{"tcpdump", {"--version"}, true}});
    ASSERT_TRUE(wait_for([&] { return !t.running->load(); }));
    const std::string out = t.output->text();
    EXPECT_TRUE(
        out.starts_with("$ " + (pt::is_root() ? std::string() : "pkexec ") + tcpdump + " --version\n"))
        << out;
    EXPECT_EQ(out.find("FAKE"), std::string::npos) << out;
}

} // namespace
