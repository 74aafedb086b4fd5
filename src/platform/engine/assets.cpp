#include "engine/assets.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace engine {

namespace {

namespace fs = std::filesystem;

bool holds_catalogue(const fs::path& dir) {
    std::error_code ec;
    return fs::is_directory(dir / "catalogue", ec);
}

// The folder when no environment override is set.
std::string installed_or_built() {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path installed = (program.parent_path() / ".." / "share" / "torvane").lexically_normal();
        if (holds_catalogue(installed)) return installed.string();
    }
    return TORVANE_ASSETS_DIR;
}

}  // namespace

std::string assets_dir() {
    if (const char* env = std::getenv("TORVANE_ASSETS"); env && *env) return env;
    // Looked up once: the program does not move while it runs.
    static const std::string dir = installed_or_built();
    return dir;
}

}  // namespace engine
