#include "platform/spawn.h"

#include <csignal>
#include <string_view>

extern char** environ;

namespace platform {

namespace {

// Our environment without the locale variables, plus LC_ALL=C, so every
// program prints the C locale's texts and number formats.
std::vector<std::string> child_env()
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("LC_") || v.starts_with("LANG=") || v.starts_with("LANGUAGE=")) continue;
        env.emplace_back(v);
    }
    env.emplace_back("LC_ALL=C");
    return env;
}

std::vector<char*> c_array(std::vector<std::string>& v)
{
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

int start_process(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions, pid_t& pid)
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    auto args = argv;
    auto env = child_env();
    auto cargs = c_array(args);
    auto cenv = c_array(env);
    const int rc = posix_spawn(&pid, args[0].c_str(), actions, &attr, cargs.data(), cenv.data());
    posix_spawnattr_destroy(&attr);
    return rc;
}

} // namespace platform
