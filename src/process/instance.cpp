#include "process/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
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
    files::Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return std::unexpected(errno);
    // The socket is made under a temporary name, closed to everyone else whatever the umask,
    // and only then renamed over whatever stands at `name` (an ended copy's socket, a link, a
    // file): a later launch finds ours there or nothing, and never one that another program
    // put in our place.
    std::string temp = files::next_temporary_name();
    sockaddr_un address = address_in(dir.get(), temp.c_str());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(errno);
    if (::fchmodat(dir.get(), temp.c_str(), 0600, 0) != 0 || ::listen(listener.get(), 8) != 0 ||
        ::renameat(dir.get(), temp.c_str(), dir.get(), name) != 0) {
        int err = errno;
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return std::unexpected(err);
    }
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

bool wake(const std::filesystem::path& folder, const char* name, std::chrono::milliseconds wait) {
    files::Fd dir = open_dir(folder);
    if (!dir) return false;
    sockaddr_un address = address_in(dir.get(), name);
    auto connects = [&address] {
        files::Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        return sock && ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address),
                                 sizeof address) == 0;
    };
    // Watched before the first try, so that a socket put in place just after it is not missed.
    files::Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    std::string watched = "/proc/self/fd/" + std::to_string(dir.get());
    if (!watch || ::inotify_add_watch(watch.get(), watched.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
        return connects();
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        if (connects()) return true;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd changed{.fd = watch.get(), .events = POLLIN, .revents = 0};
        int ready = ::poll(&changed, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return false;
        // What changed is not read: any new name in the folder is reason enough to try again.
        alignas(inotify_event) char events[4096];
        while (::read(watch.get(), events, sizeof events) > 0) {
        }
    }
}

}  // namespace orvane_desktop::process
