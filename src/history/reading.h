// Reading conversation files, shared by loading and listing.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "history/history.h"

namespace orvane_desktop::history {

// The whole file, refused when it is not valid UTF-8.
std::expected<std::string, std::string> read_utf8(const std::filesystem::path& path);

// One conversation record; only white space may follow it, and no key may repeat.
std::expected<Conversation, std::string> parse_conversation(std::string_view text);

}  // namespace orvane_desktop::history
