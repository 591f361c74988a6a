/*
 * Checks, decodes and re-encodes UTF-8 held as plain bytes. find_utf8_fault is the one scanner:
 * valid_utf8 only asks whether it finds a fault, lossy_utf8 runs it again and again on the
 * shrinking rest of its input, incomplete_utf8_tail runs it on the last few bytes, and the two
 * path functions go through valid_utf8 and lossy_utf8. decode_utf8 is a separate one-character
 * decoder that trim_white_space uses to step through characters from either end. No state is
 * shared; each function works only on the view it is given.
 */
#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace orvane_desktop::text {

// A fault's length counts the bytes that began a well-formed character before the bad byte. For E2
// 82 78: E2 opens a three-byte character, 82 is an allowed second byte, and 78 fails the
// continuation test at k = 2, giving {0, 2}.
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
    while (i < n) {
        std::uint8_t first = byte(i);
        if (first < 0x80) {
            ++i;
            // Runs of plain ASCII, most of any text, are stepped over sixteen bytes at a time.
            while (n - i >= 16) {
                // memcpy reads the sixteen bytes without any alignment demand. The OR of both
                // words is then tested against the high bit of every byte. A set bit ends the fast
                // path at i, and the outer loop takes that block byte by byte.
                std::uint64_t words[2];
                std::memcpy(words, bytes.data() + i, sizeof words);
                if ((words[0] | words[1]) & 0x8080808080808080ULL) break;
                i += 16;
            }
            continue;
        }
        // Bytes C0, C1 and F5 to FF never start a character. A stray continuation byte 80 to BF
        // also lands on width 0, and each of these is a one-byte fault.
        std::size_t width = first >= 0xC2 && first <= 0xDF   ? 2
                            : first >= 0xE0 && first <= 0xEF ? 3
                            : first >= 0xF0 && first <= 0xF4 ? 4
                                                             : 0;
        if (width == 0) return Utf8Fault{i, 1};
        // A start byte that is the last byte of the input is an unfinished character, not a bad
        // one, so no length is given.
        if (i + 1 >= n) return Utf8Fault{i, std::nullopt};
        // The second byte's range depends on the first: it rules out overlongs, surrogates
        // and code points past U+10FFFF.
        std::uint8_t second = byte(i + 1);
        // For E0, the second byte must be at least A0, because E0 80 to E0 9F would be overlong
        // forms below U+0800. ED is capped at 9F to keep out surrogates. F0 needs at least 90, and
        // F4 allows at most 8F.
        std::uint8_t low = first == 0xE0 ? 0xA0 : first == 0xF0 ? 0x90 : 0x80;
        std::uint8_t high = first == 0xED ? 0x9F : first == 0xF4 ? 0x8F : 0xBF;
        if (second < low || second > high) return Utf8Fault{i, 1};
        for (std::size_t k = 2; k < width; ++k) {
            if (i + k >= n) return Utf8Fault{i, std::nullopt};  // ends inside the sequence
            if ((byte(i + k) & 0xC0) != 0x80) return Utf8Fault{i, k};
        }
        i += width;
    }
    return std::nullopt;
}

bool valid_utf8(std::string_view bytes) { return !find_utf8_fault(bytes); }

// Each round copies the well-formed prefix, appends one replacement character and drops the faulty
// sequence. For E2 82 78, round one gives the replacement and leaves 78, and round two appends
// "x". A fault with no length is a cut-off end, so the loop stops there.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    // The reserved size is only a first guess: each replaced single byte grows to three bytes.
    out.reserve(bytes.size());
    while (true) {
        auto fault = find_utf8_fault(bytes);
        if (!fault) {
            out += bytes;
            return out;
        }
        out += bytes.substr(0, fault->valid_up_to);
        out += "\xEF\xBF\xBD";
        if (!fault->length) return out;
        bytes.remove_prefix(fault->valid_up_to + *fault->length);
    }
}

// Looks back at most three bytes for a byte that is not a continuation byte. For text ending in E2
// 82: back = 2 finds E2, the scan of "E2 82" reports {0, no length}, and 2 is returned. A complete
// last character, a bad start byte, or more than three trailing continuation bytes all give 0.
std::size_t incomplete_utf8_tail(std::string_view bytes) {
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        std::size_t at = bytes.size() - back;
        if ((static_cast<std::uint8_t>(bytes[at]) & 0xC0) == 0x80) continue;
        // The nearest byte that is no continuation byte starts the last character.
        auto fault = find_utf8_fault(bytes.substr(at));
        return fault && fault->valid_up_to == 0 && !fault->length ? back : 0;
    }
    return 0;
}

// Precondition: i < text.size(), because the first byte is read unchecked. Here the start byte
// only fixes the length. Overlongs, surrogates and values past U+10FFFF are caught afterwards from
// the decoded value.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    std::size_t len = b < 0x80 ? 1 : b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return 0;
    if (len == 1) {
        cp = b;
        return 1;
    }
    // 0x7F >> len keeps the start byte's payload bits: 0x1F for two bytes, 0x0F for three and 0x07
    // for four.
    cp = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // smallest[len] is the lowest code point that needs len bytes. E0 80 80 decodes to 0, which is
    // below 0x800, so it is refused as overlong.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0;
    return len;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Both scans stop at the first character that is not well-formed white space, so ill-formed bytes
// at either end are kept.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    char32_t cp = 0;
    while (begin < text.size()) {
        std::size_t len = decode_utf8(text, begin, cp);
        if (len == 0 || !is_white_space(cp)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // The last character starts at the nearest byte before `end` that is no continuation
        // byte; it counts only when it is well-formed and ends exactly at `end`.
        std::size_t start = end - 1;
        // Steps back at most three bytes and never below begin. The back scan therefore cannot
        // reach bytes the front scan already removed.
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        // If the sequence found is shorter than end - start (stray continuation bytes) or is
        // ill-formed, trimming stops.
        if (decode_utf8(text, start, cp) != end - start || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Picks 1 to 4 bytes by the size of the code point. U+00E9 is below 0x800, so it becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// Checks the same native bytes it returns, so a success holds exactly the path's bytes; only the
// error text uses the lossy form.
std::expected<std::string, std::string> exact_path_text(const std::filesystem::path& path) {
    if (!valid_utf8(path.native()))
        return std::unexpected("Path is not valid UTF-8: " + path_text(path));
    return path.native();
}

}  // namespace orvane_desktop::text
