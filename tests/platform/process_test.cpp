// labels: unit threads
#include "platform/process.h"
#include "support/run.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// True when no process with that pid exists any more (or only a zombie of
// another parent, which the test cannot reap: state Z).
bool gone(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    if (!f) return true;
    std::string line;
    std::getline(f, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool no_children_left()
{
    int status = 0;
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Polls until `done` holds, up to a limit for a loaded machine.
template <class Pred> bool wait_for(Pred done)
{
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return done();
}

TEST(Run, DeadlineKillsTheChildAndItsGroupAndReaps)
{
    // The shell prints the pid of a grandchild that would outlive it, keep
    // the output open and write "late" into it after 300 s. The deadline is
    // short next to the sleeps it cuts; a machine too busy to run the shell
    // as far as the pid within it gets the run again with twice the deadline,
    // as what is checked holds for any deadline below the sleeps.
    pid_t grandchild = 0;
    for (auto deadline = std::chrono::milliseconds(300); grandchild <= 0 && deadline < 60s; deadline *= 2) {
        SCOPED_TRACE(deadline.count());
        platform::RunOptions o;
        o.deadline = deadline;
        auto r = platform::run({"/bin/sh", "-c", "(sleep 300; echo late) & echo $!; sleep 300"}, o);
        EXPECT_TRUE(r.started);
        EXPECT_TRUE(r.timed_out);
        EXPECT_EQ(r.exit_code, -1);
        // Not held until the grandchild ends: it was killed with the group.
        EXPECT_EQ(r.output.find("late"), std::string::npos) << r.output;
        grandchild = std::atoi(r.output.c_str());
    }
    ASSERT_GT(grandchild, 0) << "the shell never printed its grandchild's pid";
    EXPECT_TRUE(wait_for([&] { return gone(grandchild); }));
    EXPECT_TRUE(no_children_left());
}

TEST(Run, ExitCodesOutputAndStandardStreams)
{
    auto r = testsupport::run({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.output, "out\n");

    r = testsupport::run({"/bin/sh", "-c", "echo out; echo err >&2"}, true);
    EXPECT_EQ(r.output, "out\nerr\n");

    // Standard input is /dev/null: cat ends at once.
    r = testsupport::run({"/bin/cat"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "");

    // Killed by a signal: no exit code, not a timeout.
    r = testsupport::run({"/bin/sh", "-c", "kill -9 $$"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_TRUE(no_children_left());
}

TEST(Run, ArgumentsAreNeverSeenByAShell)
{
    auto r = testsupport::run({"/usr/bin/printf", "%s|", "a b", "$(echo x)", "; rm -rf /", "*"});
    EXPECT_EQ(r.output, "a b|$(echo x)|; rm -rf /|*|");
}

TEST(Run, ChildGetsLcAllCAndNoOtherLocale)
{
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
    setenv("LANGUAGE", "de", 1);
    setenv("OMBRIX_KEEP_ME", "yes", 1);
    auto r = testsupport::run({"/usr/bin/env"});
    unsetenv("LANG");
    unsetenv("LC_MESSAGES");
    unsetenv("LANGUAGE");
    unsetenv("OMBRIX_KEEP_ME");
    EXPECT_NE(r.output.find("\nLC_ALL=C\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("LANG="), std::string::npos);
    EXPECT_EQ(r.output.find("LC_MESSAGES="), std::string::npos);
    EXPECT_EQ(r.output.find("LANGUAGE="), std::string::npos);
    EXPECT_NE(r.output.find("OMBRIX_KEEP_ME=yes"), std::string::npos);
}

TEST(Run, MissingProgramIsNotStarted)
{
    auto r = platform::run({"/nonexistent/program", "x"});
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(r.exit_code, -1);
    r = platform::run({});
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.error.empty());
    EXPECT_NE(platform::spawn_detached({"/nonexistent/program"}), std::nullopt);
    EXPECT_TRUE(no_children_left());
}

TEST(Run, OutputIsCappedWhileTheChildRunsToTheEnd)
{
    platform::RunOptions o;
    o.deadline = testsupport::CHILD_LIMIT;
    o.max_output = 1000;
    auto r = platform::run({"/usr/bin/head", "-c", "1000000", "/dev/zero"}, o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output.size(), 1000u);
}

TEST(Run, InvalidUtf8OutputIsReplaced)
{
    auto r = testsupport::run({"/usr/bin/printf", "ok \\303\\244 \\377 end"});
    EXPECT_EQ(r.output, "ok \xC3\xA4 \xEF\xBF\xBD end");
}

TEST(Utf8Lossy, Table)
{
    const std::string R = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"}, // 2, 3, 4 bytes
        {"a\x80z", "a" + R + "z"},                                                        // lone continuation
        {"\xC0\xAF", R + R},                                                              // overlong lead C0
        {"\xE0\x80\xAF", R},                                                              // overlong 3-byte
        {"\xED\xA0\x80", R},                                                              // surrogate
        {"\xF4\x90\x80\x80", R},                                                          // past U+10FFFF
        {"\xF5\x80", R + R},                                                              // invalid lead
        {"\xE2\x82", R},                                                                  // cut at the end
        {"\xE2\x82z", R + "z"},                                                           // cut before ASCII
        {"\xE2z\x82", R + "z" + R},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(platform::utf8_lossy(in), want) << testing::PrintToString(in);
}

TEST(SpawnDetached, ChildIsReaped)
{
    ASSERT_EQ(platform::spawn_detached({"/bin/true"}), std::nullopt);
    EXPECT_TRUE(wait_for(no_children_left));
}

TEST(Run, ManyThreadsAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> ok(32, 0);
    for (int t = 0; t < 32; ++t)
        threads.emplace_back([&, t] {
            platform::RunOptions o;
            o.deadline = 60s; // 32 at once on a machine that may be busy
            auto r = platform::run({"/bin/echo", std::to_string(t)}, o);
            ok[static_cast<std::size_t>(t)] = r.exit_code == 0 && r.output == std::to_string(t) + "\n";
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), 32);
}

} // namespace
