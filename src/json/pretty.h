// A file in the form the store writes reads as any other text: by the rules of `read_text`,
// keys given twice refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "json/json.h"

namespace orvane_desktop::json {

template <class T>
std::optional<T> read_pretty(std::string_view text, std::size_t /*indent*/ = 0) {
    return read_straight<T>(text, {.refuse_duplicate_keys = true});
}

}  // namespace orvane_desktop::json
