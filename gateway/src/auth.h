#pragma once

#include <string_view>

namespace viruzuvi {

// Compares two texts in time that depends only on their lengths, never on where they differ.
bool equal_in_constant_time(std::string_view a, std::string_view b);

// True when the Authorization header value is the Bearer scheme (its name in any case), one
// space, and exactly the token.
bool bearer_token_matches(std::string_view header_value, std::string_view token);

}  // namespace viruzuvi
