#include "server.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "anthropic.h"
#include "auth.h"
#include "chat_request.h"
#include "http_server.h"
#include "openai.h"
#include "providers.h"
#include "refusals.h"
#include "upstream.h"

namespace viruzuvi {
namespace {

using nlohmann::json;

constexpr const char* CHAT_PATH = "/v1/chat/completions";
constexpr std::size_t MAX_ERROR_BODY_BYTES = 4096;
constexpr std::size_t MAX_ANSWER_BYTES = 64 * 1024 * 1024;

std::int64_t now_seconds() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : seconds;
}

Response text_answer(const HttpError& error) {
    return Response{error.status, "text/plain; charset=utf-8", {}, error.message};
}

Response token_refusal() {
    json body = {
        {"error",
         {{"message", "Missing or invalid bearer token"}, {"type", "authentication_error"}}}};
    return Response{401, "application/json", {}, body.dump()};
}

bool authorized(const RequestHead& head, const Config& config) {
    return bearer_token_matches(head.header("Authorization"), config.token);
}

// Judges a request by its head alone: the probe is answered here, and so is every request
// the gateway refuses, before a byte of its body is read.
std::optional<Response> screen(const RequestHead& head, const Config& config) {
    if (head.path != CHAT_PATH || (head.method != "OPTIONS" && head.method != "POST")) {
        return Response{404, "", {}, ""};
    }
    // The readiness probe: refused without the token, accepted with it.
    if (head.method == "OPTIONS") {
        return authorized(head, config) ? Response{204, "", {}, ""} : token_refusal();
    }
    if (!config.chat_completions_enabled) {
        return text_answer(HttpError{404, "The chat-completions endpoint is disabled"});
    }
    if (!authorized(head, config)) return token_refusal();
    return std::nullopt;
}

// Everything one chat request needs after the checks.
struct Exchange {
    ChatCall call;
    ProviderEndpoint endpoint;
    std::int64_t created;
    std::unique_ptr<UpstreamTransfer> transfer;
};

std::expected<UpstreamRequest, HttpError> upstream_request(const Exchange& exchange) {
    UpstreamRequest request{exchange.endpoint.url, exchange.endpoint.headers, ""};
    if (exchange.call.stream) request.headers.push_back("Accept: text/event-stream");
    if (exchange.endpoint.style == ApiStyle::anthropic_messages) {
        auto body = anthropic_request_body(exchange.call);
        if (!body) return std::unexpected(body.error());
        request.body = std::move(*body);
    } else {
        request.body = openai_request_body(exchange.call);
    }
    return request;
}

std::unique_ptr<StreamTranslator> translator_for(const Exchange& exchange) {
    if (exchange.endpoint.style == ApiStyle::anthropic_messages) {
        return make_anthropic_translator(exchange.call.model, exchange.created,
                                         exchange.call.include_usage);
    }
    return make_openai_passthrough(exchange.endpoint.name);
}

// Sends the provider's answer on as it streams in; a break in the middle ends the client's
// stream with an error event and without its last chunk, so that it cannot pass for complete.
void stream_answer(Exchange& exchange, ResponseWriter& writer) {
    if (!writer.start_stream(200, "text/event-stream", {{"Cache-Control", "no-cache"}})) return;
    auto translator = translator_for(exchange);
    // Whatever the provider echoes (ids, error texts, even the answer) goes out without the key.
    auto write = [&](const std::string& events) {
        return events.empty() || writer.write(redact(events, exchange.endpoint.api_key));
    };
    auto pumped = exchange.transfer->pump([&](std::string_view piece) {
        return write(translator->feed(piece)) && !translator->failed();
    });
    if (translator->failed()) return;
    if (!pumped) {
        if (pumped.error().empty()) return;  // the client went away
        std::string message = redact(
            "Provider " + exchange.endpoint.name + " broke off the answer: " + pumped.error(),
            exchange.endpoint.api_key);
        std::fprintf(stderr, "viruzuvi: %s\n", message.c_str());
        write(error_event(message));
        return;
    }
    if (!write(translator->finish()) || translator->failed()) return;
    writer.end_stream();
}

// The whole answer as one chat.completion, or the text of what went wrong on the way.
std::expected<std::string, std::string> whole_answer(Exchange& exchange) {
    auto body = exchange.transfer->read_all(MAX_ANSWER_BYTES);
    if (!body) {
        return std::unexpected("Provider " + exchange.endpoint.name +
                               " broke off the answer: " + body.error());
    }
    if (exchange.endpoint.style != ApiStyle::anthropic_messages) return *body;
    json message = json::parse(*body, nullptr, false);
    if (!message.is_object()) {
        return std::unexpected(
            std::string("Provider anthropic answered with something that is not a JSON object"));
    }
    return anthropic_message_to_completion(message, exchange.call.model, exchange.created).dump();
}

void answer_chat(const Request& request, ResponseWriter& writer, const Config& config,
                 UpstreamClient& client) {
    auto refuse = [&](const HttpError& error) { writer.send(text_answer(error)); };
    auto call = read_chat_request(request.body, config);
    if (!call) return refuse(call.error());
    auto endpoint = resolve_provider(call->provider, config);
    if (!endpoint) return refuse(endpoint.error());

    Exchange exchange{std::move(*call), std::move(*endpoint), now_seconds(), nullptr};
    auto upstream = upstream_request(exchange);
    if (!upstream) return refuse(upstream.error());
    exchange.transfer = std::make_unique<UpstreamTransfer>(*upstream, client);

    auto status = exchange.transfer->await_status();
    if (!status) {
        writer.send(upstream_failure(
            exchange.endpoint, "Provider " + exchange.endpoint.name + " could not be reached at " +
                                   exchange.endpoint.url + ": " + status.error()));
        return;
    }
    if (*status < 200 || *status > 299) {
        auto body = exchange.transfer->read_all(MAX_ERROR_BODY_BYTES);
        writer.send(provider_refusal(exchange.endpoint, *status, body ? *body : "",
                                     exchange.transfer->retry_after()));
        return;
    }

    if (!exchange.call.stream) {
        auto answer = whole_answer(exchange);
        if (!answer) {
            writer.send(upstream_failure(exchange.endpoint, answer.error()));
            return;
        }
        writer.send(
            Response{200, "application/json", {}, redact(*answer, exchange.endpoint.api_key)});
        return;
    }
    stream_answer(exchange, writer);
}

}  // namespace

std::string serve(const Config& config) {
    UpstreamClient client;
    HttpServer server(
        HttpHandlers{[&config](const RequestHead& head) { return screen(head, config); },
                     [&config, &client](const Request& request, ResponseWriter& writer) {
                         answer_chat(request, writer, config, client);
                     }});
    if (auto listening = server.listen(config.port); !listening) return listening.error();
    std::fprintf(stderr, "viruzuvi: gateway listening on 127.0.0.1:%u\n",
                 static_cast<unsigned>(config.port));
    return server.run();
}

}  // namespace viruzuvi
