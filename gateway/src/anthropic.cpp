#include "anthropic.h"

#include "sse.h"

namespace viruzuvi {
namespace {

using nlohmann::json;

constexpr int DEFAULT_MAX_TOKENS = 4096;
// The answer's id when the provider gives none.
constexpr const char* FALLBACK_ID = "chatcmpl-viruzuvi";

// A text member of an object, or "" when it is missing or no text.
std::string text_at(const json& object, const char* key) {
    if (!object.is_object()) return "";
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The text of an OpenAI message content: a text, null, or an array of parts of which only
// text parts are understood.
std::expected<std::string, HttpError> content_text(const json& message) {
    auto content = message.find("content");
    if (content == message.end() || content->is_null()) return std::string();
    if (content->is_string()) return content->get<std::string>();
    std::string text;
    for (const json& part : *content) {
        if (part.is_string()) {
            text += part.get<std::string>();
        } else if (text_at(part, "type") == "text") {
            text += text_at(part, "text");
        } else {
            return std::unexpected(
                HttpError{400, "Provider anthropic takes text message parts only"});
        }
    }
    return text;
}

std::string finish_reason(const json& stop_reason) {
    std::string reason = stop_reason.is_string() ? stop_reason.get<std::string>() : "";
    if (reason == "max_tokens") return "length";
    if (reason == "tool_use") return "tool_calls";
    if (reason == "refusal") return "content_filter";
    return "stop";
}

std::string error_text(const json& event) {
    const json error = event.value("error", json::object());
    std::string message = text_at(error, "message");
    std::string type = text_at(error, "type");
    if (message.empty()) message = "unknown error";
    return "Provider anthropic reported an error: " + message +
           (type.empty() ? "" : " (" + type + ")");
}

class AnthropicTranslator final : public LineStreamTranslator {
  public:
    AnthropicTranslator(std::string model, std::int64_t created)
        : LineStreamTranslator("anthropic"),
          id_(FALLBACK_ID),
          model_(std::move(model)),
          created_(created) {}

  private:
    void take_line(std::string_view line, std::string& out) override {
        auto data = sse_data(line);
        if (!data) return;  // "event:" names, blank lines and comments carry nothing new
        json event = json::parse(*data, nullptr, /*allow_exceptions=*/false);
        if (!event.is_object()) {
            fail("Provider anthropic sent an event that is not a JSON object", out);
            return;
        }
        std::string type = text_at(event, "type");
        if (type == "message_start") {
            const json message = event.value("message", json::object());
            if (std::string id = text_at(message, "id"); !id.empty()) id_ = id;
            if (std::string model = text_at(message, "model"); !model.empty()) model_ = model;
            out += chunk({{"role", "assistant"}, {"content", ""}}, nullptr);
        } else if (type == "content_block_delta") {
            const json delta = event.value("delta", json::object());
            if (text_at(delta, "type") == "text_delta") {
                out += chunk({{"content", text_at(delta, "text")}}, nullptr);
            }
        } else if (type == "message_delta") {
            const json delta = event.value("delta", json::object());
            if (delta.is_object() && delta.contains("stop_reason") &&
                !delta["stop_reason"].is_null()) {
                out += chunk(json::object(), finish_reason(delta["stop_reason"]));
            }
        } else if (type == "message_stop") {
            end(out);
        } else if (type == "error") {
            fail(error_text(event), out);
        }
        // "ping", block starts and stops, and event types added later carry no text.
    }

    std::string chunk(json delta, json reason) const {
        json choice = {
            {"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(reason)}};
        json value = {{"id", id_},
                      {"object", "chat.completion.chunk"},
                      {"created", created_},
                      {"model", model_},
                      {"choices", json::array({std::move(choice)})}};
        return sse_event(dump(value));
    }

    std::string id_;
    std::string model_;
    std::int64_t created_;
};

}  // namespace

std::expected<std::string, HttpError> anthropic_request_body(const ChatCall& call) {
    std::string system;
    json messages = json::array();
    for (const json& message : call.messages) {
        std::string role = message["role"].get<std::string>();
        auto text = content_text(message);
        if (!text) return std::unexpected(text.error());
        if (role == "system" || role == "developer") {
            if (!system.empty()) system += "\n\n";
            system += *text;
        } else if (role == "user" || role == "assistant") {
            messages.push_back({{"role", role}, {"content", *text}});
        } else {
            return std::unexpected(HttpError{
                400, "Provider anthropic takes no messages with the role \"" + role + "\""});
        }
    }

    const json& request = call.request;
    json body = {{"model", call.model}, {"messages", std::move(messages)}, {"stream", call.stream}};
    body["max_tokens"] = DEFAULT_MAX_TOKENS;
    for (const char* key : {"max_tokens", "max_completion_tokens"}) {
        if (request.contains(key) && request[key].is_number_integer())
            body["max_tokens"] = request[key];
    }
    if (!system.empty()) body["system"] = system;
    for (const char* key : {"temperature", "top_p"}) {
        if (request.contains(key) && request[key].is_number()) body[key] = request[key];
    }
    if (request.contains("stop")) {
        if (request["stop"].is_string()) body["stop_sequences"] = json::array({request["stop"]});
        if (request["stop"].is_array()) body["stop_sequences"] = request["stop"];
    }
    return dump(body);
}

std::unique_ptr<StreamTranslator> make_anthropic_translator(std::string model,
                                                            std::int64_t created) {
    return std::make_unique<AnthropicTranslator>(std::move(model), created);
}

json anthropic_message_to_completion(const json& message, const std::string& model,
                                     std::int64_t created) {
    std::string text;
    if (message.contains("content") && message["content"].is_array()) {
        for (const json& block : message["content"]) {
            if (text_at(block, "type") == "text") text += text_at(block, "text");
        }
    }
    std::string id = text_at(message, "id");
    std::string answered_model = text_at(message, "model");
    json completion = {
        {"id", id.empty() ? std::string(FALLBACK_ID) : id},
        {"object", "chat.completion"},
        {"created", created},
        {"model", answered_model.empty() ? model : answered_model},
        {"choices",
         json::array({{{"index", 0},
                       {"message", {{"role", "assistant"}, {"content", text}}},
                       {"finish_reason", finish_reason(message.value("stop_reason", json()))}}})}};
    const json usage = message.value("usage", json::object());
    if (usage.is_object() && usage.contains("input_tokens") && usage.contains("output_tokens") &&
        usage["input_tokens"].is_number_integer() && usage["output_tokens"].is_number_integer()) {
        auto prompt = usage["input_tokens"].get<std::int64_t>();
        auto completion_tokens = usage["output_tokens"].get<std::int64_t>();
        completion["usage"] = {{"prompt_tokens", prompt},
                               {"completion_tokens", completion_tokens},
                               {"total_tokens", prompt + completion_tokens}};
    }
    return completion;
}

}  // namespace viruzuvi
