// Whole-file reads and writes. A write goes to a temporary file in the same folder that is
// then renamed over the target, so a crash never leaves a half-written file behind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane_desktop::files {

// Owns an open file descriptor; -1 holds none.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);
    // Gives the descriptor up without closing it.
    int release();

  private:
    int fd_ = -1;
};

// The operating system's message for an errno value.
std::string os_message(int error);

// Refuses a path text holding a NUL byte with "Path contains a NUL byte: {path}": the system
// calls would take the NUL for the end of the path and act on a shorter one.
std::expected<void, std::string> refuse_nul(std::string_view path);

// Creates a folder and its missing parents (0777 less the umask); an existing one is fine.
std::expected<void, std::string> create_dirs(const std::filesystem::path& dir);

// The most a whole-file read takes into memory: 256 MiB.
inline constexpr std::size_t MAX_READ_BYTES = std::size_t{256} << 20;

// The whole content of a regular file. Anything else is refused at once: a folder with the
// system's "Is a directory", a FIFO, socket or device with "not a regular file"; a file past
// MAX_READ_BYTES, also one that grows past it while it is read, with "file larger than 256 MiB".
std::expected<std::string, std::string> read_text(const std::filesystem::path& path);
// The same for a file already open for reading.
std::expected<std::string, std::string> read_text(int fd);

// The whole file, refused with "stream did not contain valid UTF-8" when it is not valid UTF-8.
std::expected<std::string, std::string> read_utf8(const std::filesystem::path& path);
std::expected<std::string, std::string> read_utf8(int fd);

// Writes every byte to an open descriptor, going on after short writes and interruptions.
std::expected<void, std::string> write_all(int fd, std::string_view content);

struct WriteOptions {
    // Mode of a new file; 0666 less the umask when unset.
    std::optional<mode_t> mode;
    // Secrets stay at `mode` even when the file they replace was more open.
    bool secret = false;
    // First removes what earlier writers that no longer run left in the folder.
    bool remove_abandoned = false;
};

// Replaces the file whole. A replaced file keeps its permission bits.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view content, WriteOptions options = {});

// The same for the file `name` in the folder open as `dir`; nothing else is looked up by path.
std::expected<void, std::string> write_atomic_at(int dir, const std::string& name,
                                                 std::string_view content,
                                                 WriteOptions options = {});

// Replaces the file whole with what is left to read from an open descriptor, in chunks.
std::expected<void, std::string> copy_atomic(const std::filesystem::path& path, int source,
                                             WriteOptions options = {});

// Temporary files of write_atomic are named "<name>.tmp-<pid>-<n>" beside the target, <pid>
// being the writer's process id. The writer of such a name, or none for any other name.
std::optional<pid_t> temporary_writer(std::string_view file_name);
bool is_temporary_name(std::string_view file_name);

// A crash between writing a temporary file and renaming it leaves the temporary file behind.
// Removes those in the folder whose writer no longer runs; another running program's files
// stay, and so do this process's own unless `include_own` (no write of it is in flight).
void remove_abandoned_temporaries(int dir, bool include_own);
void remove_abandoned_temporaries(const std::filesystem::path& dir, bool include_own);

}  // namespace orvane_desktop::files
