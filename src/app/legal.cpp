#include "app/legal.h"
#include "build_paths.h"

#include "platform/paths.h"

#include <system_error>

namespace legal {

std::optional<std::filesystem::path> find_in(const std::vector<std::filesystem::path>& folders,
                                             const char* file)
{
    for (const auto& dir : folders) {
        std::error_code ec;
        const auto p = dir / file;
        if (std::filesystem::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> document_path(const char* file)
{
    // Looked up every frame while the page shows: a few stat calls, no cache.
    return find_in({platform::resource_dir(), std::filesystem::path(OMBRIX_SOURCE_DIR) / "resources"}, file);
}

} // namespace legal
