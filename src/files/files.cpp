#include "files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

#include "text/utf8.h"

namespace orvane_desktop::files {

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int Fd::release() { return std::exchange(fd_, -1); }

std::string os_message(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::expected<void, std::string> refuse_nul(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        return std::unexpected("Path contains a NUL byte: " + std::string(path));
    return {};
}

std::expected<void, std::string> create_dirs(const std::filesystem::path& dir, mode_t mode) {
    // Each missing folder is made with the mode at once (the standard library's would make it
    // 0777 first), from the outermost in.
    std::filesystem::path made;
    for (const auto& part : dir) {
        made /= part;
        if (::mkdir(made.c_str(), mode) != 0 && errno != EEXIST)
            return std::unexpected(os_message(errno));
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(os_message(ENOTDIR));
    return {};
}

std::expected<void, std::string> read_text(int fd, std::string& out) {
    out.clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(os_message(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_message(EISDIR));
    // A FIFO, socket or device could block or never end; only a file's own bytes are read.
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    const auto too_large = [] {
        return std::unexpected("file larger than " + std::to_string(MAX_READ_BYTES >> 20) + " MiB");
    };
    if (static_cast<std::uint64_t>(st.st_size) > MAX_READ_BYTES) return too_large();
    // Room for one byte past the size, so that a file that keeps its size is read by one call
    // and its end seen by the next; the file may grow while it is read.
    std::size_t room = static_cast<std::size_t>(st.st_size) + 1;
    // Once the size the file had is read, what follows (its end, as a rule) is read aside, so
    // that a file that keeps its size is never copied into a larger buffer to see its end.
    char after[65536];
    while (true) {
        std::size_t filled = out.size();
        ssize_t n = 0;
        if (filled < room) {
            out.reserve(room);
            out.resize_and_overwrite(room, [&](char* data, std::size_t) {
                n = ::read(fd, data + filled, room - filled);
                return filled + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
            });
        } else {
            n = ::read(fd, after, sizeof after);
            if (n > 0) out.append(after, static_cast<std::size_t>(n));
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_message(errno));
        }
        if (n == 0) return {};
        if (out.size() > MAX_READ_BYTES) return too_large();
    }
}

std::expected<void, std::string> read_text_at(int dir, const char* name, std::string& out) {
    // Non-blocking, so that opening a FIFO returns at once and read_text(fd) can refuse it.
    Fd fd(::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_message(errno));
    return read_text(fd.get(), out);
}

std::expected<void, std::string> read_text(const std::filesystem::path& path, std::string& out) {
    return read_text_at(AT_FDCWD, path.c_str(), out);
}

std::expected<std::string, std::string> read_text(int fd) {
    std::string out;
    if (auto read = read_text(fd, out); !read) return std::unexpected(read.error());
    return out;
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
    std::string out;
    if (auto read = read_text(path, out); !read) return std::unexpected(read.error());
    return out;
}

namespace {

std::expected<std::string, std::string> utf8_only(std::expected<std::string, std::string> text) {
    if (!text) return text;
    if (auto checked = check_utf8(*text); !checked) return std::unexpected(checked.error());
    return text;
}

}  // namespace

std::expected<void, std::string> check_utf8(std::string_view text) {
    if (!text::valid_utf8(text))
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return {};
}

std::expected<std::string, std::string> read_utf8(const std::filesystem::path& path) {
    return utf8_only(read_text(path));
}

std::expected<std::string, std::string> read_utf8(int fd) { return utf8_only(read_text(fd)); }

std::optional<std::string> read_link(int dir, const char* name) {
    std::string target(256, '\0');
    while (true) {
        ssize_t n = ::readlinkat(dir, name, target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

std::expected<void, std::string> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_message(errno));
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

namespace {

std::atomic<unsigned long> temp_counter{0};

}  // namespace

std::string next_temporary_name() {
    return std::string(TEMPORARY_PREFIX) + std::to_string(::getpid()) + "-" +
           std::to_string(++temp_counter);
}

namespace {

// Decimal digits without a leading zero, as std::to_string writes a positive number.
bool plain_number(std::string_view digits) {
    return !digits.empty() && digits.size() <= 20 && digits.front() != '0' &&
           digits.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<pid_t> temporary_writer(std::string_view file_name) {
    if (!file_name.starts_with(TEMPORARY_PREFIX)) return std::nullopt;
    std::string_view rest = file_name.substr(TEMPORARY_PREFIX.size());
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view pid_digits = rest.substr(0, dash);
    if (!plain_number(pid_digits) || !plain_number(rest.substr(dash + 1))) return std::nullopt;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(pid_digits.data(), pid_digits.data() + pid_digits.size(), pid);
    if (ec != std::errc() || pid <= 0) return std::nullopt;
    return pid;
}

bool is_temporary_name(std::string_view file_name) {
    return temporary_writer(file_name).has_value();
}

bool is_abandoned_temporary(std::string_view file_name, bool include_own) {
    auto writer = temporary_writer(file_name);
    if (!writer) return false;
    if (*writer == ::getpid()) return include_own;
    return ::kill(*writer, 0) != 0 && errno == ESRCH;
}

void remove_abandoned_temporaries(int dir, bool include_own) {
    Fd readable(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable) return;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(readable.get()), ::closedir);
    if (!listing) return;
    readable.release();  // the listing owns it now
    while (const dirent* entry = ::readdir(listing.get())) {
        if (is_abandoned_temporary(entry->d_name, include_own))
            ::unlinkat(::dirfd(listing.get()), entry->d_name, 0);
    }
}

void remove_abandoned_temporaries(const std::filesystem::path& dir, bool include_own) {
    Fd folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder) remove_abandoned_temporaries(folder.get(), include_own);
}

namespace {

using Fill = std::function<std::expected<void, std::string>(int)>;

// As many links as the kernel follows in one path.
constexpr int MAX_LINKS = 40;

struct Target {
    Fd dir;  // O_PATH | O_DIRECTORY
    std::string name;
};

// Follows the links that `name` in `dir` is, to the entry they end in (which need not exist):
// a relative link from the folder that holds it, an absolute one from the root.
std::expected<Target, int> through_links(Target at) {
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode))
            return at;
        if (hops == MAX_LINKS) return std::unexpected(ELOOP);
        auto link = read_link(at.dir.get(), at.name.c_str());
        if (!link) return std::unexpected(errno);
        std::filesystem::path target(*link);
        std::string leaf = target.filename().native();
        if (leaf.empty() || leaf == "." || leaf == "..") return std::unexpected(EISDIR);
        auto parent = target.parent_path();
        Fd next(::openat(at.dir.get(), parent.empty() ? "." : parent.c_str(),
                         O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next) return std::unexpected(errno);
        at = Target{std::move(next), std::move(leaf)};
    }
}

// Gives the unnamed file open as `fd` the name `as` in `dir`; answers the errno value or 0.
int link_unnamed(int fd, int dir, const std::string& as) {
    if (::linkat(fd, "", dir, as.c_str(), AT_EMPTY_PATH) == 0) return 0;
    // AT_EMPTY_PATH needs a capability an ordinary user lacks; the descriptor's own link in
    // /proc needs none.
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, own.c_str(), dir, as.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
}

// Fills a new file through `fill` and puts it in the place of `name` in the folder `dir`,
// whole or not at all; every step names the folder by its descriptor. The file is unnamed
// while it is filled where the file system allows, else it is a named temporary. Answers
// none when the unnamed file could not be given a name, so that the caller fills a named one.
std::optional<std::expected<void, std::string>> replace_whole_once(int dir, const std::string& name,
                                                                   const Fill& fill,
                                                                   WriteOptions options,
                                                                   bool unnamed) {
    mode_t mode = options.mode.value_or(0666);
    bool keep_existing = false;
    struct stat existing {};
    // A link still standing here (its save does not go through it) is replaced itself; what
    // it points to is checked all the same.
    if (::fstatat(dir, name.c_str(), &existing, 0) == 0) {
        if (S_ISDIR(existing.st_mode)) return std::unexpected(os_message(EISDIR));
        if (!S_ISREG(existing.st_mode)) return std::unexpected(std::string("not a regular file"));
        keep_existing = true;
    }

    std::string temp;
    Fd file;
    if (unnamed) file.reset(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (!file) {
        // No unnamed files here (or none wanted): a named temporary of our own form.
        unnamed = false;
        temp = next_temporary_name();
        file.reset(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            mode));
        if (!file) return std::unexpected(os_message(errno));
    }
    auto fail = [&](int err) -> std::expected<void, std::string> {
        file.reset();
        if (!temp.empty()) ::unlinkat(dir, temp.c_str(), 0);
        return std::unexpected(os_message(err));
    };
    if (keep_existing) {
        mode_t kept = existing.st_mode & 07777;
        if (options.secret) kept &= mode;
        if (::fchmod(file.get(), kept) != 0) return fail(errno);
    }
    if (auto written = fill(file.get()); !written) {
        file.reset();
        if (!temp.empty()) ::unlinkat(dir, temp.c_str(), 0);
        return written;
    }
    if (::fsync(file.get()) != 0) return fail(errno);
    if (unnamed) {
        // A new file takes its name at once, complete; one that replaces a file is named
        // beside it first, since a link never replaces an existing name.
        if (!keep_existing) {
            int err = link_unnamed(file.get(), dir, name);
            if (err == 0) return std::expected<void, std::string>{};
            if (err == ENOENT) return std::nullopt;
            if (err != EEXIST) return fail(err);
        }
        temp = next_temporary_name();
        if (int err = link_unnamed(file.get(), dir, temp); err != 0) {
            temp.clear();
            if (err == ENOENT) return std::nullopt;
            return fail(err);
        }
    }
    if (::close(file.release()) != 0) return fail(errno);
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return fail(errno);
    return std::expected<void, std::string>{};
}

std::expected<void, std::string> replace_whole(int dir, const std::string& name, const Fill& fill,
                                               WriteOptions options) {
    if (options.remove_abandoned) remove_abandoned_temporaries(dir, false);
    if (auto done = replace_whole_once(dir, name, fill, options, options.unnamed)) return *done;
    return *replace_whole_once(dir, name, fill, options, false);
}

// The folder and name of a path, the folder opened.
std::expected<Target, int> target_of(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    Target target{
        Fd(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
        path.filename().native()};
    if (!target.dir) return std::unexpected(errno);
    return target;
}

std::expected<void, std::string> replace_whole(const std::filesystem::path& path, const Fill& fill,
                                               WriteOptions options) {
    auto opened = target_of(path);
    if (!opened) return std::unexpected(os_message(opened.error()));
    Target target = std::move(*opened);
    if (options.through_links) {
        auto followed = through_links(std::move(target));
        if (!followed) return std::unexpected(os_message(followed.error()));
        target = std::move(*followed);
    }
    return replace_whole(target.dir.get(), target.name, fill, options);
}

// Copies from the start of `from`, so that a second attempt copies the same bytes again.
std::expected<void, std::string> copy_all(int from, int to) {
    char buffer[65536];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(from, buffer, sizeof buffer, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_message(errno));
        }
        if (n == 0) return {};
        at += n;
        if (auto written = write_all(to, std::string_view(buffer, static_cast<std::size_t>(n)));
            !written)
            return written;
    }
}

}  // namespace

std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view content, WriteOptions options) {
    return replace_whole(
        path, [&](int fd) { return write_all(fd, content); }, options);
}

std::expected<void, std::string> write_atomic_at(int dir, const std::string& name,
                                                 std::string_view content, WriteOptions options) {
    return replace_whole(
        dir, name, [&](int fd) { return write_all(fd, content); }, options);
}

std::expected<void, std::string> copy_atomic(const std::filesystem::path& path, int source,
                                             WriteOptions options) {
    return replace_whole(
        path, [&](int fd) { return copy_all(source, fd); }, options);
}

bool set_aside(const std::filesystem::path& path, std::string_view mark) {
    auto opened = target_of(path);
    if (!opened) return false;
    auto at = through_links(std::move(*opened));
    if (!at) return false;
    const int dir = at->dir.get();
    const char* name = at->name.c_str();
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string aside = at->name + std::string(mark);
        if (attempt > 0) aside += "-" + std::to_string(attempt);
        if (::renameat2(dir, name, dir, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return false;
        // A file system that cannot refuse to replace in a rename: a second name that must be
        // new, then the first name goes.
        if (::linkat(dir, name, dir, aside.c_str(), 0) == 0) return ::unlinkat(dir, name, 0) == 0;
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace orvane_desktop::files
