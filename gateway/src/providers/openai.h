#pragma once

#include <expected>
#include <memory>
#include <string>

#include "chat_request.h"
#include "providers/stream_translator.h"

namespace viruzuvi {

// The body sent to a chat-completions provider: the client's request with the model and
// the messages worked out by the gateway.
std::string openai_request_body(const ChatCall& call);

// Passes a chat-completions stream through line by line.
std::unique_ptr<StreamTranslator> make_openai_passthrough(std::string provider);

// A whole chat-completions answer, passed on as it came, or the text of why it is not: nested
// deeper than MAX_JSON_DEPTH, which no client could read back.
std::expected<std::string, std::string> openai_whole_answer(const std::string& provider,
                                                            std::string body);

}  // namespace viruzuvi
