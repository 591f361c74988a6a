/*
 * Streams one chat answer from the gateway to the page as events. send_chat_message reads the port
 * and token, builds a streaming request with a single user message and passes it to
 * send_message_stream. send_message_stream posts that request to loopback. Its head handler
 * decides whether the body goes to a LineReader or is collected as error text. LineReader
 * completes UTF-8 characters that a chunk boundary has split, cuts the text into lines, and emits
 * "delta" for each parsed data line and "done" on "[DONE]". After a successful exchange "complete"
 * follows; an error status is reported with its body, decoded by the response's charset.
 */
#include <cstdio>
#include <utility>

#include "http/http.h"
#include "proxy/proxy.h"
#include "text/utf8.h"

namespace orvane_desktop::proxy {

namespace {

// Windows-1252 characters at 0x80..0x9F; zero marks a byte with no character.
constexpr char32_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Changes ASCII letters only, whatever the locale, and leaves every other byte as it is.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The charset parameter of a Content-Type, lower case and unquoted, or empty.
std::string charset_of(std::string_view content_type) {
    std::string lowered = lower_ascii(content_type);
    auto at = lowered.find("charset=");
    if (at == std::string::npos) return {};
    // Skips the 8 characters of "charset=". Example: 'text/plain; Charset="ISO-8859-1"; x=y'
    // becomes '"iso-8859-1"' after the cut at ';', then iso-8859-1 once the quotes are stripped.
    std::string value = lowered.substr(at + 8);
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '"')) value.pop_back();
    while (!value.empty() && (value.front() == ' ' || value.front() == '"')) value.erase(0, 1);
    return value;
}

// Body text by the response's charset: the Latin-1 family as Windows-1252 (as browsers
// read it), everything else as UTF-8 with invalid bytes replaced.
std::string decode_body(std::string_view bytes, std::string_view content_type) {
    static constexpr std::string_view LATIN[] = {
        "iso-8859-1", "latin1", "l1", "us-ascii", "ascii", "windows-1252", "cp1252", "iso_8859-1"};
    std::string charset = charset_of(content_type);
    bool latin = false;
    for (auto name : LATIN) latin = latin || charset == name;
    if (!latin) return text::lossy_utf8(bytes);
    std::string out;
    for (unsigned char b : bytes) {
        // Only bytes 0x80..0x9F go through the table, indexed by b - 0x80; all other bytes keep
        // their own value. For example, 0xE9 is written as the two UTF-8 bytes of U+00E9.
        char32_t cp = b >= 0x80 && b < 0xA0 ? CP1252_HIGH[b - 0x80] : b;
        if (cp == 0) cp = b;  // unassigned bytes map to the control character of that value
        text::append_utf8(out, cp);
    }
    return out;
}

// Wraps the data in a StreamEvent, serializes it and emits it under CHAT_STREAM_EVENT; a
// serialization or emit error is passed on.
std::expected<void, std::string> emit_event(shell::App& app, const char* event, json::Value data) {
    auto payload = json::to_compact(StreamEvent{event, std::move(data)});
    if (!payload) return std::unexpected(payload.error());
    return app.emit(CHAT_STREAM_EVENT, *payload);
}

// Splits the answer into lines as it arrives and emits an event per data line.
class LineReader {
  public:
    explicit LineReader(shell::App& app) : app_(app) {}

    // Takes one chunk; an error ends the call.
    std::expected<void, std::string> take(std::string_view chunk) {
        // A character cut at the chunk's end waits for the rest of its bytes.
        std::string joined;
        if (!held_.empty()) {
            joined = std::exchange(held_, {}).append(chunk);
            chunk = joined;
        }
        // The bytes after `cut` start a character that this chunk leaves unfinished. They are
        // held, so they are neither replaced as invalid nor split across two decodes.
        std::size_t cut = chunk.size() - text::incomplete_utf8_tail(chunk);
        held_.assign(chunk.substr(cut));
        buffer_ += text::lossy_utf8(chunk.substr(0, cut));
        // start marks the end of the lines already handled. Example: with 'data: {"a":1}\n\nda' in
        // buffer_, the first line is emitted, the blank line is skipped, and "da" stays for the
        // next chunk.
        std::size_t start = 0;
        std::size_t newline;
        while ((newline = buffer_.find('\n', start)) != std::string::npos) {
            std::string_view line =
                text::trim_white_space(std::string_view(buffer_).substr(start, newline - start));
            start = newline + 1;
            // Lines of any other kind, including blank ones, are skipped.
            if (!line.starts_with("data: ")) continue;
            std::string_view data = line.substr(6);
            if (data == "[DONE]") {
                // Lines after it wait for the next chunk.
                if (auto sent = emit_event(app_, "done", json::Value::object()); !sent)
                    return std::unexpected("Failed to emit done event: " + sent.error());
                break;
            }
            auto parsed = json::parse(data);
            if (!parsed) {
                std::string note = "Failed to parse SSE data: " + parsed.error() +
                                   " (line: " + std::string(data) + ")\n";
                std::fwrite(note.data(), 1, note.size(), stderr);
                // A data line that does not parse is logged and skipped; the stream goes on.
                continue;
            }
            if (auto sent = emit_event(app_, "delta", json::to_value(*parsed)); !sent)
                return std::unexpected("Failed to emit stream event: " + sent.error());
        }
        // Only the unfinished tail stays, so the size check below measures text not yet handled.
        buffer_.erase(0, start);
        if (buffer_.size() > MAX_LINE_BYTES)
            return std::unexpected(
                std::string("Failed to read stream chunk: stream line longer than 16 MiB"));
        return {};
    }

