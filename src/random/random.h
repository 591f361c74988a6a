// The operating system's cryptographic random source: the one place the program draws random
// bytes, with one failure rule. A source that fails answers its error text, and every caller
// passes that text on; nothing falls back to a weaker source or ends the process.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvane_desktop::random {

// Fills `out` from the source; "The system's random source failed" (with the library's cause
// after a colon when it gives one) when it cannot.
std::expected<void, std::string> fill(std::span<unsigned char> out);
// `count` bytes from the source.
std::expected<std::vector<unsigned char>, std::string> bytes(std::size_t count);
// A version 4 UUID in its hyphenated lower-case form (8-4-4-4-12).
std::expected<std::string, std::string> uuid_v4();

}  // namespace orvane_desktop::random
