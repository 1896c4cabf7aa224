// A throw-away home folder for tests that read or write the settings folder:
// HOME points at a fresh temporary folder (or is unset), XDG_DATA_HOME is
// unset, and both are restored and the folder removed at the end of the scope.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

// A new folder "<temp dir>/NAME-XXXXXX" (mkdtemp), so no other run takes it,
// whatever pid namespace it runs in; mode 0755 as a folder made under the
// usual umask, for daemons that read it as another user. Throws when it
// cannot be made. The caller removes it.
std::filesystem::path make_temp_folder(const std::string& name);

class TempHome {
public:
    explicit TempHome(bool with_home = true);
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::optional<std::string> old_home_, old_xdg_;
};

} // namespace testsupport
