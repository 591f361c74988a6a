#include "server.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "auth.h"
#include "chat_request.h"
#include "http/server.h"
#include "providers/anthropic.h"
#include "providers/openai.h"
#include "providers/providers.h"
#include "providers/refusals.h"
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

// The whole answer as one chat.completion, or the text of what went wrong.
std::expected<std::string, std::string> whole_answer(const Exchange& exchange, std::string body) {
    if (exchange.endpoint.style == ApiStyle::anthropic_messages)
        return anthropic_whole_answer(body, exchange.call.model, exchange.created);
    return openai_whole_answer(exchange.endpoint.name, std::move(body));
}

// Carries one chat request's answer from the provider to the client, on an upstream engine:
// a stream is translated and sent on piece by piece as it arrives; a whole answer, or a
// refusal, is gathered and sent once complete. A stream that breaks off ends with an error
// event and without its last chunk, so that it cannot pass for complete.
class ChatExchange final : public TransferHandler {
  public:
    ChatExchange(ClientConnection client, Exchange exchange)
        : client_(std::move(client)), out_(client_.fd()), exchange_(std::move(exchange)) {}
    ChatExchange(const ChatExchange&) = delete;
    ChatExchange& operator=(const ChatExchange&) = delete;

    void on_status(long status, const std::string& retry_after) override {
        status_ = status;
        retry_after_ = retry_after;
        if (status < 200 || status > 299 || !exchange_.call.stream) return;
        streaming_ = true;
        translator_ = translator_for(exchange_);
        out_.write(
            client_.head(200, "text/event-stream", {{"Cache-Control", "no-cache"}}, std::nullopt));
    }

    Flow on_data(std::string_view piece) override {
        if (!streaming_) {
            if (!ok()) {
                // A refusal's reason is short: what follows its start is not kept.
                body_.append(piece.substr(
                    0, MAX_ERROR_BODY_BYTES - std::min(MAX_ERROR_BODY_BYTES, body_.size())));
                return Flow::go;
            }
            // A whole answer past its bound is refused at once, and the rest is never read.
            if (piece.size() > MAX_ANSWER_BYTES - body_.size()) {
                body_ = std::string();
                return answer(upstream_failure(exchange_.endpoint,
                                               "Provider " + exchange_.endpoint.name +
                                                   " answered with more than " +
                                                   std::to_string(MAX_ANSWER_BYTES) + " bytes"));
            }
            body_.append(piece);
            return Flow::go;
        }
        // A client that does not keep up holds the provider back instead of the memory.
        if (out_.pending() > MAX_PENDING_BYTES) return Flow::wait;
        if (!send_events(translator_->feed(piece))) return Flow::done;
        if (translator_->failed()) return finish(false);
        return Flow::go;
    }

    Flow on_end(const std::expected<void, std::string>& outcome) override {
        const ProviderEndpoint& endpoint = exchange_.endpoint;
        if (status_ == 0) {
            return answer(upstream_failure(
                endpoint, "Provider " + endpoint.name + " could not be reached at " + endpoint.url +
                              ": " + (outcome ? "no answer" : outcome.error())));
        }
        if (!ok()) return answer(provider_refusal(endpoint, status_, body_, retry_after_));
        if (!outcome) {
            std::string message =
                redact("Provider " + endpoint.name + " broke off the answer: " + outcome.error(),
                       endpoint.api_key);
            if (!streaming_) return answer(upstream_failure(endpoint, message));
            if (translator_->failed()) return finish(false);
            std::fprintf(stderr, "viruzuvi: %s\n", message.c_str());
            send_events(error_event(message));
            return finish(false);
        }
        if (!streaming_) {
            auto completion = whole_answer(exchange_, std::exchange(body_, std::string()));
            if (!completion) return answer(upstream_failure(endpoint, completion.error()));
            return answer(
                Response{200, "application/json", {}, redact(*completion, endpoint.api_key)});
        }
        if (translator_->failed() || !send_events(translator_->finish()) || translator_->failed()) {
            return finish(false);
        }
        if (client_.chunked()) out_.write(LAST_CHUNK);
        return finish(client_.chunked());
    }

    // The connection goes back when the engine lets the exchange go: kept for the client's
    // next request only if the answer went out whole.
    ~ChatExchange() override { client_.release(reusable_ && out_.pending() == 0); }

    Flow on_writable() override {
        if (!out_.flush()) {
            reusable_ = false;
            return Flow::done;
        }
        if (ended_) return out_.pending() > 0 ? Flow::wait : Flow::done;
        return out_.pending() > MAX_PENDING_BYTES / 2 ? Flow::wait : Flow::go;
    }

    int client_fd() const override { return client_.fd(); }
    bool holds_output() const override { return out_.pending() > 0; }

  private:
    // Room a slow client's answer may take before the provider is held back.
    static constexpr std::size_t MAX_PENDING_BYTES = 1024 * 1024;

    bool ok() const { return status_ >= 200 && status_ <= 299; }

    // Whatever the provider echoes (ids, error texts, even the answer) goes out without the key.
    bool send_events(const std::string& events) {
        if (events.empty()) return true;
        std::string safe = redact(events, exchange_.endpoint.api_key);
        return out_.write(client_.chunked() ? chunk_frame(safe) : safe);
    }

    Flow answer(const Response& response) {
        out_.write(client_.head(response.status, response.content_type, response.headers,
                                response.body.size()) +
                   response.body);
        return finish(true);
    }

    // Nothing more is written; the connection goes back once what is held has gone out.
    Flow finish(bool whole) {
        ended_ = true;
        reusable_ = whole && client_.keep_alive();
        return on_writable();
    }

    ClientConnection client_;
    ClientOutput out_;
    Exchange exchange_;
    std::unique_ptr<StreamTranslator> translator_;
    long status_ = 0;
    std::string retry_after_;
    std::string body_;
    bool streaming_ = false;
    bool ended_ = false;
    bool reusable_ = false;
};

void answer_chat(const Request& request, ClientConnection& client, const Config& config,
                 Upstream& upstream) {
    auto refuse = [&](const HttpError& error) { client.send(text_answer(error)); };
    auto call = read_chat_request(request.body, config);
    if (!call) return refuse(call.error());
    auto endpoint = resolve_provider(call->provider, config);
    if (!endpoint) return refuse(endpoint.error());

    Exchange exchange{std::move(*call), std::move(*endpoint), now_seconds()};
    auto sent = upstream_request(exchange);
    if (!sent) return refuse(sent.error());
    upstream.start(std::move(*sent),
                   std::make_unique<ChatExchange>(std::move(client), std::move(exchange)));
}

}  // namespace

std::string serve(const Config& config) {
    auto opened = Upstream::open();
    if (!opened) return opened.error();
    Upstream& upstream = **opened;
    HttpServer server(
        HttpHandlers{[&config](const RequestHead& head) { return screen(head, config); },
                     [&config, &upstream](const Request& request, ClientConnection& client) {
                         answer_chat(request, client, config, upstream);
                     },
                     upstream.guest()});
    if (auto listening = server.listen(config.port); !listening) return listening.error();
    std::fprintf(stderr, "viruzuvi: gateway listening on 127.0.0.1:%u\n",
                 static_cast<unsigned>(config.port));
    return server.run();
}

}  // namespace viruzuvi
