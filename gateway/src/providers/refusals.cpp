/*
 * Turns a provider's non-2xx answer, or a failure to get any answer, into the OpenAI-style error
 * object the client receives. reason_of reads the provider's body for a message, a type and a
 * string code. provider_refusal then picks the status and code from the provider's status, and
 * error_object builds the body with the API key redacted from it.
 */
#include "providers/refusals.h"

#include <nlohmann/json.hpp>

#include "bounded_json.h"

namespace viruzuvi {
namespace {

using nlohmann::json;

constexpr const char* UPSTREAM_ERROR = "upstream_error";

std::string text_at(const json& object, const char* key) {
    auto it = object.find(key);
    // A missing key or a non-string value gives "", so a number under "message" counts as absent.
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// What the provider said of its refusal: the message of its error object with the error's
// type after it, or else the body as it came.
struct ProviderReason {
    std::string text;
    std::string type;
    json code;
};

ProviderReason reason_of(const std::string& body) {
    // A body that parse_bounded_json does not accept leaves a null value, and the raw body then
    // becomes the reason.
    auto bounded = parse_bounded_json(body);
    json parsed = bounded ? std::move(*bounded) : json();
    if (parsed.is_object()) {
        auto error = parsed.find("error");
        if (error != parsed.end() && error->is_string())
            return {error->get<std::string>(), "", nullptr};
        if (error != parsed.end() && error->is_object()) {
            std::string message = text_at(*error, "message");
            std::string type = text_at(*error, "type");
            auto code = error->find("code");
            // Only a string code is kept; a numeric code turns into null.
            json code_value = code != error->end() && code->is_string() ? *code : json();
            // Example: {"error":{"message":"bad","type":"invalid_request_error"}} gives "bad
            // (invalid_request_error)"; an error object without a message falls back to the whole
            // body.
            if (!message.empty()) {
                return {message + (type.empty() ? "" : " (" + type + ")"), type, code_value};
            }
        }
    }
    return {body, "", nullptr};
}

Response error_object(int status, const std::string& message, const std::string& type,
                      const json& code, const std::string& api_key) {
    json body = {
        {"error", {{"message", redact(message, api_key)}, {"type", type}, {"code", code}}}};
    // Whatever the provider echoed goes out without the key, however it was escaped.
    return Response{status,
                    "application/json",
                    {},
                    redact(body.dump(-1, ' ', false, json::error_handler_t::replace), api_key)};
}

// A header value taken from the provider is passed on only when it is plain text.
bool printable(const std::string& value) {
    if (value.empty()) return false;
    for (unsigned char c : value) {
        // Only bytes 0x20 to 0x7e pass, so a Retry-After holding a line break or a non-ASCII byte
        // is dropped rather than copied into the response head.
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

}  // namespace

Response provider_refusal(const ProviderEndpoint& endpoint, long status, const std::string& body,
                          const std::string& retry_after) {
    ProviderReason reason = reason_of(body);
    // Example: status 429 with body {"error":"slow down"} gives "Provider openai answered status
    // 429: slow down", type upstream_error and a null code.
    std::string message = "Provider " + endpoint.name + " answered status " +
                          std::to_string(status) + (reason.text.empty() ? "" : ": " + reason.text);
    switch (status) {
        case 400:
        case 404:
        case 413:
        case 422:
        case 429: {
            Response response = error_object(static_cast<int>(status), message,
                                             reason.type.empty() ? UPSTREAM_ERROR : reason.type,
                                             reason.code, endpoint.api_key);
            if (status == 429 && printable(retry_after)) {
                response.headers.push_back(Header{"Retry-After", retry_after});
            }
            return response;
        }
        case 401:
        case 403: {
            // The key or its rights were refused: asking again cannot help.
            Response response = error_object(
                502, message, UPSTREAM_ERROR,
                status == 401 ? "provider_authentication_failed" : "provider_permission_denied",
                endpoint.api_key);
            response.headers.push_back(Header{"x-should-retry", "false"});
            return response;
        }
        default:
            // Keeps the provider's string code but sets its type to upstream_error, the same as
            // every status not listed above.
            return error_object(502, message, UPSTREAM_ERROR, reason.code, endpoint.api_key);
    }
}

Response upstream_failure(const ProviderEndpoint& endpoint, const std::string& message) {
    return error_object(502, message, UPSTREAM_ERROR, nullptr, endpoint.api_key);
}

}  // namespace viruzuvi
