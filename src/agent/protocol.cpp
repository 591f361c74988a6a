// The line protocol: one compact JSON request line out, answer lines in.
#include <atomic>

#include "agent/agent.h"
#include "agent/forms.h"
#include "files/files.h"
#include "text/utf8.h"

namespace orvane_desktop {

std::atomic<std::uint64_t> MSG_COUNTER{1};

namespace agent {

namespace {

constexpr std::string_view CLOSED_OUTPUT = "Runtime closed its output before answering";

std::expected<void, std::string> write_request(process::Child& runtime, std::string_view method,
                                               json::Value params, std::uint64_t id) {
    if (!runtime.has_stdin()) return std::unexpected(std::string("Runtime stdin not available"));
    auto line = json::to_compact(RuntimeMessage{id, std::string(method), std::move(params)});
    if (!line) return std::unexpected("Failed to serialize message: " + line.error());
    line->push_back('\n');
    if (auto written = runtime.write_all(*line); !written)
        return std::unexpected("Failed to write to runtime: " + written.error());
    if (!runtime.has_stdout()) return std::unexpected(std::string("Runtime stdout not available"));
    return {};
}

// Blanks at both ends removed in place: a long line is not copied again.
void trim(std::string& text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    auto last = text.find_last_not_of(blanks);
    if (last == std::string::npos) return text.clear();
    text.erase(last + 1);
    text.erase(0, text.find_first_not_of(blanks));
}

// One line, trimmed; none when the runtime's output has ended.
std::expected<std::optional<std::string>, std::string> read_line(process::Child& runtime) {
    auto line = runtime.read_line();
    if (!line) return std::unexpected("Failed to read from runtime: " + line.error());
    if (!*line) return std::optional<std::string>{};
    if (!text::valid_utf8(**line))
        return std::unexpected(
            std::string("Failed to read from runtime: stream did not contain valid UTF-8"));
    trim(**line);
    return line;
}

// The line is given up: a long text in it keeps the line's buffer instead of being copied.
std::expected<RuntimeResponse, std::string> parse_response(std::string&& line) {
    auto node = json::parse_owned(std::move(line));
    if (!node) return std::unexpected("Failed to parse runtime response: " + node.error());
    // An answer's result may hold megabytes of text: it is moved into the record, not copied.
    // It is taken out of the parsed line before the record is read and put back afterwards.
    json::Node result;
    for (auto& [key, value] : node->members) {
        if (key == "result") {
            result = std::exchange(value, json::Node{});
            break;
        }
    }
    auto response = json::read<RuntimeResponse>(*node);
    if (!response) return std::unexpected("Failed to parse runtime response: " + response.error());
    if (result.kind != json::Node::Kind::Null) response->result = json::to_value(std::move(result));
    return response;
}

// Reads lines until the answer to `id`, handing every id-0 line to `on_own_line`.
template <class OnOwnLine>
std::expected<RuntimeResponse, std::string> read_answer(process::Child& runtime, std::uint64_t id,
                                                        OnOwnLine&& on_own_line) {
    while (true) {
        auto line = read_line(runtime);
        if (!line) return std::unexpected(line.error());
        if (!*line) return std::unexpected(std::string(CLOSED_OUTPUT));
        if ((*line)->empty()) continue;
        auto response = parse_response(std::move(**line));
        if (!response) return response;
        if (response->id == 0) {
            on_own_line(*response);
            continue;
        }
        if (response->id != id) continue;
        if (response->error) return std::unexpected(std::move(*response->error));
        return response;
    }
}

json::Value message_params(const std::string& message) {
    return json::Value{{"text", message}, {"user", {{"id", "desktop-user"}}}};
}

}  // namespace

std::expected<json::Value, std::string> send_json_rpc(process::Child& runtime,
                                                      std::string_view method, json::Value params,
                                                      std::uint64_t id) {
    if (auto written = write_request(runtime, method, std::move(params), id); !written)
        return std::unexpected(written.error());
    auto answer = read_answer(runtime, id, [](const RuntimeResponse&) {});
    if (!answer) return std::unexpected(answer.error());
    if (!answer->result) return json::Value::object();
    return std::move(*answer->result);
}

std::expected<std::string, std::string> send_message_to_runtime(process::Child& runtime,
                                                                const std::string& message,
                                                                std::uint64_t id) {
    if (auto written = write_request(runtime, "send", message_params(message), id); !written)
        return std::unexpected(written.error());
    // The first line after the request is the answer; the end of the output reads as an
    // empty line and fails to parse.
    auto line = read_line(runtime);
    if (!line) return std::unexpected(line.error());
    auto response = parse_response(std::move(*line).value_or(std::string()));
    if (!response) return std::unexpected(response.error());
    if (response->error) return std::unexpected(std::move(*response->error));
    if (!response->result) return std::string();
    return form::Text{"text"}(std::move(*response->result));
}

std::expected<std::vector<StreamEventPayload>, std::string> send_message_stream_to_runtime(
    process::Child& runtime, const std::string& message, std::uint64_t id,
    const std::optional<std::string>& model) {
    auto params = message_params(message);
    if (model) params["model"] = *model;
    if (auto written = write_request(runtime, "send_stream", std::move(params), id); !written)
        return std::unexpected(written.error());
    std::vector<StreamEventPayload> events;
    auto answer = read_answer(runtime, id, [&](const RuntimeResponse& line) {
        const auto& result = line.result;
        if (!result || !result->is_object() || !result->contains("event") ||
            !result->at("event").is_string())
            return;
        StreamEventPayload payload{result->at("event").get<std::string>(), std::nullopt};
        if (result->contains("data")) payload.data = result->at("data");
        events.push_back(std::move(payload));
    });
    if (!answer) return std::unexpected(answer.error());
    return events;
}

std::expected<std::string, std::string> send_message(const std::string& message, AppState& state) {
    return with_runtime(state, [&](process::Child& runtime, std::uint64_t id) {
        return send_message_to_runtime(runtime, message,
                                       refresh_reads_before_turn(state, runtime, id));
    });
}

std::expected<std::string, std::string> send_message_stream(const std::string& message,
                                                            const std::optional<std::string>& model,
                                                            AppState& state, shell::App& app) {
    return with_runtime(
        state,
        [&](process::Child& runtime, std::uint64_t id) -> std::expected<std::string, std::string> {
            auto turn = refresh_reads_before_turn(state, runtime, id);
            auto events = send_message_stream_to_runtime(runtime, message, turn, model);
            if (!events) return std::unexpected(events.error());
            for (const auto& payload : *events) {
                auto text = json::to_compact(payload);
                if (!text) return std::unexpected("Failed to emit stream event: " + text.error());
                if (auto sent = app.emit("agent-stream", *text); !sent)
                    return std::unexpected("Failed to emit stream event: " + sent.error());
            }
            return std::string("Streaming complete");
        });
}

}  // namespace agent
}  // namespace orvane_desktop
