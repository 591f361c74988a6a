/*
 * Upper-cases UTF-8 text one code point at a time from generated tables. Each code point is looked
 * up first among expansions, which give up to three code points, then among runs, ranges where
 * every step-th code point shifts by a fixed offset; anything else is kept. Bytes that do not
 * decode are copied unchanged, one at a time.
 */
#include "text/case.h"

#include <algorithm>
#include <cstdint>

#include "text/utf8.h"

namespace orvane_desktop::text {

namespace {

struct UpperRun {
    char32_t first;
    char32_t last;
    std::uint8_t step;
    std::int32_t offset;
};

struct UpperExpansion {
    char32_t from;
    char32_t to[3];
};

#include "text/upper_case_table.inc"

void append_upper(std::string& out, char32_t cp) {
    // Both lookups are binary searches, so the tables must be sorted by `from` and by `last`.
    auto expansion =
        std::lower_bound(std::begin(UPPER_EXPANSIONS), std::end(UPPER_EXPANSIONS), cp,
                         [](const UpperExpansion& e, char32_t c) { return e.from < c; });
    if (expansion != std::end(UPPER_EXPANSIONS) && expansion->from == cp) {
        for (char32_t c : expansion->to) {
            // Zero entries pad shorter expansions.
            if (c) append_utf8(out, c);
        }
        return;
    }
    auto run = std::lower_bound(std::begin(UPPER_RUNS), std::end(UPPER_RUNS), cp,
                                [](const UpperRun& r, char32_t c) { return r.last < c; });
    // A run with first 10, last 20, step 2 and offset -1 maps 14 to 13 and keeps 15.
    if (run != std::end(UPPER_RUNS) && run->first <= cp && (cp - run->first) % run->step == 0) {
        // Added in 64 bits so that a negative offset cannot wrap.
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
        std::size_t len = decode_utf8(text, i, cp);
        // A length of 0 means no valid sequence starts here.
        if (len == 0) {
            out.push_back(text[i++]);
            continue;
        }
        append_upper(out, cp);
        i += len;
    }
    return out;
}

}  // namespace orvane_desktop::text
