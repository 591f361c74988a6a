#include "state/workspace_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "files/files.h"
#include "state/projects.h"
#include "state/state.h"

namespace orvane_desktop::state {

std::expected<std::filesystem::path, std::string> resolve_inside(const std::filesystem::path& folder,
                                                                 const std::string& relative) {
    if (auto clean = files::refuse_nul(relative); !clean) return std::unexpected(clean.error());
    std::filesystem::path rel(relative);
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
        return std::unexpected("Path must be relative to the workspace: " + relative);
    int depth = 0;
    for (const auto& part : rel) {
        if (part == "..") {
            if (--depth < 0) return std::unexpected("Path leads outside the workspace: " + relative);
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return relative.empty() ? folder : folder / rel;
}

namespace {

std::expected<std::filesystem::path, std::string> target_of(AppState& state, const std::string& relative) {
    auto folder = workspace_folder(state);
    if (!folder) return std::unexpected(folder.error());
    return resolve_inside(*folder, relative);
}

std::uint64_t seconds_of(const struct timespec& ts) { return ts.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(ts.tv_sec); }

}  // namespace

std::expected<std::vector<FileInfo>, std::string> list_workspace_files(AppState& state,
                                                                       const std::optional<std::string>& path) {
    auto dir = target_of(state, path.value_or(""));
    if (!dir) return std::unexpected(dir.error());
    struct stat st {};
    if (::stat(dir->c_str(), &st) != 0) return std::vector<FileInfo>{};
    DIR* handle = ::opendir(dir->c_str());
    if (!handle) return std::unexpected("Failed to read directory: " + files::os_message(errno));
    std::vector<FileInfo> out;
    while (true) {
        errno = 0;
        dirent* entry = ::readdir(handle);
        if (!entry) {
            int err = errno;
            ::closedir(handle);
            if (err != 0) return std::unexpected("Failed to read entry: " + files::os_message(err));
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        auto full = *dir / std::string(name);
        struct stat own {};
        if (::lstat(full.c_str(), &own) != 0) {
            int err = errno;
            ::closedir(handle);
            return std::unexpected("Failed to read metadata: " + files::os_message(err));
        }
        out.push_back(FileInfo{lossy_utf8(name), path_text(full), S_ISDIR(own.st_mode),
                               static_cast<std::uint64_t>(own.st_size), seconds_of(own.st_mtim)});
    }
    std::stable_sort(out.begin(), out.end(), [](const FileInfo& a, const FileInfo& b) {
        if (a.is_dir != b.is_dir) return a.is_dir;
        return a.name < b.name;
    });
    return out;
}

std::expected<std::string, std::string> read_workspace_file(AppState& state, const std::string& path) {
    auto target = target_of(state, path);
    if (!target) return std::unexpected(target.error());
    auto text = files::read_utf8(*target);
    if (!text) return std::unexpected("Failed to read file: " + text.error());
    return text;
}

std::expected<void, std::string> write_workspace_file(AppState& state, const std::string& path,
                                                      const std::string& content) {
    auto target = target_of(state, path);
    if (!target) return std::unexpected(target.error());
    if (auto made = files::create_dirs(target->parent_path()); !made)
        return std::unexpected("Failed to create parent directories: " + made.error());
    // Replaced whole through a temporary file, so a failed write never leaves half a file.
    if (auto written = files::write_atomic(*target, content); !written)
        return std::unexpected("Failed to write file: " + written.error());
    return {};
}

}  // namespace orvane_desktop::state
