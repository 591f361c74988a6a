// Reading conversation files, shared by loading and listing.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "history/history.h"

namespace orvane_desktop::history {

// One conversation record; only white space may follow it, and no key may repeat.
std::expected<Conversation, std::string> parse_conversation(std::string_view text);

}  // namespace orvane_desktop::history
