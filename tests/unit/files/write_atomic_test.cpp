/*
 * Tests atomic writes and their helpers: the modes of new, replaced and secret files, leftover
 * temporaries after a failed write, the exact temporary-name form and removal of temporaries whose
 * writer is dead, writing through symbolic links, refusal of non-regular targets, and set_aside,
 * which renames a file out of the way. Each test works in its own folder from fresh_dir and checks
 * the tree afterwards, often by listing every entry, so a stray temporary shows up as a failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"

using namespace orvane_desktop;
namespace fs = std::filesystem;

namespace {

// One folder per process and test, emptied first so entries left by a crashed run cannot upset the
// listing checks.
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
    // Only the permission bits are compared. A failed stat leaves st zeroed, which gives 0.
    return st.st_mode & 0777;
}

}  // namespace

TEST(WriteAtomic, creates_secrets_private_and_keeps_a_replaced_files_mode) {
    auto dir = fresh_dir();
    // A secret file is created 0600.
    ASSERT_TRUE(files::write_atomic(dir / "secret", "a", {.mode = 0600, .secret = true}));
    EXPECT_EQ(mode_of(dir / "secret"), 0600u);
    ASSERT_TRUE(files::write_atomic(dir / "plain", "a"));
    ::chmod((dir / "plain").c_str(), 0640);
    // A replacing write with no mode keeps the existing file's 0640.
    ASSERT_TRUE(files::write_atomic(dir / "plain", "bb"));
    EXPECT_EQ(mode_of(dir / "plain"), 0640u);
    EXPECT_EQ(*files::read_text(dir / "plain"), "bb");
    ::chmod((dir / "secret").c_str(), 0644);
    // A secret write forces 0600 again, even on a file widened to 0644.
    ASSERT_TRUE(files::write_atomic(dir / "secret", "b", {.mode = 0600, .secret = true}));
    EXPECT_EQ(mode_of(dir / "secret"), 0600u);
}

TEST(WriteAtomic, leaves_no_temporary_file_when_the_write_fails) {
    auto dir = fresh_dir();
    fs::create_directories(dir / "target");
    // Writing over a folder fails, and so does writing into a missing folder.
    auto failed = files::write_atomic(dir / "target", "x");
    EXPECT_FALSE(failed.has_value());
    EXPECT_FALSE(files::write_atomic(dir / "missing" / "file", "x").has_value());
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_FALSE(files::is_temporary_name(e.path().filename().string())) << e.path();
        ++entries;
    }
    // Only the target folder remains, so neither failure left a temporary behind.
    EXPECT_EQ(entries, 1);
}

TEST(WriteAtomic, knows_only_its_own_temporary_names) {
    struct Row {
        const char* name;
        std::optional<pid_t> writer;
    };
    // Only the exact form .orvane-tmp-PID-COUNTER is recognised, and it yields the writer's pid.
    // Both numbers are decimal with no leading zero, the pid is not 0 and fits pid_t, and nothing
    // may come before or after. The counter may be as large as 18446744073709551615.
    const Row rows[] = {
        {".orvane-tmp-4242-1", 4242},          {".orvane-tmp-1-18446744073709551615", 1},
        {"report.tmp-2024-05", std::nullopt},  {"backup.tmp-20240501-1", std::nullopt},
        {"thesis.tmp-31999-7", std::nullopt},  {".orvane-tmp-4242-1.bak", std::nullopt},
        {".orvane-tmp-04242-1", std::nullopt}, {".orvane-tmp-4242-01", std::nullopt},
        {".orvane-tmp-0-1", std::nullopt},     {".orvane-tmp-4242-", std::nullopt},
        {".orvane-tmp--1", std::nullopt},      {".orvane-tmp-99999999999999999999-1", std::nullopt},
        {"orvane-tmp-4242-1", std::nullopt},   {"x.orvane-tmp-4242-1", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(files::temporary_writer(row.name), row.writer) << row.name;
}

TEST(WriteAtomic, writes_every_legal_name_with_either_kind_of_temporary) {
    auto dir = fresh_dir();
    // A 255-byte name, the longest Linux allows; the final listing shows no temporary is left
    // beside it after either kind of write.
    const std::string longest(255, 'n');
    for (bool unnamed : {true, false}) {
        for (const char* content : {"first", "second"}) {
            ASSERT_TRUE(files::write_atomic(dir / longest, content,
                                            {.mode = std::nullopt, .unnamed = unnamed}));
            EXPECT_EQ(*files::read_text(dir / longest), content);
        }
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{longest});
}

TEST(WriteAtomic, saves_through_links_to_their_target_and_keeps_them) {
    auto dir = fresh_dir();
    fs::create_directories(dir / "dotfiles" / "deeper");
    // The chmod after it sets exactly 0640, whatever the umask allowed at creation.
    ASSERT_TRUE(
        files::write_atomic(dir / "dotfiles" / "deeper" / "config.json", "old", {.mode = 0640}));
    ::chmod((dir / "dotfiles" / "deeper" / "config.json").c_str(), 0640);
    // A relative link to a relative link to an absolute one.
    fs::create_symlink(dir / "dotfiles" / "deeper" / "config.json", dir / "dotfiles" / "abs");
    // config.json leads to dotfiles/abs, which leads to the absolute path of deeper/config.json,
    // and each relative link is read from its own folder.
    fs::create_symlink("dotfiles/abs", dir / "config.json");
    fs::create_symlink("../dotfiles/missing.json", dir / "dotfiles" / "dangling");
    for (bool unnamed : {true, false}) {
        ASSERT_TRUE(files::write_atomic(dir / "config.json", unnamed ? "a" : "b",
                                        {.mode = 0600, .unnamed = unnamed}));
        EXPECT_TRUE(fs::is_symlink(dir / "config.json"));
        EXPECT_TRUE(fs::is_symlink(dir / "dotfiles" / "abs"));
        EXPECT_EQ(*files::read_text(dir / "dotfiles" / "deeper" / "config.json"),
                  unnamed ? "a" : "b");
        // Both links stay links, and the target keeps 0640 though 0600 was asked, as a replaced
        // file does.
        EXPECT_EQ(mode_of(dir / "dotfiles" / "deeper" / "config.json"), 0640u);
    }
    // The dangling link's target is created, with ../ read from the link's folder, dotfiles.
    ASSERT_TRUE(files::write_atomic(dir / "dotfiles" / "dangling", "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "dotfiles" / "dangling"));
    EXPECT_EQ(*files::read_text(dir / "dotfiles" / "missing.json"), "new");

    // With through_links false, the link itself is replaced by a regular file, and its former
    // target keeps its old content.
    ASSERT_TRUE(files::write_atomic(dir / "dotfiles" / "abs", "replaced",
                                    {.mode = std::nullopt, .through_links = false}));
    EXPECT_FALSE(fs::is_symlink(dir / "dotfiles" / "abs"));
    EXPECT_EQ(*files::read_text(dir / "dotfiles" / "deeper" / "config.json"), "b");

    fs::create_symlink("loop", dir / "loop");
    // A link to itself fails with the OS text for ELOOP.
    EXPECT_EQ(files::write_atomic(dir / "loop", "x").error(), files::os_message(ELOOP));
}

TEST(WriteAtomic, refuses_what_is_not_a_regular_file_with_its_cause) {
    auto dir = fresh_dir();
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir / "device");
    fs::create_directories(dir / "folder");
    // A FIFO and a link to a device are refused with a fixed text and left in place, while a
    // folder fails with the OS text for EISDIR.
    EXPECT_EQ(files::write_atomic(dir / "pipe", "x").error(), "not a regular file");
    EXPECT_EQ(files::write_atomic(dir / "device", "x").error(), "not a regular file");
    EXPECT_EQ(files::write_atomic(dir / "folder", "x").error(), files::os_message(EISDIR));
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    EXPECT_TRUE(fs::is_symlink(dir / "device"));
}

TEST(WriteAtomic, removes_only_dead_writers_temporaries_of_its_own_form) {
    auto dir = fresh_dir();
    // Forks a child and reaps it, so its pid names no running process and can stand for a writer
    // that died.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    // Each of these either belongs to a running writer (the parent process) or departs from the
    // exact form, so it must survive.
    const std::vector<std::string> kept = {
        ".orvane-tmp-" + std::to_string(::getppid()) + "-1",  // a writer that runs
        "notes.txt.tmp-" + dead + "-1",
        ".orvane-tmp-" + dead + "-1.bak",
        ".orvane-tmp-0" + dead + "-1",
    };
    for (const auto& name : kept) ASSERT_TRUE(files::write_atomic(dir / name, "mine"));
    // The exact form with a dead writer: the only temporary that should be removed.
    ASSERT_TRUE(files::write_atomic(dir / (".orvane-tmp-" + dead + "-7"), "abandoned"));
    ASSERT_TRUE(
        files::write_atomic(dir / (".orvane-tmp-" + std::to_string(::getpid()) + "-9"), "own"));
    // With false, this process's own temporary survives. With true it is removed too, as the final
    // listing, which matches kept, shows.
    files::remove_abandoned_temporaries(dir, false);
    EXPECT_TRUE(fs::exists(dir / (".orvane-tmp-" + std::to_string(::getpid()) + "-9")));
    files::remove_abandoned_temporaries(dir, true);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    auto expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST(SetAside, keeps_the_file_under_a_new_name_and_never_replaces_one) {
    auto dir = fresh_dir();
    ASSERT_TRUE(files::write_atomic(dir / "a.json", "first", {.mode = 0600}));
    ASSERT_TRUE(files::write_atomic(dir / "a.json.aside", "kept before", {.mode = 0600}));
    // a.json.aside is taken, so the file moves to a.json.aside-1, keeping its mode, and the
    // existing name is left untouched.
    EXPECT_TRUE(files::set_aside(dir / "a.json", ".aside"));
    EXPECT_FALSE(fs::exists(dir / "a.json"));
    EXPECT_EQ(*files::read_text(dir / "a.json.aside"), "kept before");
    EXPECT_EQ(*files::read_text(dir / "a.json.aside-1"), "first");
    EXPECT_EQ(mode_of(dir / "a.json.aside-1"), 0600u);
    // A second call fails because a.json no longer exists.
    EXPECT_FALSE(files::set_aside(dir / "a.json", ".aside")) << "nothing left to set aside";
}

TEST(SetAside, moves_a_links_target_and_leaves_what_is_no_regular_file) {
    auto dir = fresh_dir();
    fs::create_directories(dir / "dotfiles");
    ASSERT_TRUE(files::write_atomic(dir / "dotfiles" / "config.json", "target"));
    fs::create_symlink(dir / "dotfiles" / "config.json", dir / "config.json");
    // Through a link, the target is renamed in its own folder and the link stays, dangling until
    // the next save makes the target again.
    EXPECT_TRUE(files::set_aside(dir / "config.json", ".aside"));
    EXPECT_TRUE(fs::is_symlink(dir / "config.json"));
    EXPECT_EQ(*files::read_text(dir / "dotfiles" / "config.json.aside"), "target");
    // The next save through the link makes the target anew.
    ASSERT_TRUE(files::write_atomic(dir / "config.json", "new"));
    EXPECT_EQ(*files::read_text(dir / "dotfiles" / "config.json"), "new");

    fs::create_directories(dir / "folder.json");
    fs::create_symlink("/dev/null", dir / "device.json");
    // A folder, a link to a device and a missing file are all refused, and nothing is renamed.
    for (const char* name : {"folder.json", "device.json", "missing.json"})
        EXPECT_FALSE(files::set_aside(dir / name, ".aside")) << name;
    EXPECT_TRUE(fs::is_directory(dir / "folder.json"));
    EXPECT_FALSE(fs::exists(dir / "folder.json.aside"));
}
