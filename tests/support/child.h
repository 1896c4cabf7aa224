// Runs a piece of a test in a forked child process, for what must not touch
// the test process itself: dropping to another user, a seccomp filter.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

// Forks, runs `body` in the child, and gives the text it returned, read
// through a pipe; "" when the child did not end within 60 s (it is then
// killed). The child ends with _exit, so nothing of the parent's state is
// torn down twice. It has only the forking thread (and that thread's
// thread-local state); `body` must start no thread: ThreadSanitizer cannot
// follow threads started after a multi-threaded process forked.
std::string child_output(const std::function<std::string()>& body);

} // namespace testsupport
