#include "platform/stop_signal.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace platform {

namespace {

// Lock-free, so the store in the handler is async-signal-safe.
std::atomic<int> CAUGHT{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_stop_signal(int sig)
{
    CAUGHT.store(sig);
}

} // namespace

void catch_stop_signals()
{
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND: the default action returns once the handler ran.
    // glibc defines SA_RESETHAND as an unsigned bit 31; the field is an int.
    sa.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
    for (int sig : {SIGTERM, SIGINT}) {
        // A signal ignored when we were started (SIGINT of a job started in
        // the background by a shell) stays ignored, as the starter wanted.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

int stop_signal()
{
    return CAUGHT.load();
}

void end_by_signal(int sig)
{
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(sig);
    std::_Exit(128 + sig); // not reached unless the signal is ignored by force
}

} // namespace platform
