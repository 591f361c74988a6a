#include "process/instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <string>
#include <utility>

using namespace orvane_desktop;
namespace fs = std::filesystem;

namespace {

fs::path fresh_dir() {
    auto dir = fs::temp_directory_path() /
               ("orvane-instance-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(FolderLock, is_held_by_one_copy_at_a_time_and_free_once_it_lets_go) {
    auto dir = fresh_dir();
    auto first = process::lock_folder(dir);
    ASSERT_TRUE(first);
    auto second = process::lock_folder(dir);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), EWOULDBLOCK);
    first->reset();
    EXPECT_TRUE(process::lock_folder(dir));
    EXPECT_EQ(process::lock_folder(dir / "missing").error(), ENOENT);
}

TEST(FolderWake, reaches_the_listener_and_replaces_a_socket_an_ended_copy_left) {
    // A folder whose path is longer than a socket address holds.
    auto dir = fresh_dir() / std::string(120, 'x');
    fs::create_directories(dir);
    EXPECT_FALSE(process::wake(dir, "w.socket")) << "nobody listens yet";
    for (int copy = 0; copy < 2; ++copy) {
        std::promise<void> woken;
        ASSERT_TRUE(process::listen_for_wakes(dir, "w.socket", [&woken, done = false]() mutable {
            if (!std::exchange(done, true)) woken.set_value();
        }));
        EXPECT_TRUE(process::wake(dir, "w.socket"));
        woken.get_future().wait();
    }
}
