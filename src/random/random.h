// The operating system's cryptographic random source.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvane_desktop::random {

std::vector<unsigned char> bytes(std::size_t count);
// A version 4 UUID in its hyphenated lower-case form (8-4-4-4-12).
std::string uuid_v4();

}  // namespace orvane_desktop::random
