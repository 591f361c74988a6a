// Paths resolved beneath a folder by the kernel, not by their text: whatever links and ".."
// components a relative path holds, what it opens lies inside the folder, and the caller
// uses the very descriptor that was checked. Links are followed while they stay inside
// (an absolute link too, when it names a place inside the folder); a path that would leave
// the folder fails with EXDEV and nothing outside is opened.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/files.h"

namespace orvane_desktop::files {

// A folder that paths are resolved beneath.
struct Folder {
    Fd fd;                       // opened with O_PATH | O_DIRECTORY
    std::filesystem::path path;  // as it was opened; recognises absolute links that point inside
};

// Opens the folder itself, following links in its own path. Fails with the errno value.
std::expected<Folder, int> open_folder(const std::filesystem::path& path);

// How a path is resolved: by the kernel (openat2 with RESOLVE_BENEATH), falling back to the
// component walk where the kernel has no openat2 or a sandbox refuses it; or by the component
// walk alone (O_NOFOLLOW at every step, links read and followed here).
enum class Resolver { Kernel, Walk };

// Opens the path with `flags` (O_CLOEXEC is added). The empty path names the folder itself.
// Fails with the errno value: EXDEV when the path leads outside the folder.
std::expected<Fd, int> open_beneath(const Folder& folder, std::string_view relative, int flags,
                                    Resolver resolver = Resolver::Kernel);

// Where a file of the path is created or replaced: the folder that holds its last component,
// and that component's name. A link there is followed while it stays inside, so the name is
// never a link at the time of the call; the named entry itself need not exist. Missing folders
// on the way are created (0777 less the umask) when `create_folders` is set. Fails with the
// errno value: EXDEV when the path leads outside, EISDIR when it names a folder (the empty
// path, or one ending in "/", "." or "..").
struct Place {
    Fd dir;  // opened with O_PATH | O_DIRECTORY
    std::string name;
};
std::expected<Place, int> place_beneath(const Folder& folder, std::string_view relative,
                                        bool create_folders, Resolver resolver = Resolver::Kernel);

}  // namespace orvane_desktop::files
