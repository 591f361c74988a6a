#include "process/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace orvane_desktop::process {

namespace {

// The socket's address through the folder's descriptor, so that a folder of any path length
// fits in the address's few bytes.
sockaddr_un address_in(int dir, const char* name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

files::Fd open_dir(const std::filesystem::path& folder) {
    return files::Fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::expected<files::Fd, int> lock_folder(const std::filesystem::path& folder) {
    files::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return fd;
}

std::expected<void, int> listen_for_wakes(const std::filesystem::path& folder, const char* name,
                                          std::function<void()> on_wake) {
    files::Fd dir = open_dir(folder);
    if (!dir) return std::unexpected(errno);
    struct stat st {};
    if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
        ::unlinkat(dir.get(), name, 0);
    files::Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return std::unexpected(errno);
    sockaddr_un address = address_in(dir.get(), name);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 8) != 0)
        return std::unexpected(errno);
    std::thread([fd = listener.release(), on_wake = std::move(on_wake)] {
        while (true) {
            int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            ::close(peer);
            on_wake();
        }
    }).detach();
    return {};
}

bool wake(const std::filesystem::path& folder, const char* name) {
    files::Fd dir = open_dir(folder);
    if (!dir) return false;
    files::Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock) return false;
    sockaddr_un address = address_in(dir.get(), name);
    return ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace orvane_desktop::process
