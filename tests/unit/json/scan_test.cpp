#include "json/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/utf8.h"

using namespace orvane_desktop;

namespace {

// Where a text's run of bytes that stand for themselves ends, one character at a time.
std::size_t run_one_by_one(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\') break;
        if (c < 0x80) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t len = text::decode_utf8(text, i, cp);
        if (len == 0) break;
        i += len;
    }
    return i;
}

}  // namespace

TEST(JsonScan, ends_a_text_run_where_reading_it_one_character_at_a_time_would) {
    // Each piece at every offset of a run of prose, so that it stands at each place of the
    // scan's blocks, across their edges and at the end.
    const std::vector<std::string> pieces = {
        "\xC3\x84",  // a whole two-byte character
        "\xC3\x84\xC3\xA9\xD0\x96\xDF\xBF\xC2\x80",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80",
        "\xC3",  // a lead byte without its continuation
        "\xC3"
        "a",     // a lead byte followed by ASCII
        "\x84",  // a continuation byte alone
        "\xC3\x84\x84",
        "\xC0\x80",  // overlong
        "\xC1\xBF",
        "\xE0\x80\x80",
        "\xED\xA0\x80",  // a surrogate
        "\xF5\x80\x80\x80",
        "\xFF",
        "\"",
        "\\",
        "\x1F",
        "\x7F",
    };
    const std::string prose = "Plan the trip to Lisbon and \xC3\x84vila, review the budget.";
    for (const auto& piece : pieces)
        for (std::size_t at = 0; at <= 40; ++at) {
            std::string text = prose.substr(0, at) + piece + prose.substr(at);
            for (const std::string& whole : {text, text.substr(0, at + piece.size())}) {
                const char* start = whole.data();
                std::size_t scanned = static_cast<std::size_t>(
                    json::scan::text_run(start, start + whole.size()) - start);
                EXPECT_EQ(scanned, run_one_by_one(whole)) << at << ": " << whole;
            }
        }
}
