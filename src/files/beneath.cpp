#include "files/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace orvane_desktop::files {

namespace {

// As many links as the kernel follows in one path.
constexpr int MAX_LINKS = 40;

// A path text cut into components. Empty and "." components carry no step and are left
// out; `folder` says the text names a folder (it ends in "/" or ".").
struct Parsed {
    std::deque<std::string> parts;
    bool folder = false;
};

Parsed parse(std::string_view text) {
    Parsed out;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('/', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(at, end - at);
        if (!part.empty() && part != ".") out.parts.emplace_back(part);
        at = end + 1;
    }
    out.folder = !text.empty() && (text.back() == '/' || text.ends_with("/.") || text == ".");
    return out;
}

// The components of `target` below `root`, when the absolute path `target` names a place
// inside it. ".." in the part that should match the root is never taken as matching.
std::optional<std::deque<std::string>> inside_part(const std::deque<std::string>& target,
                                                   const std::filesystem::path& root) {
    if (!root.is_absolute()) return std::nullopt;
    Parsed base = parse(root.lexically_normal().native());
    if (base.parts.size() > target.size()) return std::nullopt;
    for (std::size_t i = 0; i < base.parts.size(); ++i)
        if (target[i] != base.parts[i] || target[i] == "..") return std::nullopt;
    return std::deque<std::string>(target.begin() + static_cast<std::ptrdiff_t>(base.parts.size()),
                                   target.end());
}

// The component walk: every component is opened with O_NOFOLLOW from the descriptor of the
// folder before it, ".." steps back along the folders opened so far (never above the root),
// and a link is read and its target walked the same way.
class Walk {
  public:
    Walk(const Folder& folder, Parsed parsed)
        : folder_(folder), todo_(std::move(parsed.parts)), folder_last_(parsed.folder) {}

