#include "chat_request.h"

#include <cctype>
#include <string_view>

namespace viruzuvi {
namespace {

using nlohmann::json;

HttpError bad_request(std::string message) { return HttpError{400, std::move(message)}; }

std::optional<HttpError> check_messages(const json& messages) {
    if (!messages.is_array() || messages.empty()) {
        return bad_request("\"messages\" must be a non-empty array");
    }
    for (const json& message : messages) {
        if (!message.is_object()) return bad_request("Every message must be an object");
        auto role = message.find("role");
        if (role == message.end() || !role->is_string()) {
            return bad_request("Every message must have a text \"role\"");
        }
        auto content = message.find("content");
        if (content != message.end() && !content->is_string() && !content->is_array() &&
            !content->is_null()) {
            return bad_request("A message's \"content\" must be a text or an array of parts");
        }
    }
    return std::nullopt;
}

// "provider/model", split at the first slash (the model part may hold slashes itself).
std::expected<std::pair<std::string, std::string>, HttpError> split_primary(
    const std::string& primary) {
    auto slash = primary.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == primary.size()) {
        return std::unexpected(
            HttpError{500, "The gateway has no usable primary model (agent.model.primary is \"" +
                               primary + "\"; expected \"provider/model\")"});
    }
    return std::pair{primary.substr(0, slash), primary.substr(slash + 1)};
}

}  // namespace

std::string identity_prompt(const Identity& identity) {
    std::string prompt = "You are " + identity.name;
    if (identity.theme && !identity.theme->empty()) {
        char first =
            static_cast<char>(std::tolower(static_cast<unsigned char>(identity.theme->front())));
        bool vowel = std::string_view("aeiou").find(first) != std::string_view::npos;
        prompt += (vowel ? ", an " : ", a ") + *identity.theme;
    }
    return prompt + ".";
}

std::expected<ChatCall, HttpError> read_chat_request(const std::string& body,
                                                     const Config& config) {
    ChatCall call;
    auto parsed = parse_bounded_json(body);
    if (!parsed) {
        return std::unexpected(bad_request(parsed.error().too_deep
                                               ? "Request body is nested deeper than " +
                                                     std::to_string(MAX_JSON_DEPTH) + " levels"
                                               : "Request body is not valid JSON (at byte " +
                                                     std::to_string(parsed.error().byte) + ")"));
    }
    call.request = std::move(*parsed);
    if (!call.request.is_object())
        return std::unexpected(bad_request("Request body must be a JSON object"));

    auto messages = call.request.find("messages");
    if (messages == call.request.end())
        return std::unexpected(bad_request("\"messages\" is missing"));
    if (auto refused = check_messages(*messages)) return std::unexpected(*refused);

    std::string requested_model;
    if (auto model = call.request.find("model"); model != call.request.end() && !model->is_null()) {
        if (!model->is_string()) return std::unexpected(bad_request("\"model\" must be a text"));
        requested_model = model->get<std::string>();
    }
    if (auto stream = call.request.find("stream");
        stream != call.request.end() && !stream->is_null()) {
        if (!stream->is_boolean())
            return std::unexpected(bad_request("\"stream\" must be true or false"));
        call.stream = stream->get<bool>();
    }

    if (auto options = call.request.find("stream_options");
        options != call.request.end() && options->is_object()) {
        call.include_usage = options->value("include_usage", json()) == true;
    }

    auto primary = split_primary(config.primary_model);
    if (!primary) return std::unexpected(primary.error());
    call.provider = primary->first;
    if (requested_model.empty() || requested_model == MAIN_MODEL) {
        call.model = primary->second;
    } else if (requested_model.starts_with(call.provider + "/")) {
        call.model = requested_model.substr(call.provider.size() + 1);
    } else {
        call.model = requested_model;
    }

    call.messages = json::array();
    if (config.identity) {
        call.messages.push_back(
            {{"role", "system"}, {"content", identity_prompt(*config.identity)}});
    }
    for (const json& message : *messages) call.messages.push_back(message);
    return call;
}

}  // namespace viruzuvi
