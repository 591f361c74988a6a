#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "files/files.h"

using namespace orvane_desktop;
namespace fs = std::filesystem;

namespace {

fs::path fresh_dir() {
    auto dir = fs::temp_directory_path() /
               ("orvane-files-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(WriteAtomic, creates_secrets_private_and_keeps_a_replaced_files_mode) {
    auto dir = fresh_dir();
    ASSERT_TRUE(files::write_atomic(dir / "secret", "a", {.mode = 0600, .secret = true}));
    EXPECT_EQ(mode_of(dir / "secret"), 0600u);
    ASSERT_TRUE(files::write_atomic(dir / "plain", "a"));
    ::chmod((dir / "plain").c_str(), 0640);
    ASSERT_TRUE(files::write_atomic(dir / "plain", "bb"));
    EXPECT_EQ(mode_of(dir / "plain"), 0640u);
    EXPECT_EQ(*files::read_text(dir / "plain"), "bb");
    ::chmod((dir / "secret").c_str(), 0644);
    ASSERT_TRUE(files::write_atomic(dir / "secret", "b", {.mode = 0600, .secret = true}));
    EXPECT_EQ(mode_of(dir / "secret"), 0600u);
}

TEST(WriteAtomic, leaves_no_temporary_file_when_the_write_fails) {
    auto dir = fresh_dir();
    fs::create_directories(dir / "target");
    auto failed = files::write_atomic(dir / "target", "x");
    EXPECT_FALSE(failed.has_value());
    EXPECT_FALSE(files::write_atomic(dir / "missing" / "file", "x").has_value());
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_FALSE(files::is_temporary_name(e.path().filename().string())) << e.path();
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}
