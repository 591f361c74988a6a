#include "files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace orvane_desktop::files {

std::string os_message(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::expected<void, std::string> create_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(os_message(ec.value()));
    if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(os_message(ENOTDIR));
    return {};
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_message(errno));
    std::string out;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(os_message(err));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace {

std::atomic<unsigned long> temp_counter{0};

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

}  // namespace

bool is_temporary_name(std::string_view file_name) {
    return file_name.find(".tmp-") != std::string_view::npos;
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view content,
                                              WriteOptions options) {
    mode_t mode = options.mode.value_or(0666);
    bool keep_existing = false;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode)) return std::unexpected(os_message(EISDIR));
        keep_existing = true;
    }

    auto temp = path;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++temp_counter);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(os_message(errno));

    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(os_message(err));
    };
    if (keep_existing) {
        mode_t kept = existing.st_mode & 07777;
        if (options.secret) kept &= mode;
        if (::fchmod(fd, kept) != 0) return fail(errno);
    }
    if (auto written = write_all(fd, content); !written) {
        ::close(fd);
        ::unlink(temp.c_str());
        return written;
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(os_message(err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(os_message(err));
    }
    return {};
}

}  // namespace orvane_desktop::files
