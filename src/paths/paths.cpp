/*
 * Finds the user's home folder, the per-user data folder, the running program's path and the
 * working folder; each lookup answers an empty optional when it fails, never an exception or error
 * code.
 */
#include "paths/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace orvane_desktop::paths {

std::optional<std::filesystem::path> home_dir() {
    // An empty HOME counts as unset, so the password database is asked next.
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> data_dir() {
#ifdef __APPLE__
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / "Library" / "Application Support";
#else
    // A relative XDG_DATA_HOME is ignored: only a value starting with '/' is taken.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg);
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
#endif
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

std::optional<std::filesystem::path> current_dir() {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return p;
}

}  // namespace orvane_desktop::paths
