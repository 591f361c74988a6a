#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "bounded_json.h"
#include "config.h"
#include "http/error.h"

namespace viruzuvi {

// The model name that stands for the configured primary model.
inline constexpr const char* MAIN_MODEL = "viruzuvi:main";

// One client request, checked, with its provider and model worked out.
struct ChatCall {
    nlohmann::json request;   // the client's body as sent (other members are passed on)
    nlohmann::json messages;  // the client's messages behind the identity's system message
    std::string provider;
    std::string model;
    bool stream = false;
    bool include_usage = false;  // stream_options.include_usage
};

std::expected<ChatCall, HttpError> read_chat_request(const std::string& body, const Config& config);

// The system message the identity becomes, e.g. "You are Aria, a helpful AI assistant."
std::string identity_prompt(const Identity& identity);

}  // namespace viruzuvi
