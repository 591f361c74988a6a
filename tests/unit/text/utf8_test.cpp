#include "text/utf8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
        EXPECT_EQ(text::valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(ValidUtf8, finds_a_fault_wherever_it_stands_in_or_after_a_long_run_of_ascii) {
    // Runs of ASCII are stepped over in blocks: a sequence at any offset of a block, and one
    // cut by the text's end, must still be read byte by byte.
    for (std::size_t before = 0; before < 40; ++before) {
        for (std::string bad : {"\xC3(", "\x80", "\xE2\x82", "\xFF"}) {
            std::string text = std::string(before, 'a') + bad + std::string(before % 19, 'b');
            auto fault = text::find_utf8_fault(text);
            ASSERT_TRUE(fault.has_value()) << testing::PrintToString(text);
            EXPECT_EQ(fault->valid_up_to, before) << testing::PrintToString(text);
        }
        std::string good = std::string(before, 'a') + "\xF0\x9F\xA4\x96" + std::string(before, 'b');
        EXPECT_TRUE(text::valid_utf8(good)) << testing::PrintToString(good);
    }
}

// Each ill-formed sequence (the longest start of a well-formed one, or else one byte) becomes
// one replacement character.
TEST(LossyUtf8, replaces_each_ill_formed_sequence_by_one_replacement_character) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\xA4\x96", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\xA4\x96"},
        {"\xEF\xBF\xBD", R},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xE2\x82x", R + "x"},                     // a three-byte start cut by a letter
        {"\xF0\x9F\x98x", R + "x"},                 // a four-byte start cut by a letter
        {"ab\xE2\x82", "ab" + R},                   // cut short at the end
        {"ab\xF0\x9F\x98", "ab" + R},               // cut short at the end
        {"ab\xC3", "ab" + R},                       // cut short at the end
        {"\xC0\xAF", R + R},                        // overlong '/'
        {"\xE0\x80\xAF", R + R + R},                // overlong three-byte form
        {"\xF0\x80\x80\xAF", R + R + R + R},        // overlong four-byte form
        {"\xED\xA0\x80", R + R + R},                // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},        // past U+10FFFF
        {"a\xF5z\xFF\xFE", "a" + R + "z" + R + R},  // F5..FF are never UTF-8
        {"\xC1\xBF", R + R},                        // C0 and C1 only start overlongs
        {"a\x80z", "a" + R + "z"},                  // a lone continuation byte
        {"\x80\x80", R + R},
        {"\xE2\x28\xA1", R + "(" + R},  // a continuation byte missing
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::lossy_utf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

// Only the start of a character that more bytes can complete is held back; bytes that no
// continuation could make well-formed are decoded (and replaced) at once.
TEST(IncompleteUtf8Tail, holds_back_only_a_character_that_more_bytes_can_complete) {
    struct Case {
        std::string bytes;
        std::size_t held;
    };
    const Case cases[] = {
        {"", 0},
        {"caf\xC3\xA9", 0},
        {"caf\xC3", 1},
        {"\xE2\x82", 2},
        {"a\xE2", 1},
        {"\xF0\x9F\xA4", 3},
        {"\xF0\x9F", 2},
        {"\xF0", 1},
        {"\xF0\x9F\xA4\x96", 0},
        {"a\x80", 0},         // a lone continuation byte is never completed
        {"\xE2\x28", 0},      // a second byte that is no continuation
        {"\xE0\x80", 0},      // an overlong start
        {"\xED\xA0", 0},      // a surrogate's start
        {"\xFF", 0},          // never a UTF-8 byte
        {"\xC3\xA9\xE2", 1},  // after a whole character
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::incomplete_utf8_tail(c.bytes), c.held) << testing::PrintToString(c.bytes);
}

TEST(PathText, keeps_a_valid_path_and_replaces_the_bad_sequences_of_another) {
    EXPECT_EQ(text::path_text(std::filesystem::path("/home/\xC3\xA9t\xC3\xA9")),
              "/home/\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(text::path_text(std::filesystem::path("/tmp/a\xE2\x82x\xFF")),
              "/tmp/a\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(TrimWhiteSpace, strips_unicode_white_space_from_both_ends_only) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const std::vector<Case> cases = {
        {" \t data: x \r", "data: x"},
        {"\u3000\u00A0data: x\u2028\u0085", "data: x"},  // ideographic, no-break, separators
        {"\u2000\u200A\u202F\u205F\u1680x", "x"},
        {"a \u3000 b", "a \u3000 b"},        // inner white space stays
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // a zero-width space is no white space
        {"\xC2\xA0\xC2", "\xC2"},            // a cut character at the end stays
        {"\xA0x", "\xA0x"},                  // a lone continuation byte stays
        {"\xE3\x80\x80", ""},                // only white space
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::trim_white_space(c.text), c.trimmed) << testing::PrintToString(c.text);
}

TEST(PathText, gives_a_path_back_as_text_only_when_its_bytes_are_utf8) {
    EXPECT_EQ(text::exact_path_text(std::filesystem::path("/home/\xC3\xA9t\xC3\xA9")),
              "/home/\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(text::exact_path_text(std::filesystem::path("/h\xE9me/w")).error(),
              "Path is not valid UTF-8: /h\xEF\xBF\xBDme/w");
}
