// Where the platform keeps the user's folders.
#pragma once

#include <filesystem>
#include <optional>

namespace orvane_desktop::paths {

std::optional<std::filesystem::path> home_dir();
// The per-user application-data folder: $XDG_DATA_HOME or ~/.local/share on Linux,
// ~/Library/Application Support on macOS.
std::optional<std::filesystem::path> data_dir();
std::optional<std::filesystem::path> executable_path();
std::optional<std::filesystem::path> current_dir();

}  // namespace orvane_desktop::paths
