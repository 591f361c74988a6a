// Files inside the workspace folder, named by workspace-relative paths.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "state/app_state.h"

namespace orvane_desktop {

struct FileInfo {
    std::string name;
    std::string path;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
};

template <>
struct json::Record<FileInfo> {
    static constexpr std::string_view name = "FileInfo";
    static constexpr auto fields =
        std::tuple{field("name", &FileInfo::name), field("path", &FileInfo::path),
                   field("is_dir", &FileInfo::is_dir), field("size", &FileInfo::size),
                   field("modified", &FileInfo::modified)};
};

namespace state {

// Joins a workspace-relative path to the folder; refuses a path holding a NUL byte, an
// absolute path or one whose ".." components would climb above the folder, before anything
// is touched. What the text cannot show (a link leading out) the commands leave to the
// kernel: each path is resolved beneath a descriptor of the folder, and the descriptor it
// answers is the one that is read, listed or written.
std::expected<std::filesystem::path, std::string> resolve_inside(
    const std::filesystem::path& folder, const std::string& relative);

std::expected<std::vector<FileInfo>, std::string> list_workspace_files(
    AppState& state, const std::optional<std::string>& path);
std::expected<std::string, std::string> read_workspace_file(AppState& state,
                                                            const std::string& path);
std::expected<void, std::string> write_workspace_file(AppState& state, const std::string& path,
                                                      const std::string& content);

}  // namespace state
}  // namespace orvane_desktop
