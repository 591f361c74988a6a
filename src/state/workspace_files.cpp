/*
 * Lists, reads and writes files in the workspace folder, named by paths relative to it. Each
 * command first goes through target_of, which fetches the folder from the state and checks the
 * path as text with resolve_inside. It then opens the folder and has files::open_beneath or
 * place_beneath resolve the path under that descriptor, and works only on the descriptor answered.
 * An EXDEV from that resolution is reported with the same "leads outside" text the text check
 * gives. Paths in the answers are the folder joined with the relative text, not what the kernel
 * resolved.
 */
#include "state/workspace_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "files/beneath.h"
#include "files/files.h"
#include "state/projects.h"
#include "state/state.h"
#include "text/utf8.h"

namespace orvane_desktop::state {

std::expected<std::filesystem::path, std::string> resolve_inside(
    const std::filesystem::path& folder, const std::string& relative) {
    if (auto clean = files::refuse_nul(relative); !clean) return std::unexpected(clean.error());
    std::filesystem::path rel(relative);
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
        return std::unexpected("Path must be relative to the workspace: " + relative);
    // Counts components below the folder: "a/../b" goes 1, 0, 1 and passes, while "a/../../b" goes
    // 1, 0, -1 and is refused at the second "..", even though a later component would climb back.
    int depth = 0;
    for (const auto& part : rel) {
        if (part == "..") {
            if (--depth < 0)
                return std::unexpected("Path leads outside the workspace: " + relative);
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    // An empty path answers the folder as it is, rather than with a trailing separator from
    // joining an empty path.
    return relative.empty() ? folder : folder / rel;
}

namespace {

// A workspace path, checked as text and then resolved by the kernel beneath the folder.
struct Target {
    std::filesystem::path folder;
    // Only for answers; what is opened comes from `relative`, resolved beneath `folder`.
    std::filesystem::path shown;  // the folder joined with the path, for the answers' texts
    std::string relative;
};

std::expected<Target, std::string> target_of(AppState& state, const std::string& relative) {
    auto folder = workspace_folder(state);
    if (!folder) return std::unexpected(folder.error());
    auto shown = resolve_inside(*folder, relative);
    if (!shown) return std::unexpected(shown.error());
    return Target{*folder, *shown, relative};
}

std::string outside(const Target& target) {
    return "Path leads outside the workspace: " + target.relative;
}

// A time before the epoch becomes 0, since the answer is unsigned; nanoseconds are dropped.
std::uint64_t seconds_of(const struct timespec& ts) {
    return ts.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(ts.tv_sec);
}

// Closing the DIR also closes the descriptor that fdopendir took over, on every return below.
struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::expected<std::vector<FileInfo>, std::string> list_workspace_files(
    AppState& state, const std::optional<std::string>& path) {
    // No path lists the workspace folder itself.
    auto target = target_of(state, path.value_or(""));
    if (!target) return std::unexpected(target.error());
    auto root = files::open_folder(target->folder);
    if (!root) return std::vector<FileInfo>{};
    // A folder that cannot be reached (missing, not searchable) lists as empty.
    auto found = files::open_beneath(*root, target->relative, O_PATH);
    if (!found) {
        // The kernel found the path leaving the folder, for example through a link.
        if (found.error() == EXDEV) return std::unexpected(outside(*target));
        return std::vector<FileInfo>{};
    }
    struct stat st {};
    if (::fstat(found->get(), &st) != 0) return std::vector<FileInfo>{};
    if (!S_ISDIR(st.st_mode))
        return std::unexpected("Failed to read directory: " + files::os_message(ENOTDIR));
    // The O_PATH descriptor cannot be read, so "." is reopened through it, which keeps the very
    // folder that was resolved.
    int fd = ::openat(found->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("Failed to read directory: " + files::os_message(errno));
    std::unique_ptr<DIR, CloseDir> listing(::fdopendir(fd));
    // fdopendir did not take the descriptor, so it is closed here.
    if (!listing) {
        int err = errno;
        ::close(fd);
        return std::unexpected("Failed to read directory: " + files::os_message(err));
    }
    std::vector<FileInfo> out;
    while (true) {
        // readdir answers null both at the end and on failure; only errno tells them apart.
        errno = 0;
        dirent* entry = ::readdir(listing.get());
        if (!entry) {
            if (errno != 0)
                return std::unexpected("Failed to read entry: " + files::os_message(errno));
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // A file being written under a temporary name is not there yet; one whose writer was
        // killed never will be, and goes as its folder is listed.
        if (files::is_temporary_name(name)) {
            // The unlink's result is ignored: the entry is skipped either way.
            if (files::is_abandoned_temporary(name, false))
                ::unlinkat(::dirfd(listing.get()), entry->d_name, 0);
            continue;
        }
        struct stat own {};
        // A link is described by itself, so a link to a folder lists with is_dir false.
        if (::fstatat(::dirfd(listing.get()), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
            // Deleted since the folder was read (an editor's probe file): no longer there to list.
            if (errno == ENOENT) continue;
            return std::unexpected("Failed to read metadata: " + files::os_message(errno));
        }
        out.push_back(FileInfo{text::lossy_utf8(name),
                               text::path_text(target->shown / std::string(name)),
                               S_ISDIR(own.st_mode), static_cast<std::uint64_t>(own.st_size),
                               seconds_of(own.st_mtim)});
    }
    // Folders first, then by name in byte order: a folder "b" comes before a file "a.txt".
    std::stable_sort(out.begin(), out.end(), [](const FileInfo& a, const FileInfo& b) {
        if (a.is_dir != b.is_dir) return a.is_dir;
        return a.name < b.name;
    });
    return out;
}

std::expected<std::string, std::string> read_workspace_file(AppState& state,
                                                            const std::string& path) {
    auto target = target_of(state, path);
    if (!target) return std::unexpected(target.error());
    auto root = files::open_folder(target->folder);
    // Unlike listing, a folder that cannot be opened is an error here.
    if (!root) return std::unexpected("Failed to read file: " + files::os_message(root.error()));
    // Non-blocking, so that a FIFO is refused at once instead of holding the open.
    auto file = files::open_beneath(*root, target->relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file) {
        if (file.error() == EXDEV) return std::unexpected(outside(*target));
        return std::unexpected("Failed to read file: " + files::os_message(file.error()));
    }
    auto text = files::read_utf8(file->get());
    if (!text) return std::unexpected("Failed to read file: " + text.error());
    return text;
}

std::expected<void, std::string> write_workspace_file(AppState& state, const std::string& path,
                                                      const std::string& content) {
    auto target = target_of(state, path);
    if (!target) return std::unexpected(target.error());
    // The workspace folder itself is made when missing, before it is opened.
    if (auto made = files::create_dirs(target->folder); !made)
        return std::unexpected("Failed to create parent directories: " + made.error());
    auto root = files::open_folder(target->folder);
    if (!root)
        return std::unexpected("Failed to create parent directories: " +
                               files::os_message(root.error()));
    auto place = files::place_beneath(*root, target->relative, true);
    if (!place) {
        if (place.error() == EXDEV) return std::unexpected(outside(*target));
        // The path names a folder: reported as a write failure, not a parent-directory one.
        if (place.error() == EISDIR)
            return std::unexpected("Failed to write file: " + files::os_message(EISDIR));
        // Every other failure to place the file is reported as a parent-directory failure.
        return std::unexpected("Failed to create parent directories: " +
                               files::os_message(place.error()));
    }
    // Replaced whole through a temporary file, so a failed write never leaves half a file.
    files::WriteOptions options{.mode = std::nullopt, .secret = false, .remove_abandoned = true};
    // Written by name in the parent folder that placing resolved, so the file lands beneath the
    // checked descriptor.
    if (auto written = files::write_atomic_at(place->dir.get(), place->name, content, options);
        !written)
        return std::unexpected("Failed to write file: " + written.error());
    return {};
}

}  // namespace orvane_desktop::state
