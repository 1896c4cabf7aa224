// Runs a piece of a test in a fresh process: this test program started again
// through exec, told by its arguments to run only that piece, which hands its
// text back on standard output. For what must not touch the test process
// itself (dropping to another user, a seccomp filter, a file size limit) or
// must be measured alone (a peak resident size).
//
// Not a bare fork: a child forked from a process with other threads (a test's
// fake peers, the sanitizers' own) has only the forking thread, and any lock
// another thread held at that moment (malloc's, stdio's, the sanitizer
// runtime's) stays held in the child for good; there only async-signal-safe
// calls are allowed. A fresh process starts with no such locks and may start
// threads of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A piece of a test that runs in a fresh process. Made at namespace scope, so
// every copy of the test program knows it by name before main runs:
//
//   const testsupport::ChildPart POLL("router-poll", [](const auto& args) {
//       return run_the_poll(args.at(0));
//   });
//   ...
//   EXPECT_EQ(POLL.output({port}), "…");
class ChildPart {
public:
    using Body = std::function<std::string(const std::vector<std::string>& args)>;

    // The name is unique within the test program.
    ChildPart(std::string name, Body body);

    // Starts this test program again to run the body with `args`, waits up to
    // 60 s (a limit generous for a busy machine), and gives the text the body
    // returned; when the child did not end within the limit (it is then
    // killed) or ended with a status other than 0, a line that says so. The
    // child's standard error is the test's, so its failures show in the log.
    std::string output(const std::vector<std::string>& args = {}) const;

private:
    std::string name_;
};

// Called first by the test programs' main: when this process was started for
// a piece (its arguments say which), runs it, writes its text to standard
// output and gives the exit status; otherwise nothing, and the tests run.
std::optional<int> run_child_part(int argc, char** argv);

} // namespace testsupport
