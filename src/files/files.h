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

// Creates a folder and its missing parents, each with `mode` less the umask; an existing one is
// fine and keeps its mode.
std::expected<void, std::string> create_dirs(const std::filesystem::path& dir, mode_t mode = 0777);

// The most a whole-file read takes into memory: 256 MiB.
inline constexpr std::size_t MAX_READ_BYTES = std::size_t{256} << 20;

// The whole content of a regular file. Anything else is refused at once: a folder with the
// system's "Is a directory", a FIFO, socket or device with "not a regular file"; a file past
// MAX_READ_BYTES, also one that grows past it while it is read, with "file larger than 256 MiB".
std::expected<std::string, std::string> read_text(const std::filesystem::path& path);
// The same for a file already open for reading.
std::expected<std::string, std::string> read_text(int fd);
// The same into `out`, whose room is kept from one call to the next: reading many files
// through one buffer allocates only for a file larger than all before it.
std::expected<void, std::string> read_text(const std::filesystem::path& path, std::string& out);
std::expected<void, std::string> read_text(int fd, std::string& out);
// The same for the file `name` in the folder open as `dir` (or AT_FDCWD), looked up by that
// name alone: reading many files of one folder walks no path but the name.
std::expected<void, std::string> read_text_at(int dir, const char* name, std::string& out);

// Refuses a text that is not valid UTF-8 with "stream did not contain valid UTF-8".
std::expected<void, std::string> check_utf8(std::string_view text);
// The whole file, refused as check_utf8 refuses it when it is not valid UTF-8.
std::expected<std::string, std::string> read_utf8(const std::filesystem::path& path);
std::expected<std::string, std::string> read_utf8(int fd);

// The target of the link `name` in the folder `dir` (the link itself with the empty name, for
// a descriptor of the link); none, with errno set, when it cannot be read.
std::optional<std::string> read_link(int dir, const char* name);

// Writes every byte to an open descriptor, going on after short writes and interruptions.
std::expected<void, std::string> write_all(int fd, std::string_view content);

struct WriteOptions {
    // Mode of a new file; 0666 less the umask when unset.
    std::optional<mode_t> mode;
    // Secrets stay at `mode` even when the file they replace was more open.
    bool secret = false;
    // First removes what earlier writers that no longer run left in the folder.
    bool remove_abandoned = false;
    // A path whose file is a symbolic link is saved to the link's target, in the target's
    // folder, and the link stays. Off: the link itself is replaced by the new file.
    bool through_links = true;
    // Writes into an unnamed file where the file system allows (O_TMPFILE) and names it only
    // once it is complete; off, or where it is not allowed, into a named temporary.
    bool unnamed = true;
};

// Replaces the file whole. A replaced file keeps its permission bits. Anything but a regular
// file in its place is refused: a folder with the system's "Is a directory", a FIFO, socket
// or device with "not a regular file".
std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view content, WriteOptions options = {});

// The same for the file `name` in the folder open as `dir`; nothing else is looked up by
// path, and a link of that name is never followed.
std::expected<void, std::string> write_atomic_at(int dir, const std::string& name,
                                                 std::string_view content,
                                                 WriteOptions options = {});

// Replaces the file whole with the content of an open regular file, read from its start.
std::expected<void, std::string> copy_atomic(const std::filesystem::path& path, int source,
                                             WriteOptions options = {});

// A named temporary is "<TEMPORARY_PREFIX><pid>-<n>" in the target's folder: hidden, of a
// length independent of the target's name, and marked as ours by its form, <pid> being the
// writer's process id and <n> a counter, both decimal without leading zeros.
inline constexpr std::string_view TEMPORARY_PREFIX = ".orvane-tmp-";
// The writer of a name of exactly that form, or none for any other name.
std::optional<pid_t> temporary_writer(std::string_view file_name);
bool is_temporary_name(std::string_view file_name);
// A name of that form that this process has not used before.
std::string next_temporary_name();

// A crash between naming a temporary and renaming it leaves the temporary behind. Whether the
// name is such a temporary: one of our form whose writer no longer runs. Another running
// program's are not, and neither are this process's own unless `include_own` (no write of it
// is in flight).
bool is_abandoned_temporary(std::string_view file_name, bool include_own);
// Removes those in the folder, and nothing else.
void remove_abandoned_temporaries(int dir, bool include_own);
void remove_abandoned_temporaries(const std::filesystem::path& dir, bool include_own);

// Moves a stored file out of the way of the next write to its path, so that what it holds is
// kept: the regular file the path names (through its links, as a write goes) is renamed to
// "<name><mark>" in its folder, or "<name><mark>-<n>" where that name is taken; an existing
// name is never replaced. Anything but a regular file stays. Whether the file was moved.
bool set_aside(const std::filesystem::path& path, std::string_view mark);

}  // namespace orvane_desktop::files
