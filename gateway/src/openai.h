#pragma once

#include <memory>
#include <string>

#include "chat_request.h"
#include "stream_translator.h"

namespace viruzuvi {

// The body sent to a chat-completions provider: the client's request with the model and
// the messages worked out by the gateway.
std::string openai_request_body(const ChatCall& call);

// Passes a chat-completions stream through line by line.
std::unique_ptr<StreamTranslator> make_openai_passthrough(std::string provider);

}  // namespace viruzuvi
