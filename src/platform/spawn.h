// The one way a child process is started: posix_spawn of an absolute program
// path with an argument vector (never a shell), our environment without the
// locale variables plus LC_ALL=C, its own process group (so a kill reaches
// what it starts too), an empty signal mask and default signal handling.
// Callers set up the descriptors (close-on-exec pipes, /dev/null) in `actions`.
#pragma once

#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Starts argv[0] with argv; 0 and the child's pid, or the errno value of the
// failure. argv must not be empty.
int start_process(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions,
                  pid_t& pid);

} // namespace platform
