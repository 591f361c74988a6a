// Base64 with the standard alphabet and padding.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane_desktop::base64 {

std::string encode(std::string_view bytes);
// Reading is strict: the padding must be what the length requires and the unused low bits of
// the last symbol must be zero.
std::expected<std::string, std::string> decode(std::string_view text);

}  // namespace orvane_desktop::base64
