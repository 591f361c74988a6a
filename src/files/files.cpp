#include "files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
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

std::expected<void, std::string> create_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(os_message(ec.value()));
    if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(os_message(ENOTDIR));
    return {};
}

std::expected<std::string, std::string> read_text(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(os_message(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_message(EISDIR));
    // A FIFO, socket or device could block or never end; only a file's own bytes are read.
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    const std::string too_large =
        "file larger than " + std::to_string(MAX_READ_BYTES >> 20) + " MiB";
    if (static_cast<std::uint64_t>(st.st_size) > MAX_READ_BYTES) return std::unexpected(too_large);
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_message(errno));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        // The file may grow while it is read.
        if (out.size() > MAX_READ_BYTES) return std::unexpected(too_large);
    }
    return out;
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
    // Non-blocking, so that opening a FIFO returns at once and read_text(fd) can refuse it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_message(errno));
    return read_text(fd.get());
}

namespace {

std::expected<std::string, std::string> utf8_only(std::expected<std::string, std::string> text) {
    if (text && !text::valid_utf8(*text))
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

}  // namespace

std::expected<std::string, std::string> read_utf8(const std::filesystem::path& path) {
    return utf8_only(read_text(path));
}

std::expected<std::string, std::string> read_utf8(int fd) { return utf8_only(read_text(fd)); }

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

std::optional<pid_t> temporary_writer(std::string_view file_name) {
    auto at = file_name.rfind(".tmp-");
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    std::string_view rest = file_name.substr(at + 5);
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto all_digits = [](std::string_view digits) {
        return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!all_digits(rest.substr(0, dash)) || !all_digits(rest.substr(dash + 1)))
        return std::nullopt;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (ec != std::errc() || pid <= 0) return std::nullopt;
    return pid;
}

bool is_temporary_name(std::string_view file_name) {
    return temporary_writer(file_name).has_value();
}

void remove_abandoned_temporaries(int dir, bool include_own) {
    Fd readable(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable) return;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(readable.get()), ::closedir);
    if (!listing) return;
    readable.release();  // the listing owns it now
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(listing.get())) {
        auto writer = temporary_writer(entry->d_name);
        if (!writer) continue;
        bool gone = *writer == self ? include_own : ::kill(*writer, 0) != 0 && errno == ESRCH;
        if (gone) ::unlinkat(::dirfd(listing.get()), entry->d_name, 0);
    }
}

void remove_abandoned_temporaries(const std::filesystem::path& dir, bool include_own) {
    Fd folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder) remove_abandoned_temporaries(folder.get(), include_own);
}

namespace {

using Fill = std::function<std::expected<void, std::string>(int)>;

// Fills a temporary file beside the target `name` in the folder `dir` through `fill`, then
// renames it over the target; every step names the folder by its descriptor.
std::expected<void, std::string> replace_whole(int dir, const std::string& name, const Fill& fill,
                                               WriteOptions options) {
    if (options.remove_abandoned) remove_abandoned_temporaries(dir, false);
    mode_t mode = options.mode.value_or(0666);
    bool keep_existing = false;
    struct stat existing {};
    if (::fstatat(dir, name.c_str(), &existing, 0) == 0) {
        if (!S_ISREG(existing.st_mode)) return std::unexpected(os_message(EISDIR));
        keep_existing = true;
    }

    const std::string temp =
        name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++temp_counter);
    int fd =
        ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(os_message(errno));

    auto fail = [&](int err) {
        ::close(fd);
        ::unlinkat(dir, temp.c_str(), 0);
        return std::unexpected(os_message(err));
    };
    if (keep_existing) {
        mode_t kept = existing.st_mode & 07777;
        if (options.secret) kept &= mode;
        if (::fchmod(fd, kept) != 0) return fail(errno);
    }
    if (auto written = fill(fd); !written) {
        ::close(fd);
        ::unlinkat(dir, temp.c_str(), 0);
        return written;
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        return std::unexpected(os_message(err));
    }
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        int err = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        return std::unexpected(os_message(err));
    }
    return {};
}

std::expected<void, std::string> replace_whole(const std::filesystem::path& path, const Fill& fill,
                                               WriteOptions options) {
    auto parent = path.parent_path();
    Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(os_message(errno));
    return replace_whole(dir.get(), path.filename().native(), fill, options);
}

std::expected<void, std::string> copy_all(int from, int to) {
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_message(errno));
        }
        if (n == 0) return {};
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

}  // namespace orvane_desktop::files
