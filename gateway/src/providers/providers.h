#pragma once

#include <expected>
#include <string>
#include <vector>

#include "config.h"
#include "http/error.h"

namespace viruzuvi {

enum class ApiStyle {
    anthropic_messages,  // POST /v1/messages, its own event stream
    openai_chat,         // POST .../chat/completions, chat.completion.chunk events
};

// Where and how one chat request reaches its provider.
struct ProviderEndpoint {
    std::string name;
    ApiStyle style;
    std::string url;
    std::vector<std::string> headers;  // complete "Name: value" lines, the key header among them
    std::string api_key;               // kept to blank it out of anything shown
};

// Looks the provider up by name; its base URL may be moved by the provider's usual
// environment variable, its key comes from the configuration's env.vars, else the environment.
std::expected<ProviderEndpoint, HttpError> resolve_provider(const std::string& name,
                                                            const Config& config);

// Base URL of the Ollama server from an OLLAMA_HOST value ("host", "host:port" or a URL).
std::string ollama_base_url(const std::string& host);

// The text with every occurrence of the secret replaced by "***".
std::string redact(std::string text, const std::string& secret);

}  // namespace viruzuvi
