#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "chat_request.h"
#include "http_error.h"
#include "stream_translator.h"

namespace viruzuvi {

// The Messages API body for a chat request: system messages gathered into "system", text
// parts only.
std::expected<std::string, HttpError> anthropic_request_body(const ChatCall& call);

// Translates a Messages API event stream into chat.completion.chunk events as it arrives.
std::unique_ptr<StreamTranslator> make_anthropic_translator(std::string model,
                                                            std::int64_t created);

// Translates a whole Messages API answer into one chat.completion object.
nlohmann::json anthropic_message_to_completion(const nlohmann::json& message,
                                               const std::string& model, std::int64_t created);

}  // namespace viruzuvi
