// Reading conversation files, shared by loading and listing.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "history/history.h"

namespace orvane_desktop::history {

// An id that names one file of the conversations folder: not empty, ".", ".." nor holding a
// slash or a NUL character.
bool is_plain_id(std::string_view id);

// One conversation record; only white space may follow it, and no key may repeat.
std::expected<Conversation, std::string> parse_conversation(std::string_view text);

}  // namespace orvane_desktop::history
