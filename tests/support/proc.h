// Processes as /proc shows them, for tests that watch children come and go.
//
// A process can end between the open of /proc/<pid>/stat and its read; the
// read then fails with ESRCH. Reading through a C++ stream buffer turns that
// into an exception thrown at the test (libstdc++'s filebuf throws from
// underflow), so these read with plain read() and treat a failure as gone.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace proc {

// The state letter, parent and process group of a process ('R', 'S', 'Z',
// …); none when it is gone or its stat cannot be read.
struct Stat {
    char state = 0;
    int ppid = 0;
    int pgrp = 0;
};

inline std::optional<Stat> stat(int pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[1024];
    ssize_t n = 0;
    do {
        n = ::read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    const std::string text(buf, static_cast<std::size_t>(n));
    // "pid (name) S ppid …": the name may hold blanks and parentheses.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) return std::nullopt;
    Stat s;
    s.state = text[close + 2];
    char* rest = nullptr;
    s.ppid = static_cast<int>(std::strtol(text.c_str() + close + 4, &rest, 10));
    s.pgrp = static_cast<int>(std::strtol(rest, nullptr, 10));
    return s;
}

// Running and not yet a zombie waiting to be reaped.
inline bool alive(int pid)
{
    const auto s = stat(pid);
    return s && s->state != 'Z';
}

// The children of `parent` (any state, zombies included) with their states.
inline std::vector<std::pair<int, char>> children(int parent)
{
    std::vector<std::pair<int, char>> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        if (const auto s = stat(pid); s && s->ppid == parent) out.emplace_back(pid, s->state);
    }
    ::closedir(d);
    return out;
}

// True while a process of the group is running (zombies aside): one that
// left its parent for init still counts.
inline bool group_alive(int pgrp)
{
    bool found = false;
    DIR* d = ::opendir("/proc");
    if (!d) return false;
    while (dirent* e = ::readdir(d)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        if (const auto s = stat(pid); s && s->pgrp == pgrp && s->state != 'Z') found = true;
    }
    ::closedir(d);
    return found;
}

} // namespace proc
