/*
 * Tests the single-instance helpers: lock_folder lets one holder at a time lock a folder and
 * returns an errno on failure, and listen_for_wakes binds a Unix socket under a folder and runs a
 * callback for each wake, while wake connects to that socket within a time limit. Each test starts
 * from its own freshly emptied temporary folder. The wake tests block on a promise that only the
 * first callback run sets, so a test ends only once a listener has really been reached.
 */
#include "process/instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace orvane_desktop;
namespace fs = std::filesystem;

namespace {

// The folder name holds the process id and the test name, so parallel runs and different tests
// never share a folder; remove_all first clears anything an earlier run left at the same name.
fs::path fresh_dir() {
    auto dir = fs::temp_directory_path() /
               ("orvane-instance-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A socket bound at the path, listening or not.
files::Fd bound_socket(const fs::path& path, bool listening) {
    // With listening false the socket is bound but refuses connections, which is how the tests
    // imitate a socket file left by a copy that ended.
    files::Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-initialized and strncpy copies at most one byte less than sun_path
    // holds, so the last byte always stays a terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A failed bind or listen returns an empty Fd, so callers can check the result with
    // ASSERT_TRUE.
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(sock.get(), 8) != 0))
        return files::Fd{};
    return sock;
}

}  // namespace

TEST(FolderLock, is_held_by_one_copy_at_a_time_and_free_once_it_lets_go) {
    auto dir = fresh_dir();
    auto first = process::lock_folder(dir);
    ASSERT_TRUE(first);
    auto second = process::lock_folder(dir);
    ASSERT_FALSE(second);
    // The second attempt fails at once with EWOULDBLOCK instead of waiting, because the first lock
    // is still held.
    EXPECT_EQ(second.error(), EWOULDBLOCK);
    // Resetting the first holder releases the lock, so the next attempt succeeds.
    first->reset();
    EXPECT_TRUE(process::lock_folder(dir));
    // A folder that does not exist gives ENOENT; lock_folder does not create it.
    EXPECT_EQ(process::lock_folder(dir / "missing").error(), ENOENT);
}

TEST(FolderWake, reaches_the_listener_and_replaces_a_socket_an_ended_copy_left) {
    // A folder whose path is longer than a socket address holds.
    auto dir = fresh_dir() / std::string(120, 'x');
    fs::create_directories(dir);
    // With a zero wait, wake tries once, and with no socket at the name it returns false.
    EXPECT_FALSE(process::wake(dir, "w.socket", std::chrono::milliseconds(0)))
        << "nobody listens yet";
    // In the second round a socket from the first round already stands at the name, and
    // listen_for_wakes must still succeed and be reachable.
    for (int copy = 0; copy < 2; ++copy) {
        std::promise<void> woken;
        // The callback may run more than once, so the mutable done flag lets only the first run
        // set the promise; a second set_value would throw.
        ASSERT_TRUE(process::listen_for_wakes(dir, "w.socket", [&woken, done = false]() mutable {
            if (!std::exchange(done, true)) woken.set_value();
        }));
        EXPECT_TRUE(process::wake(dir, "w.socket", std::chrono::milliseconds(0)));
        // Waits until the callback has run, which proves the wake reached this round's listener.
        woken.get_future().wait();
    }
}

TEST(FolderWake, replaces_whatever_stands_at_the_name_with_a_socket_closed_to_others) {
    auto dir = fresh_dir();
    // Another program's socket, reached through a link at our name, and plain files.
    auto other = dir / "other.socket";
    files::Fd other_listener = bound_socket(other, true);
    ASSERT_TRUE(other_listener);
    fs::create_symlink(other, dir / "link.socket");
    { std::ofstream(dir / "file.socket") << "not a socket"; }
    // With the umask cleared, the owner-only permissions checked below must come from
    // listen_for_wakes itself.
    mode_t umask_before = ::umask(0);
    for (const char* name : {"link.socket", "file.socket"}) {
        std::promise<void> woken;
        ASSERT_TRUE(process::listen_for_wakes(dir, name, [&woken, done = false]() mutable {
            if (!std::exchange(done, true)) woken.set_value();
        })) << name;
        // symlink_status does not follow links, so this sees what now stands at the name itself: a
        // socket, not the link.
        auto status = fs::symlink_status(dir / name);
        EXPECT_EQ(status.type(), fs::file_type::socket) << name;
        // Exactly owner read and write, so no other user can connect.
        EXPECT_EQ(status.permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
        EXPECT_TRUE(process::wake(dir, name, std::chrono::milliseconds(0))) << name;
        woken.get_future().wait();
    }
    ::umask(umask_before);
    // Nothing reached the other program, and no temporary socket stayed behind.
    pollfd waiting{.fd = other_listener.get(), .events = POLLIN, .revents = 0};
    // A zero-timeout poll returns 0 when the other listener has no pending connection, so no wake
    // went through the link.
    EXPECT_EQ(::poll(&waiting, 1, 0), 0);
    std::vector<std::string> names;
    // The listing shows that each socket took the place of the entry at its own name and that no
    // other name was left in the folder.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"file.socket", "link.socket", "other.socket"}));
}

TEST(FolderWake, waits_a_bounded_time_for_a_copy_that_has_not_listened_yet) {
    auto dir = fresh_dir();
    // A socket an ended copy left, which refuses until the next copy replaces it.
    ASSERT_TRUE(bound_socket(dir / "w.socket", false));
    // Nobody listens within the 50 ms limit, so wake gives up and returns false.
    EXPECT_FALSE(process::wake(dir, "w.socket", std::chrono::milliseconds(50)))
        << "nobody comes to listen";
    std::promise<void> woken;
    // The listener arrives only 100 ms later, so the wake below must keep trying past refusals
    // until the new socket replaces the stale one.
    auto later = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return process::listen_for_wakes(dir, "w.socket", [&woken, done = false]() mutable {
            if (!std::exchange(done, true)) woken.set_value();
        });
    });
    // Thirty seconds is only the upper limit; wake returns as soon as the late listener is
    // reached.
    EXPECT_TRUE(process::wake(dir, "w.socket", std::chrono::seconds(30)));
    // Checks that the late listen_for_wakes managed to replace the stale socket.
    EXPECT_TRUE(later.get());
    woken.get_future().wait();
}
