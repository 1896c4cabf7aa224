#include "support/temp_home.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

namespace testsupport {

namespace {

std::optional<std::string> get(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& v)
{
    if (v)
        setenv(name, v->c_str(), 1);
    else
        unsetenv(name);
}

} // namespace

std::filesystem::path make_temp_folder(const std::string& name)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data()) || chmod(tmpl.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make a folder " + tmpl + ": " + std::strerror(errno));
    return tmpl;
}

TempHome::TempHome(bool with_home) : old_home_(get("HOME")), old_xdg_(get("XDG_DATA_HOME"))
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "ombrix-home-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    unsetenv("XDG_DATA_HOME");
    if (with_home)
        setenv("HOME", dir_.c_str(), 1);
    else
        unsetenv("HOME");
}

TempHome::~TempHome()
{
    restore("HOME", old_home_);
    restore("XDG_DATA_HOME", old_xdg_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

} // namespace testsupport