  private:
    shell::App& app_;
    std::string buffer_;
    std::string held_;  // the bytes of a character that the next chunk completes
};

}  // namespace

std::expected<void, std::string> send_message_stream(const std::string& base_url,
                                                     const std::string& token,
                                                     const ChatRequest& request, shell::App& app) {
    auto body = json::to_compact(request);
    if (!body) return std::unexpected("Failed to send request to Gateway: " + body.error());
    http::Request post;
    post.url = base_url + "/v1/chat/completions";
    post.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    post.body = std::move(*body);
    post.idle_timeout = STREAM_IDLE_TIMEOUT;
    // The gateway is on loopback, so an environment proxy must not carry this request.
    post.direct = true;

    http::Response head;
    bool streaming = false;
    std::string error_body;
    std::optional<std::string> failure;
    LineReader reader(app);
    http::Handlers handlers{
        .on_head =
            [&](const http::Response& response) {
                head = response;
                streaming = response.status >= 200 && response.status <= 299;
                return http::Next::Continue;
            },
        .on_chunk =
            [&](std::string_view chunk) {
                if (!streaming) {
                    error_body.append(chunk);
                    // The error body is capped at MAX_LINE_BYTES; past that the exchange stops and
                    // the text gathered so far is kept.
                    return error_body.size() > MAX_LINE_BYTES ? http::Next::Stop
                                                              : http::Next::Continue;
                }
                if (auto taken = reader.take(chunk); !taken) {
                    failure = taken.error();
                    return http::Next::Stop;
                }
                return http::Next::Continue;
            },
    };

    auto exchanged = http::send(post, handlers);
    // A reader error stopped the exchange on purpose, so it is reported before the transport
    // result.
    if (failure) return std::unexpected(*failure);
    if (!exchanged && !exchanged.error().responded)
        return std::unexpected("Failed to send request to Gateway: " + exchanged.error().message);
    // A finished exchange returns the head, and that head replaces the copy taken in on_head.
    if (exchanged) head = *exchanged;
    if (head.status < 200 || head.status > 299) {
        std::string text =
            exchanged ? decode_body(error_body, head.content_type) : std::string("Unknown error");
        return std::unexpected("Gateway returned error " + http::status_text(head.status) + ": " +
                               text);
    }
    // A 2xx answer whose stream broke partway through; no "complete" event is sent.
    if (!exchanged)
        return std::unexpected("Failed to read stream chunk: " + exchanged.error().message);
    if (auto sent = emit_event(app, "complete", json::Value::object()); !sent)
        return std::unexpected("Failed to emit complete event: " + sent.error());
    return {};
}

std::expected<void, std::string> send_chat_message(AppState& state, shell::App& app,
                                                   const std::string& message,
                                                   std::optional<std::string> model) {
    auto connection =
        state.gateway_config.with([](const std::optional<sidecar::GatewayConfig>& config) {
            return config ? std::optional(std::pair(config->port, config->token)) : std::nullopt;
        });
    if (!connection) return std::unexpected(std::string("Gateway not configured"));
    ChatRequest request{
        .model = model ? std::move(*model) : std::string(DEFAULT_CHAT_MODEL),
        .messages = {ChatMessage{"user", message}},
        .stream = true,
    };
    return send_message_stream("http://127.0.0.1:" + std::to_string(connection->first),
                               connection->second, request, app);
}

}  // namespace orvane_desktop::proxy
