/*
 * Checks that read_utf8 returns a valid UTF-8 file's whole text, refuses a file with a lone 0xE9
 * byte with a fixed message, and reports a missing file with the OS message for ENOENT, all inside
 * a per-process temporary folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files/files.h"

using namespace orvane_desktop;

TEST(ReadUtf8, returns_the_whole_text_and_refuses_a_file_that_is_not_utf8) {
    auto dir =
        std::filesystem::temp_directory_path() / ("orvane-read-utf8-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "good") << "caf\xC3\xA9\n";
    std::ofstream(dir / "bad") << "caf\xE9\n";

    EXPECT_EQ(files::read_utf8(dir / "good").value(), "caf\xC3\xA9\n");
    EXPECT_EQ(files::read_utf8(dir / "bad").error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(files::read_utf8(dir / "missing").error(), files::os_message(ENOENT));
    std::filesystem::remove_all(dir);
}
