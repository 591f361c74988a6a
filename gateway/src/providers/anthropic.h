#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "chat_request.h"
#include "http/error.h"
#include "providers/stream_translator.h"

namespace viruzuvi {

// The Messages API body for a chat request: system messages gathered into "system", text
// parts only, function tools and the tool choice, assistant tool calls as tool_use blocks and
// tool messages as tool_result blocks.
std::expected<std::string, HttpError> anthropic_request_body(const ChatCall& call);

// Translates a Messages API event stream into chat.completion.chunk events as it arrives,
// tool calls as delta.tool_calls; with include_usage, a last chunk carries the token usage.
std::unique_ptr<StreamTranslator> make_anthropic_translator(std::string model, std::int64_t created,
                                                            bool include_usage);

// Translates a whole Messages API answer into one chat.completion object, with tool calls and
// usage.
nlohmann::json anthropic_message_to_completion(const nlohmann::json& message,
                                               const std::string& model, std::int64_t created);

// A whole Messages API answer, as the text of its chat.completion, or the text of why it
// cannot be one (not a JSON object, or nested deeper than MAX_JSON_DEPTH).
std::expected<std::string, std::string> anthropic_whole_answer(std::string_view body,
                                                               const std::string& model,
                                                               std::int64_t created);

}  // namespace viruzuvi
