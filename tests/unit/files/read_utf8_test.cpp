#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files/files.h"

using namespace orvane_desktop;

TEST(ValidUtf8, accepts_well_formed_text_and_refuses_malformed_sequences) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\xA4\x96", true},
        {"\xEF\xBF\xBD", true},       // a replacement character written out is still text
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
        {"ab\xFF", false},            // never a UTF-8 byte
        {"\xC0\xAF", false},          // overlong '/'
        {"\xE0\x80\xAF", false},      // overlong three-byte form
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"ab\xE2\x82", false},        // cut short at the end
        {"\xE2\x28\xA1", false},      // a continuation byte missing
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files::valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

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
