#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "config.h"
#include "http_error.h"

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

// Copying or writing out a JSON value takes a call per level of nesting; no request comes near
// this depth, and a hundred thousand levels would run a worker out of stack.
inline constexpr int MAX_JSON_DEPTH = 256;

// Why a JSON text from the client was not taken: nested too deep, or not JSON (the parser's
// message in detail).
struct JsonFault {
    bool too_deep;
    std::string detail;
};

// Parses a JSON text the client sent, refusing one nested deeper than MAX_JSON_DEPTH.
std::expected<nlohmann::json, JsonFault> parse_client_json(std::string_view text);

// The system message the identity becomes, e.g. "You are Aria, a helpful AI assistant."
std::string identity_prompt(const Identity& identity);

}  // namespace viruzuvi
