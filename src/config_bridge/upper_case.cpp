// Full Unicode upper-casing, for the name of the provider's key variable.
#include <algorithm>
#include <cstdint>

#include "config_bridge/config_bridge.h"

namespace orvane_desktop::config_bridge {

namespace {

// Maps every step-th code point from first up to last by adding offset; step must be nonzero,
// since it is used as a divisor.
struct UpperRun {
    char32_t first;
    char32_t last;
    std::uint8_t step;
    std::int32_t offset;
};

// One code point that upper-cases to up to three; unused places hold zero and are skipped.
struct UpperExpansion {
    char32_t from;
    char32_t to[3];
};

#include "config_bridge/upper_case_table.inc"

// Writes a code point as one to four UTF-8 bytes by range: 0xE9 becomes 0xC3 0xA9.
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

// Decodes one well-formed UTF-8 sequence at `i`; answers its length, 0 when malformed.
std::size_t decode(std::string_view text, std::size_t i, char32_t& cp) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    // Lead bytes 0x80 to 0xC1 are continuations or start only overlong pairs, and 0xF5 and above
    // start nothing valid; both give 0.
    std::size_t len = b < 0x80 ? 1 : b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return 0;
    if (len == 1) {
        cp = b;
        return 1;
    }
    // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    cp = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, values past 0x10FFFF, and surrogates.
    if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0;
    return len;
}

// Both lookups are binary searches, so the tables must be sorted: expansions by from, runs by
// last. An expansion wins over a run; a code point in neither is kept.
void append_upper(std::string& out, char32_t cp) {
    auto expansion =
        std::lower_bound(std::begin(UPPER_EXPANSIONS), std::end(UPPER_EXPANSIONS), cp,
                         [](const UpperExpansion& e, char32_t c) { return e.from < c; });
    if (expansion != std::end(UPPER_EXPANSIONS) && expansion->from == cp) {
        for (char32_t c : expansion->to) {
            if (c) append_utf8(out, c);
        }
        return;
    }
    auto run = std::lower_bound(std::begin(UPPER_RUNS), std::end(UPPER_RUNS), cp,
                                [](const UpperRun& r, char32_t c) { return r.last < c; });
    // The run found is the first whose last is not below cp; it applies only from first on and on
    // its step: with first 10 and step 2, 14 matches and 15 does not.
    if (run != std::end(UPPER_RUNS) && run->first <= cp && (cp - run->first) % run->step == 0) {
        // Done in 64 bits so a negative offset cannot wrap the unsigned code point.
        append_utf8(out, static_cast<char32_t>(static_cast<std::int64_t>(cp) + run->offset));
        return;
    }
    append_utf8(out, cp);
}

}  // namespace

std::string to_upper_full(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t len = decode(text, i, cp);
        // A malformed byte is copied unchanged and decoding resumes at the next byte.
        if (len == 0) {
            out.push_back(text[i++]);
            continue;
        }
        append_upper(out, cp);
        i += len;
    }
    return out;
}

}  // namespace orvane_desktop::config_bridge
