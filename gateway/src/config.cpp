#include "config.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace viruzuvi {
namespace {

using nlohmann::json;

// Walks a chain of object members; null when any step is missing or not an object.
const json* member(const json& root, std::initializer_list<const char*> keys) {
    const json* at = &root;
    for (const char* key : keys) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(key);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

std::optional<std::string> text_member(const json& root, std::initializer_list<const char*> keys) {
    const json* value = member(root, keys);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace

std::expected<Config, std::string> parse_config(const std::string& text) {
    json root;
    try {
        root = json::parse(text, nullptr, true, /*ignore_comments=*/true);
    } catch (const json::parse_error& e) {
        // The parser's own message quotes the text it last read, which may be the token.
        return std::unexpected("Invalid configuration: not valid JSON near byte " +
                               std::to_string(e.byte));
    }
    if (!root.is_object()) return std::unexpected("Invalid configuration: not a JSON object");

    Config config;
    const json* port = member(root, {"gateway", "http", "port"});
    if (port == nullptr || !port->is_number_integer() || port->get<std::int64_t>() < 1 ||
        port->get<std::int64_t>() > 65535) {
        return std::unexpected("Invalid configuration: gateway.http.port must be a port number");
    }
    config.port = static_cast<std::uint16_t>(port->get<std::int64_t>());

    // Every request must carry the token: a missing mode or an empty token refuses to start
    // rather than serving the key-holding endpoint to anyone on the machine.
    if (text_member(root, {"gateway", "auth", "mode"}).value_or("") != "token") {
        return std::unexpected("Invalid configuration: gateway.auth.mode must be \"token\"");
    }
    config.token = text_member(root, {"gateway", "auth", "token"}).value_or("");
    if (config.token.empty()) {
        return std::unexpected("Invalid configuration: gateway.auth.token is empty");
    }

    if (const json* enabled =
            member(root, {"gateway", "http", "endpoints", "chatCompletions", "enabled"});
        enabled != nullptr && enabled->is_boolean()) {
        config.chat_completions_enabled = enabled->get<bool>();
    }
    config.primary_model = text_member(root, {"agent", "model", "primary"}).value_or("");

    if (const json* vars = member(root, {"env", "vars"}); vars != nullptr && vars->is_object()) {
        for (const auto& [name, value] : vars->items()) {
            if (value.is_string()) config.env_vars[name] = value.get<std::string>();
        }
    }
    if (auto name = text_member(root, {"identity", "name"}); name && !name->empty()) {
        config.identity = Identity{*name, text_member(root, {"identity", "theme"})};
    }
    return config;
}

std::expected<Config, std::string> load_config(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("Cannot read configuration file: " + path);
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::unexpected("Cannot read configuration file: " + path);
    return parse_config(text.str());
}

}  // namespace viruzuvi
