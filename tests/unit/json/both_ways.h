// Reading a text goes straight from the text into the record where it can; it must read, and
// refuse, exactly what parsing into a node tree and reading that tree do.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "json/json.h"

namespace orvane_desktop::json::testing {

template <class T>
void expect_both_ways_alike(std::string_view text) {
    for (bool refuse : {true, false}) {
        auto direct = read_text<T>(text, {.refuse_duplicate_keys = refuse});
        auto node = parse(text, {.refuse_duplicate_keys = refuse});
        auto tree =
            node ? read<T>(*node) : std::expected<T, std::string>(std::unexpected(node.error()));
        ASSERT_EQ(direct.has_value(), tree.has_value()) << text;
        if (tree)
            EXPECT_EQ(to_compact(*direct).value(), to_compact(*tree).value()) << text;
        else
            EXPECT_EQ(direct.error(), tree.error()) << text;
    }
}

}  // namespace orvane_desktop::json::testing
