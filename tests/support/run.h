// Child programs of the tests, run with a limit that fits a loaded machine.
//
// platform::run's own default deadline is the application's, made for the
// quick helpers it starts on a desktop. A test's children (the program under
// test, instrumented or not, and the tools that check it) share a machine
// that may be running a build and other tests on every core: the limit here
// is many times what they need on a quiet machine, so reaching it means the
// child hangs, never that the machine was busy.
#pragma once

#include "platform/process.h"

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

inline constexpr std::chrono::seconds CHILD_LIMIT{120};

// platform::run with CHILD_LIMIT as the deadline.
inline platform::RunResult run(const std::vector<std::string>& argv, bool capture_stderr = false)
{
    platform::RunOptions o;
    o.deadline = CHILD_LIMIT;
    o.capture_stderr = capture_stderr;
    return platform::run(argv, o);
}

} // namespace testsupport
