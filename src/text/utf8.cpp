#include "text/utf8.h"

#include <cstdint>

namespace orvane_desktop::text {

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
    while (i < n) {
        std::uint8_t first = byte(i);
        if (first < 0x80) {
            ++i;
            continue;
        }
        std::size_t width = first >= 0xC2 && first <= 0xDF   ? 2
                            : first >= 0xE0 && first <= 0xEF ? 3
                            : first >= 0xF0 && first <= 0xF4 ? 4
                                                             : 0;
        if (width == 0) return Utf8Fault{i, 1};
        if (i + 1 >= n) return Utf8Fault{i, std::nullopt};
        // The second byte's range depends on the first: it rules out overlongs, surrogates
        // and code points past U+10FFFF.
        std::uint8_t second = byte(i + 1);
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

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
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

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace orvane_desktop::text
