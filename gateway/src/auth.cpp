#include "auth.h"

#include <cstddef>

#include "http/request.h"

namespace viruzuvi {

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    // Runs over the longer text whatever the inputs, so that neither a matching prefix nor a
    // length difference ends the loop early.
    std::size_t longest = a.size() > b.size() ? a.size() : b.size();
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < longest; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

bool bearer_token_matches(std::string_view header_value, std::string_view token) {
    // The scheme's name is compared without case; one space parts it from the credentials.
    constexpr std::string_view SCHEME = "bearer";
    if (header_value.size() <= SCHEME.size() || header_value[SCHEME.size()] != ' ') return false;
    if (!equals_ignoring_case(header_value.substr(0, SCHEME.size()), SCHEME)) return false;
    return equal_in_constant_time(header_value.substr(SCHEME.size() + 1), token);
}

}  // namespace viruzuvi
