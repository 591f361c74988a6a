// Reading conversation files, shared by loading and listing.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "history/history.h"

namespace orvane_desktop::history {

// An id that names one file of the conversations folder: not empty, ".", ".." nor holding a
// slash or a NUL character.
bool is_plain_id(std::string_view id);

// One conversation record; only white space may follow it, and no key may repeat.
std::expected<Conversation, std::string> parse_conversation(std::string_view text);

// A conversation file's summary read straight from its text, every field checked but no
// message kept; none where that reading gives up (a fault, or a record written as an array of
// its values), and only reading the whole file can then tell whether it is listed.
std::optional<ConversationSummary> summary_straight(std::string_view text);

}  // namespace orvane_desktop::history