    std::expected<Fd, int> open(int flags) {
        while (true) {
            auto last = walk_to_last(false);
            if (!last) return std::unexpected(last.error());
            if (!*last) {
                // The path ends in a folder reached already.
                int fd = ::openat(top(), ".", flags | O_CLOEXEC);
                if (fd < 0) return std::unexpected(errno);
                return Fd(fd);
            }
            const std::string& name = **last;
            int fd = ::openat(top(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                if (errno != ELOOP) return std::unexpected(errno);
                // O_NOFOLLOW met a link: walk its target instead.
                auto target = read_link(top(), name.c_str());
                if (!target) return std::unexpected(errno == EINVAL ? ELOOP : errno);
                if (auto followed = follow(*target); !followed)
                    return std::unexpected(followed.error());
                continue;
            }
            Fd opened(fd);
            if (flags & O_PATH) {
                // O_PATH with O_NOFOLLOW opens a link itself.
                struct stat st {};
                if (::fstat(opened.get(), &st) != 0) return std::unexpected(errno);
                if (S_ISLNK(st.st_mode)) {
                    auto target = read_link(opened.get(), "");
                    if (!target) return std::unexpected(errno);
                    if (auto followed = follow(*target); !followed)
                        return std::unexpected(followed.error());
                    continue;
                }
            }
            return opened;
        }
    }

    std::expected<Place, int> place(bool create_folders) {
        while (true) {
            auto last = walk_to_last(create_folders);
            if (!last) return std::unexpected(last.error());
            if (!*last) return std::unexpected(EISDIR);
            struct stat st {};
            if (::fstatat(top(), (*last)->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                auto target = read_link(top(), (*last)->c_str());
                if (!target) return std::unexpected(errno);
                if (auto followed = follow(*target); !followed)
                    return std::unexpected(followed.error());
                continue;
            }
            int dir = ::openat(top(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0) return std::unexpected(errno);
            return Place{Fd(dir), std::move(**last)};
        }
    }

  private:
    int top() const { return opened_.empty() ? folder_.fd.get() : opened_.back().get(); }

    // Walks every component but the last and answers the last one's name, or none when the
    // path ends in a folder reached already.
    std::expected<std::optional<std::string>, int> walk_to_last(bool create_folders) {
        while (!todo_.empty()) {
            std::string name = std::move(todo_.front());
            todo_.pop_front();
            if (name == "..") {
                if (auto up = step_up(); !up) return std::unexpected(up.error());
            } else if (!todo_.empty() || folder_last_) {
                if (auto entered = enter(name, create_folders); !entered)
                    return std::unexpected(entered.error());
            } else {
                return name;
            }
        }
        return std::nullopt;
    }

    std::expected<void, int> step_up() {
        if (opened_.empty()) return std::unexpected(EXDEV);
        opened_.pop_back();
        return {};
    }

    // Steps into the folder `name`, or walks the link of that name.
    std::expected<void, int> enter(const std::string& name, bool create) {
        int fd = ::openat(top(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(top(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return std::unexpected(errno);
            fd = ::openat(top(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) return std::unexpected(errno);
        Fd entry(fd);
        struct stat st {};
        if (::fstat(entry.get(), &st) != 0) return std::unexpected(errno);
        if (S_ISLNK(st.st_mode)) {
            auto target = read_link(entry.get(), "");
            if (!target) return std::unexpected(errno);
            return follow(*target);
        }
        if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
        opened_.push_back(std::move(entry));
        return {};
    }

    // Puts a link's target in front of what is left to walk: a relative one from the folder
    // that holds the link, an absolute one from the root when it names a place inside.
    std::expected<void, int> follow(const std::string& target) {
        if (++links_ > MAX_LINKS) return std::unexpected(ELOOP);
        if (target.empty()) return std::unexpected(ENOENT);
        Parsed parsed = parse(target);
        if (todo_.empty()) folder_last_ = folder_last_ || parsed.folder;
        if (target.front() == '/') {
            auto inside = inside_part(parsed.parts, folder_.path);
            if (!inside) {
                if (auto own = kernel_path(); own) inside = inside_part(parsed.parts, *own);
            }
            if (!inside) return std::unexpected(EXDEV);
            parsed.parts = std::move(*inside);
            opened_.clear();
        }
        todo_.insert(todo_.begin(), parsed.parts.begin(), parsed.parts.end());
        return {};
    }

    // Where the kernel says the root is, which may differ from the path it was opened by.
    std::optional<std::filesystem::path> kernel_path() const {
        auto own =
            read_link(AT_FDCWD, ("/proc/self/fd/" + std::to_string(folder_.fd.get())).c_str());
        if (!own || own->empty() || own->front() != '/') return std::nullopt;
        return std::filesystem::path(*own);
    }

    const Folder& folder_;
    std::deque<std::string> todo_;
    bool folder_last_;
    std::vector<Fd> opened_;  // folders below the root, innermost last
    int links_ = 0;
};

// openat2 with RESOLVE_BENEATH, or none where the answer calls for the walk: the kernel has
// no openat2 (ENOSYS), a sandbox refuses it (EPERM), it cannot vouch for a ".." under
// concurrent renames (EAGAIN), or the path met a link it does not follow beneath (EXDEV: it
// refuses every absolute link, also one pointing inside; the walk decides those).
std::optional<std::expected<Fd, int>> kernel_open(const Folder& folder, std::string_view relative,
                                                  int flags) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    std::string text = relative.empty() ? std::string(".") : std::string(relative);
    long fd = ::syscall(SYS_openat2, folder.fd.get(), text.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    if (errno == ENOSYS || errno == EPERM || errno == EAGAIN || errno == EXDEV) return std::nullopt;
    return std::unexpected(errno);
}

}  // namespace

std::expected<Folder, int> open_folder(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return Folder{Fd(fd), path};
}

std::expected<Fd, int> open_beneath(const Folder& folder, std::string_view relative, int flags,
                                    Resolver resolver) {
    if (resolver == Resolver::Kernel) {
        if (auto opened = kernel_open(folder, relative, flags)) return std::move(*opened);
    }
    return Walk(folder, parse(relative)).open(flags);
}

std::expected<Place, int> place_beneath(const Folder& folder, std::string_view relative,
                                        bool create_folders, Resolver resolver) {
    Parsed parsed = parse(relative);
    if (parsed.parts.empty() || parsed.folder || parsed.parts.back() == "..")
        return std::unexpected(EISDIR);
    if (resolver == Resolver::Kernel) {
        // The kernel finds the folder; the walk takes over when that fails or the last
        // component is a link.
        std::string name = parsed.parts.back();
        std::string parent;
        for (std::size_t i = 0; i + 1 < parsed.parts.size(); ++i)
            parent += (i ? "/" : "") + parsed.parts[i];
        if (auto dir = kernel_open(folder, parent, O_PATH | O_DIRECTORY); dir && *dir) {
            struct stat st {};
            bool link = ::fstatat((*dir)->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(st.st_mode);
            if (!link) return Place{std::move(**dir), std::move(name)};
        }
    }
    return Walk(folder, std::move(parsed)).place(create_folders);
}

}  // namespace orvane_desktop::files
