#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

namespace viruzuvi {

// What the gateway takes from its config.json5.
struct Identity {
    std::string name;
    std::optional<std::string> theme;
};

struct Config {
    std::uint16_t port = 0;
    std::string token;
    bool chat_completions_enabled = true;
    std::string primary_model;  // "provider/model"
    std::map<std::string, std::string> env_vars;
    std::optional<Identity> identity;
};

// Parses the file's text: JSON with comments allowed.
std::expected<Config, std::string> parse_config(const std::string& text);

std::expected<Config, std::string> load_config(const std::string& path);

}  // namespace viruzuvi
