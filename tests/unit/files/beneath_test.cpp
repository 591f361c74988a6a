/*
 * Tests opening and placing files strictly beneath a workspace folder with both resolvers, Kernel
 * and Walk, which must give the same answer for every path. For each test the fixture builds a
 * temporary tree: a workspace beside an outside folder, with links that stay in, links that lead
 * out, a loop, a dangling link and links to the parent and the root. open_beneath and
 * place_beneath resolve paths against an open handle on the workspace. Each result is reduced by
 * outcome to one string, the file text, a full path or an errno, so the tables compare single
 * values.
 */
#include "files/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace orvane_desktop;
namespace fs = std::filesystem;
using files::Resolver;

namespace {

// A workspace `ws` beside a folder `outside`, with links that lead out and links that stay in.
class Beneath : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pid and the test name keep concurrent runs and separate tests from sharing a tree.
        base_ = fs::temp_directory_path() /
                ("orvane-beneath-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run left if it died before TearDown.
        fs::remove_all(base_);
        fs::create_directories(base_ / "outside");
        // Paths built from base_ must match those read back from /proc in outcome, so any link in
        // the temporary path has to be resolved here.
        base_ = fs::canonical(base_);  // as the kernel names it
        fs::create_directories(ws() / "sub");
        std::ofstream(base_ / "outside" / "secret.txt") << "secret";
        std::ofstream(ws() / "sub" / "inner.txt") << "inner";
        std::ofstream(ws() / "file.txt") << "file";
        // Absolute links into outside must give EXDEV, while absolute links back into ws (inabs,
        // deepabs, rootlink) must be followed.
        fs::create_directory_symlink(base_ / "outside", ws() / "linkdir");
        fs::create_symlink(base_ / "outside" / "secret.txt", ws() / "linkfile");
        fs::create_symlink("../outside/secret.txt", ws() / "relout");
        fs::create_symlink("sub/inner.txt", ws() / "inlink");
        fs::create_symlink(ws() / "sub" / "inner.txt", ws() / "inabs");
        fs::create_symlink(ws() / "file.txt", ws() / "sub" / "deepabs");
        fs::create_directory_symlink("sub", ws() / "indir");
        // sub/up leads back to ws, so a path can climb through a link and still stay inside.
        fs::create_directory_symlink("..", ws() / "sub" / "up");
        fs::create_directory_symlink(ws(), ws() / "rootlink");
        // loop1 and loop2 point at each other so resolution gives ELOOP.
        fs::create_symlink("loop2", ws() / "loop1");
        fs::create_symlink("loop1", ws() / "loop2");
        // The target's folder exists but its file does not: opening gives ENOENT, while placing
        // yields the missing name.
        fs::create_symlink("sub/missing.txt", ws() / "dangling");
        // folder_ is the workspace handle that every resolution starts from; the test stops here
        // if it cannot be opened.
        auto folder = files::open_folder(ws());
        ASSERT_TRUE(folder);
        folder_ = std::move(*folder);
    }
    void TearDown() override { fs::remove_all(base_); }

    fs::path ws() const { return base_ / "ws"; }

    fs::path base_;
    files::Folder folder_;
};

std::string name_of(Resolver r) { return r == Resolver::Kernel ? "kernel" : "walk"; }

ino_t inode_of(int fd) {
    struct stat st {};
    // Gives 0 when fstat fails, so a failed open shows up as a mismatch against the expected
    // folder's inode.
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string errno_text(int err) { return "errno " + std::to_string(err); }

// What an open answered, as one comparable text: the file's content or the errno value.
std::string outcome(const std::expected<files::Fd, int>& fd) {
    // A read error is returned as its own text, so it too compares unequal to the expected
    // content.
    if (!fd) return errno_text(fd.error());
    auto text = files::read_text(fd->get());
    return text ? *text : text.error();
}

// Where a file was placed, as one comparable text: the full path, or the errno value.
std::string outcome(const std::expected<files::Place, int>& place) {
    if (!place) return errno_text(place.error());
    // The folder is read back from the descriptor through /proc/self/fd, so the check sees where
    // the handle really points, not the path it was asked for.
    auto folder = fs::read_symlink("/proc/self/fd/" + std::to_string(place->dir.get()));
    return (folder / place->name).string();
}

}  // namespace

