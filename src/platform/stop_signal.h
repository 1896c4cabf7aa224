// SIGTERM and SIGINT as a request to end: the window's loop sees the request
// and leaves the way its close button does (statistics handed over and saved),
// then the process ends by the signal, so its parent still sees the signal.
//
// The handler only records the signal (an async-signal-safe atomic store) and
// is one-shot: a second signal during the shutdown ends the process at once.
#pragma once

namespace platform {

// Installs the handlers (SA_RESTART, so a worker's interrupted system calls
// resume); a signal that is ignored at the time stays ignored. Call once,
// from the GUI thread, before the window loop.
void catch_stop_signals();

// The stop signal caught so far, or 0. Any thread.
int stop_signal();

// Ends the process by `sig` with its default action. Does not return.
[[noreturn]] void end_by_signal(int sig);

} // namespace platform
