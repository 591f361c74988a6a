// UTF-8 text from bytes: the one check and the one lossy decoder that every text made from
// outside bytes (file names, paths, stream chunks, conversation files) goes through.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane_desktop::text {

// Where the bytes stop being UTF-8: the start of the first ill-formed sequence and, unless the
// text ends inside it, its length in bytes (1 to 3). The sequence is the longest start of a
// well-formed character there, or else the one byte.
struct Utf8Fault {
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> length;
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or code points past
// U+10FFFF).
bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each ill-formed sequence replaced by one U+FFFD: bytes E2 82 78
// give "\uFFFDx". Valid text comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

// How many bytes at the end (0 to 3) are the start of a character that more bytes may still
// complete: what a reader of a stream keeps back for its next piece, so that a character cut
// between two pieces is decoded whole.
std::size_t incomplete_utf8_tail(std::string_view bytes);

// Decodes the one well-formed sequence at `i`; answers its length, 0 when there is none.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp);
// Appends the code point's UTF-8 bytes.
void append_utf8(std::string& out, char32_t cp);

// Whether the code point is Unicode white space (the White_Space property: the ASCII blanks
// and controls 09-0D, NEL, no-break spaces, the general-punctuation spaces, line and paragraph
// separators, the ideographic space).
bool is_white_space(char32_t cp);
// The text with every Unicode white-space character stripped from both ends. Bytes that are
// not well-formed UTF-8 are not white space and stay.
std::string_view trim_white_space(std::string_view text);

// A file-system path's text, its bytes decoded as lossy_utf8 does. For showing only: a path
// made back from it names another place when the bytes were not UTF-8.
std::string path_text(const std::filesystem::path& path);

// A path's text where the text is used as a path again (stored, or handed to another
// program): its bytes unchanged when they are UTF-8, else refused with
// "Path is not valid UTF-8: {the path shown as path_text shows it}".
std::expected<std::string, std::string> exact_path_text(const std::filesystem::path& path);

}  // namespace orvane_desktop::text
