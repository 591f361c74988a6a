/*
 * Checks an API key by sending the provider one minimal chat request and judging only the status
 * of the answer. validate_api_key picks the provider by its exact name. The per-provider functions
 * supply the endpoint URL and the headers that carry the key. check builds the request with
 * test_body and KEY_CHECK_TIMEOUT and turns the status into a result.
 */
#include "settings/api_key_check.h"

#include <utility>
#include <vector>

#include "http/http.h"
#include "json/json.h"

namespace orvane_desktop::settings {

namespace {

// The smallest chat request a provider accepts: one token for the message "test".
std::string test_body(const std::string& model) {
    json::Value body = {{"max_tokens", 1},
                        {"messages", json::Value::array({{{"content", "test"}, {"role", "user"}}})},
                        {"model", model}};
    return body.dump();
}

// The value is only ever true: every failure comes back as error text. A transport failure gives
// "Network error: ...", and any 2xx gives true.
std::expected<bool, std::string> check(std::string url,
                                       std::vector<std::pair<std::string, std::string>> headers,
                                       const std::string& model) {
    http::Request request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = test_body(model);
    request.timeout = KEY_CHECK_TIMEOUT;
    // The status is all that counts; the body is never read.
    http::Handlers handlers;
    handlers.on_head = [](const http::Response&) { return http::Next::Stop; };
    auto answer = http::send(request, handlers);
    if (!answer) return std::unexpected("Network error: " + answer.error().message);
    // For example, 200 or 204 accepts the key. A 400 (such as a model the provider does not know)
    // is neither 2xx nor 401, so it is reported as an API error, not as a bad key.
    if (answer->status >= 200 && answer->status <= 299) return true;
    if (answer->status == 401) return std::unexpected(std::string("Invalid API key"));
    return std::unexpected("API error: " + http::status_text(answer->status));
}

}  // namespace

std::expected<bool, std::string> validate_openai_key(const std::string& api_key,
                                                     const std::string& model,
                                                     const ProviderHosts& hosts) {
    // The path is appended to the host as it stands, so a host given with a trailing "/" yields
    // "//v1/...". The key travels as a Bearer token.
    return check(hosts.openai + "/v1/chat/completions",
                 {{"Authorization", "Bearer " + api_key}, {"content-type", "application/json"}},
                 model);
}

std::expected<bool, std::string> validate_anthropic_key(const std::string& api_key,
                                                        const std::string& model,
                                                        const ProviderHosts& hosts) {
    // Here the key travels bare in x-api-key, not as a Bearer token.
    return check(hosts.anthropic + "/v1/messages",
                 {{"x-api-key", api_key},
                  {"anthropic-version", "2023-06-01"},
                  {"content-type", "application/json"}},
                 model);
}

std::expected<bool, std::string> validate_api_key(const std::string& provider,
                                                  const std::string& api_key,
                                                  const std::string& model,
                                                  const ProviderHosts& hosts) {
    if (provider == "openai") return validate_openai_key(api_key, model, hosts);
    if (provider == "anthropic") return validate_anthropic_key(api_key, model, hosts);
    // No request is made, and the key and model are ignored. Names match case-sensitively, so
    // "OpenAI" falls through to "Unknown provider: OpenAI".
    if (provider == "ollama") return true;
    return std::unexpected("Unknown provider: " + provider);
}

}  // namespace orvane_desktop::settings
