// labels: unit
// The stop signals in a forked child each: the first SIGTERM or SIGINT is only
// recorded, a second ends the process at once, a signal ignored by the starter
// stays ignored, and end_by_signal ends the process by the signal it names.
#include "platform/stop_signal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `body` in a forked child; its wait status.
template <class F> int in_child(F body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

} // namespace

TEST(StopSignal, FirstIsRecordedSecondEndsTheProcess)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const int status = in_child([sig] {
            signal(sig, SIG_DFL);
            platform::catch_stop_signals();
            if (platform::stop_signal() != 0) _exit(10);
            raise(sig);
            if (platform::stop_signal() != sig) _exit(11);
            raise(sig); // one-shot: the default action again
            _exit(12);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), sig);
    }
}

TEST(StopSignal, AnIgnoredSignalStaysIgnored)
{
    const int status = in_child([] {
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_DFL);
        platform::catch_stop_signals();
        raise(SIGINT);
        if (platform::stop_signal() != 0) _exit(10);
        raise(SIGTERM);
        _exit(platform::stop_signal() == SIGTERM ? 0 : 11);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StopSignal, EndBySignalEndsByThatSignalEvenWhenBlocked)
{
    const int status = in_child([] {
        platform::catch_stop_signals();
        raise(SIGTERM);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        platform::end_by_signal(platform::stop_signal());
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}
