// Direct chat with the gateway's chat-completions endpoint: one user message out, the
// streamed answer back to the page as "chat-stream" events while it arrives.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "shell/app.h"
#include "state/app_state.h"

namespace orvane_desktop {

namespace proxy {
struct ChatMessage {
    std::string role;
    std::string content;
};
}  // namespace proxy

struct ChatRequest {
    std::string model;
    std::vector<proxy::ChatMessage> messages;
    bool stream = false;
};

// Payload of a "chat-stream" event: "delta" with one parsed data line, "done" for
// "[DONE]", "complete" when the answer has ended.
struct StreamEvent {
    std::string event;
    json::Value data;
};

template <>
struct json::Record<proxy::ChatMessage> {
    static constexpr std::string_view name = "ChatMessage";
    static constexpr auto fields = std::tuple{field("role", &proxy::ChatMessage::role),
                                              field("content", &proxy::ChatMessage::content)};
};

template <>
struct json::Record<ChatRequest> {
    static constexpr std::string_view name = "ChatRequest";
    static constexpr auto fields =
        std::tuple{field("model", &ChatRequest::model), field("messages", &ChatRequest::messages),
                   field("stream", &ChatRequest::stream)};
};

template <>
struct json::Record<StreamEvent> {
    static constexpr std::string_view name = "StreamEvent";
    static constexpr auto fields =
        std::tuple{field("event", &StreamEvent::event), field("data", &StreamEvent::data)};
};

namespace proxy {

inline constexpr const char* DEFAULT_CHAT_MODEL = "viruzuvi:main";
inline constexpr const char* CHAT_STREAM_EVENT = "chat-stream";

// Longest stretch of answer text without a line feed that a call holds before giving up.
inline constexpr std::size_t MAX_LINE_BYTES = 16 * 1024 * 1024;
// A gateway that sends nothing for this long has stopped answering.
inline constexpr std::chrono::seconds STREAM_IDLE_TIMEOUT{120};

// Sends the message to the running gateway (its port and token from `gateway_config`) and
// answers once the streamed answer has ended.
std::expected<void, std::string> send_chat_message(AppState& state, shell::App& app,
                                                   const std::string& message,
                                                   std::optional<std::string> model);

// Posts the request to "{base_url}/v1/chat/completions" and emits one event per data line.
std::expected<void, std::string> send_message_stream(const std::string& base_url,
                                                     const std::string& token,
                                                     const ChatRequest& request, shell::App& app);

}  // namespace proxy
}  // namespace orvane_desktop
