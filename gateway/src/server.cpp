#include "server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "anthropic.h"
#include "auth.h"
#include "chat_request.h"
#include "openai.h"
#include "providers.h"
#include "upstream.h"

namespace viruzuvi {
namespace {

using nlohmann::json;

constexpr const char* CHAT_PATH = "/v1/chat/completions";
// Each open stream holds one worker for its whole length.
constexpr std::size_t WORKER_THREADS = 128;
constexpr std::size_t MAX_REQUEST_BYTES = 32 * 1024 * 1024;
constexpr std::size_t MAX_ERROR_BODY_BYTES = 4096;
constexpr std::size_t MAX_ANSWER_BYTES = 64 * 1024 * 1024;
// The library listens with a backlog of 5; a burst of clients beyond that would have its
// connection attempts dropped and retried only a second later.
constexpr int LISTEN_BACKLOG = 512;

std::int64_t now_seconds() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : seconds;
}

void refuse(httplib::Response& res, const HttpError& error) {
    res.status = error.status;
    res.set_content(error.message, "text/plain; charset=utf-8");
}

bool authorized(const httplib::Request& req, httplib::Response& res, const Config& config) {
    if (bearer_token_matches(req.get_header_value("Authorization"), config.token)) return true;
    res.status = 401;
    json body = {
        {"error",
         {{"message", "Missing or invalid bearer token"}, {"type", "authentication_error"}}}};
    res.set_content(body.dump(), "application/json");
    return false;
}

// Everything one chat request needs after the checks, shared with the stream's writer.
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
        return make_anthropic_translator(exchange.call.model, exchange.created);
    }
    return make_openai_passthrough(exchange.endpoint.name);
}

// Sends the provider's answer on as it streams in; a break in the middle ends the client's
// stream with an error event and without its last chunk, so that it cannot pass for complete.
bool stream_answer(Exchange& exchange, httplib::DataSink& sink) {
    auto translator = translator_for(exchange);
    // Whatever the provider echoes (ids, error texts, even the answer) goes out without the key.
    auto write = [&](const std::string& events) {
        if (events.empty()) return true;
        std::string safe = redact(events, exchange.endpoint.api_key);
        return sink.write(safe.data(), safe.size());
    };
    auto pumped = exchange.transfer->pump([&](std::string_view piece) {
        return write(translator->feed(piece)) && !translator->failed();
    });
    if (translator->failed()) return false;
    if (!pumped) {
        if (pumped.error().empty()) return false;  // the client went away
        std::string message = redact(
            "Provider " + exchange.endpoint.name + " broke off the answer: " + pumped.error(),
            exchange.endpoint.api_key);
        std::fprintf(stderr, "viruzuvi: %s\n", message.c_str());
        write(error_event(message));
        return false;
    }
    if (!write(translator->finish()) || translator->failed()) return false;
    sink.done();
    return true;
}

std::expected<std::string, HttpError> whole_answer(Exchange& exchange) {
    auto body = exchange.transfer->read_all(MAX_ANSWER_BYTES);
    if (!body) {
        return std::unexpected(HttpError{
            502, "Provider " + exchange.endpoint.name + " broke off the answer: " + body.error()});
    }
    if (exchange.endpoint.style != ApiStyle::anthropic_messages) return *body;
    json message = json::parse(*body, nullptr, false);
    if (!message.is_object()) {
        return std::unexpected(
            HttpError{502, "Provider anthropic answered with something that is not a JSON object"});
    }
    return anthropic_message_to_completion(message, exchange.call.model, exchange.created).dump();
}

void handle_chat(const httplib::Request& req, httplib::Response& res, const Config& config,
                 UpstreamClient& client) {
    if (!authorized(req, res, config)) return;
    auto call = read_chat_request(req.body, config);
    if (!call) return refuse(res, call.error());
    auto endpoint = resolve_provider(call->provider, config);
    if (!endpoint) return refuse(res, endpoint.error());

    auto exchange = std::make_shared<Exchange>(
        Exchange{std::move(*call), std::move(*endpoint), now_seconds(), nullptr});
    auto request = upstream_request(*exchange);
    if (!request) return refuse(res, request.error());
    exchange->transfer = std::make_unique<UpstreamTransfer>(*request, client);

    const std::string& key = exchange->endpoint.api_key;
    const std::string& provider = exchange->endpoint.name;
    auto status = exchange->transfer->await_status();
    if (!status) {
        return refuse(res,
                      HttpError{502, redact("Provider " + provider + " could not be reached at " +
                                                exchange->endpoint.url + ": " + status.error(),
                                            key)});
    }
    if (*status < 200 || *status > 299) {
        auto body = exchange->transfer->read_all(MAX_ERROR_BODY_BYTES);
        std::string detail = body && !body->empty() ? ": " + *body : "";
        return refuse(res, HttpError{502, redact("Provider " + provider + " answered status " +
                                                     std::to_string(*status) + detail,
                                                 key)});
    }

    if (!exchange->call.stream) {
        auto answer = whole_answer(*exchange);
        if (!answer)
            return refuse(res,
                          HttpError{answer.error().status, redact(answer.error().message, key)});
        res.set_content(redact(*answer, key), "application/json");
        return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider("text/event-stream",
                                     [exchange](std::size_t, httplib::DataSink& sink) {
                                         return stream_answer(*exchange, sink);
                                     });
}

}  // namespace

std::string serve(const Config& config) {
    UpstreamClient client;
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
    server.set_payload_max_length(MAX_REQUEST_BYTES);
    // Small event writes go out at once instead of waiting for the previous one's ack.
    server.set_tcp_nodelay(true);
    // Address reuse only: unlike the library's default, no second process may share the port.
    int listener = -1;
    server.set_socket_options([&listener](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        listener = sock;
    });

    // The readiness probe: refused without the token, accepted with it.
    server.Options(CHAT_PATH, [&](const httplib::Request& req, httplib::Response& res) {
        if (authorized(req, res, config)) res.status = 204;
    });
    server.Post(CHAT_PATH, [&](const httplib::Request& req, httplib::Response& res) {
        if (!config.chat_completions_enabled) {
            return refuse(res, HttpError{404, "The chat-completions endpoint is disabled"});
        }
        handle_chat(req, res, config, client);
    });

    if (!server.bind_to_port("127.0.0.1", config.port)) {
        return "Cannot listen on 127.0.0.1:" + std::to_string(config.port);
    }
    if (listener >= 0) ::listen(listener, LISTEN_BACKLOG);
    std::fprintf(stderr, "viruzuvi: gateway listening on 127.0.0.1:%u\n",
                 static_cast<unsigned>(config.port));
    server.listen_after_bind();
    return "The gateway stopped serving";
}

}  // namespace viruzuvi