TEST_F(Beneath, opens_what_stays_inside_and_refuses_what_leads_out) {
    struct Case {
        std::string path;
        std::string expected;  // the file's text, or the errno value
    };
    // Absolute links are read against the real root: those into ws are followed and all others
    // give EXDEV. Any .. that would climb above ws also gives EXDEV, even when a later part would
    // come back in, as in linkdir/../ws/file.txt. A trailing slash after a file gives ENOTDIR.
    const Case cases[] = {
        {"sub/inner.txt", "inner"},
        {"inlink", "inner"},
        {"inabs", "inner"},
        {"sub/deepabs", "file"},
        {"indir/inner.txt", "inner"},
        {"sub/up/sub/inner.txt", "inner"},
        {"rootlink/sub/inner.txt", "inner"},
        {"sub/./../file.txt", "file"},
        {"linkfile", errno_text(EXDEV)},
        {"relout", errno_text(EXDEV)},
        {"linkdir/secret.txt", errno_text(EXDEV)},
        {"sub/../linkfile", errno_text(EXDEV)},
        {"linkdir/../ws/file.txt", errno_text(EXDEV)},
        {"..", errno_text(EXDEV)},
        {"sub/../../outside/secret.txt", errno_text(EXDEV)},
        {"sub/up/../outside/secret.txt", errno_text(EXDEV)},
        {"loop1", errno_text(ELOOP)},
        {"missing", errno_text(ENOENT)},
        {"dangling", errno_text(ENOENT)},
        {"file.txt/x", errno_text(ENOTDIR)},
        {"file.txt/", errno_text(ENOTDIR)},
    };
    // Both resolvers run the same table, so they have to agree case by case.
    for (Resolver resolver : {Resolver::Kernel, Resolver::Walk}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(name_of(resolver) + " " + c.path);
            EXPECT_EQ(outcome(files::open_beneath(folder_, c.path, O_RDONLY, resolver)),
                      c.expected);
        }
    }
}

TEST_F(Beneath, opens_folders_the_path_names_the_folder_itself_included) {
    for (Resolver resolver : {Resolver::Kernel, Resolver::Walk}) {
        SCOPED_TRACE(name_of(resolver));
        // An empty path and . both name ws itself, while a trailing slash or a link to a folder
        // yields that folder. O_PATH opens the folder without needing read access to it.
        for (const auto& [path, folder] : {std::pair{"", ws()},
                                           {".", ws()},
                                           {"indir", ws() / "sub"},
                                           {"sub/up", ws()},
                                           {"sub/", ws() / "sub"},
                                           {"rootlink", ws()}}) {
            auto fd = files::open_beneath(folder_, path, O_PATH, resolver);
            EXPECT_EQ(fd ? inode_of(fd->get()) : 0, inode_of(folder)) << path;
        }
        // A link that leads out is refused even when only a path handle is asked for.
        auto out = files::open_beneath(folder_, "linkdir", O_PATH, resolver);
        EXPECT_EQ(out ? 0 : out.error(), EXDEV);
    }
}

TEST_F(Beneath, places_a_file_inside_following_links_and_creating_folders) {
    struct Case {
        std::string path;
        std::string expected;  // where the file goes, or the errno value
    };
    // A final link that stays inside is followed to its target, a dangling one too, and missing
    // folders are made when the third argument is true. Paths that name a folder (empty, ending in
    // /, or ending in ..) give EISDIR.
    const Case cases[] = {
        {"new.txt", (ws() / "new.txt").string()},
        {"sub/new.txt", (ws() / "sub" / "new.txt").string()},
        {"indir/new.txt", (ws() / "sub" / "new.txt").string()},
        {"inlink", (ws() / "sub" / "inner.txt").string()},
        {"inabs", (ws() / "sub" / "inner.txt").string()},
        {"sub/deepabs", (ws() / "file.txt").string()},
        {"dangling", (ws() / "sub" / "missing.txt").string()},
        {"made/deeper/new.txt", (ws() / "made" / "deeper" / "new.txt").string()},
        {"linkfile", errno_text(EXDEV)},
        {"relout", errno_text(EXDEV)},
        {"linkdir/planted.txt", errno_text(EXDEV)},
        {"../planted.txt", errno_text(EXDEV)},
        {"", errno_text(EISDIR)},
        {"sub/", errno_text(EISDIR)},
        {"sub/..", errno_text(EISDIR)},
        {"file.txt/new.txt", errno_text(ENOTDIR)},
    };
    for (Resolver resolver : {Resolver::Kernel, Resolver::Walk}) {
        // Removes what the previous resolver made, so made/deeper has to be created again on each
        // pass.
        fs::remove_all(ws() / "made");
        for (const auto& c : cases) {
            SCOPED_TRACE(name_of(resolver) + " " + c.path);
            EXPECT_EQ(outcome(files::place_beneath(folder_, c.path, true, resolver)), c.expected);
        }
        // With creation off, a missing folder gives ENOENT, and the next line checks that nothing
        // was made.
        EXPECT_EQ(outcome(files::place_beneath(folder_, "absent/new.txt", false, resolver)),
                  errno_text(ENOENT));
        EXPECT_FALSE(fs::exists(ws() / "absent"));
    }
    // outside must still hold only secret.txt, proving that no case placed a file there.
    EXPECT_EQ(std::distance(fs::directory_iterator(base_ / "outside"), fs::directory_iterator()),
              1);
}
