/*
 * Turns a provider name into the endpoint a chat request goes to: its URL, request headers and API
 * key. Each row of the fixed PROVIDERS table gives one provider's API style, the environment
 * variable that can move its base URL, its default base and path, where its key is read and
 * whether it needs one. resolve_provider picks the row, builds the URL and key from it, and
 * refuses unknown names, missing required keys and keys holding control characters. redact blanks
 * a key out of any text before it is shown.
 */
#include "providers/providers.h"

#include <cstdlib>

namespace viruzuvi {
namespace {

struct ProviderRow {
    const char* name;
    ApiStyle style;
    const char* base_url_variable;
    const char* default_base_url;
    const char* path;
    const char* key_variable;
    bool needs_key;
    // Turns the configured (or default) base address into the one requests go to.
    std::string (*base_url)(const std::string& configured);
};

std::string as_given(const std::string& configured) { return configured; }

constexpr ProviderRow PROVIDERS[] = {
    {"anthropic", ApiStyle::anthropic_messages, "ANTHROPIC_BASE_URL", "https://api.anthropic.com",
     "/v1/messages", "ANTHROPIC_API_KEY", true, as_given},
    {"openai", ApiStyle::openai_chat, "OPENAI_BASE_URL", "https://api.openai.com/v1",
     "/chat/completions", "OPENAI_API_KEY", true, as_given},
    {"openrouter", ApiStyle::openai_chat, "OPENROUTER_BASE_URL", "https://openrouter.ai/api/v1",
     "/chat/completions", "OPENROUTER_API_KEY", true, as_given},
    {"ollama", ApiStyle::openai_chat, "OLLAMA_HOST", "http://127.0.0.1:11434",
     "/v1/chat/completions", "OLLAMA_API_KEY", false, ollama_base_url},
};

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

bool holds_control_character(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

}  // namespace

std::string ollama_base_url(const std::string& host) {
    std::string url = host.find("://") == std::string::npos ? "http://" + host : host;
    url = without_trailing_slashes(url);
    std::size_t authority = url.find("://") + 3;
    std::size_t path = url.find('/', authority);
    std::string hostport =
        url.substr(authority, path == std::string::npos ? std::string::npos : path - authority);
    std::size_t bracket = hostport.rfind(']');
    std::size_t colon = hostport.rfind(':');
    // A colon counts as a port only after the last closing bracket, so the colons inside a
    // bracketed IPv6 address are not taken for one.
    bool has_port = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
    if (!has_port) url.insert(path == std::string::npos ? url.size() : path, ":11434");
    return url;
}

std::expected<ProviderEndpoint, HttpError> resolve_provider(const std::string& name,
                                                            const Config& config) {
    const ProviderRow* row = nullptr;
    for (const ProviderRow& candidate : PROVIDERS) {
        // Names are compared exactly, case included; there is no break, so with a duplicate name
        // the last row would win.
        if (name == candidate.name) row = &candidate;
    }
    if (row == nullptr) {
        std::string supported;
        for (const ProviderRow& candidate : PROVIDERS) {
            supported += (supported.empty() ? "" : ", ") + std::string(candidate.name);
        }
        return std::unexpected(HttpError{
            500, "Provider \"" + name + "\" is not supported (supported: " + supported + ")"});
    }

    ProviderEndpoint endpoint{row->name, row->style, "", {}, ""};
    std::string base = environment(row->base_url_variable);
    // An empty variable counts as unset, and trailing slashes are cut after base_url runs, so a
    // base ending in '/' does not put "//" before the path.
    endpoint.url =
        without_trailing_slashes(row->base_url(base.empty() ? row->default_base_url : base)) +
        row->path;

    auto configured = config.env_vars.find(row->key_variable);
    // A key in env_vars wins even when it is empty, so a provider that needs a key is then refused
    // rather than falling back to the environment.
    endpoint.api_key =
        configured != config.env_vars.end() ? configured->second : environment(row->key_variable);
    if (endpoint.api_key.empty() && row->needs_key) {
        return std::unexpected(HttpError{
            500, "No API key for provider " + name + ": " + row->key_variable + " is not set"});
    }
    // A line break in the key would let it write headers of its own.
    if (holds_control_character(endpoint.api_key)) {
        return std::unexpected(
            HttpError{500, "The API key for provider " + name + " holds a control character"});
    }

    endpoint.headers.push_back("Content-Type: application/json");
    // Anthropic always needs a key, so x-api-key is never empty; the bearer header is added only
    // when a key exists, which ollama may lack.
    if (row->style == ApiStyle::anthropic_messages) {
        endpoint.headers.push_back("x-api-key: " + endpoint.api_key);
        endpoint.headers.push_back("anthropic-version: 2023-06-01");
    } else if (!endpoint.api_key.empty()) {
        endpoint.headers.push_back("Authorization: Bearer " + endpoint.api_key);
    }
    return endpoint;
}

std::string redact(std::string text, const std::string& secret) {
    // An empty secret returns the text as it is, since find of an empty string would match at
    // every position.
    if (secret.empty()) return text;
    for (std::size_t at; (at = text.find(secret)) != std::string::npos;) {
        text.replace(at, secret.size(), "***");
    }
    return text;
}

}  // namespace viruzuvi
