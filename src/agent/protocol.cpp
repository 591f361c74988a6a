// The line protocol: one compact JSON request line out, answer lines in.
#include <atomic>

#include "agent/agent.h"
#include "agent/forms.h"
#include "files/files.h"
#include "history/history.h"
#include "text/utf8.h"

namespace orvane_desktop {

std::atomic<std::uint64_t> MSG_COUNTER{1};

namespace agent {

namespace {

constexpr std::string_view CLOSED_OUTPUT = "Runtime closed its output before answering";
constexpr std::string_view NOT_UTF8 =
    "Failed to read from runtime: stream did not contain valid UTF-8";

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
    if (*line) trim(**line);
    return line;
}

// A line that is no answer: why, and the id it names when it names one as an answer would.
struct Unreadable {
    std::string error;
    std::optional<std::uint64_t> id;
};

// The record of one answer line, or why it is none.
std::expected<RuntimeResponse, Unreadable> parse_response(std::string&& line) {
    // Half a surrogate pair left by a cut in the runtime's text reads as U+FFFD.
    auto node = json::parse(line, {.lone_surrogates_replaced = true});
    if (!node)
        return std::unexpected(Unreadable{"Failed to parse runtime response: " + node.error(), {}});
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
    if (!response) {
        Unreadable unreadable{"Failed to parse runtime response: " + response.error(), {}};
        if (const auto* id = node->find("id")) {
            if (auto named = json::read<std::uint64_t>(*id)) unreadable.id = *named;
        }
        return std::unexpected(std::move(unreadable));
    }
    if (result.kind != json::Node::Kind::Null) response->result = json::to_value(std::move(result));
    return std::move(*response);
}

// Reads lines until the answer to `id`, handing every id-0 line to `on_own_line`. A line that
// is no answer at all fails the exchange, but only once its own answer has been read too: what
// an exchange leaves in the pipe would otherwise be taken up by the next ones. A line that
// names `id` but is no answer record is that answer, unreadable: no other will come for it.
template <class OnOwnLine>
std::expected<RuntimeResponse, std::string> read_answer(process::Child& runtime, std::uint64_t id,
                                                        OnOwnLine&& on_own_line) {
    std::optional<std::string> bad_line;
    while (true) {
        auto line = read_line(runtime);
        if (!line) return std::unexpected(line.error());
        if (!*line) return std::unexpected(bad_line.value_or(std::string(CLOSED_OUTPUT)));
        if ((*line)->empty()) continue;
        auto response = text::valid_utf8(**line)
                            ? parse_response(std::move(**line))
                            : std::unexpected(Unreadable{std::string(NOT_UTF8), {}});
        if (!response) {
            if (!bad_line) bad_line = std::move(response.error().error);
            if (response.error().id == id) return std::unexpected(std::move(*bad_line));
            continue;
        }
        if (response->id == 0) {
            if (!bad_line) on_own_line(*response);
            continue;
        }
        if (response->id != id) continue;
        if (bad_line) return std::unexpected(std::move(*bad_line));
        if (response->error) return std::unexpected(std::move(*response->error));
        return std::move(*response);
    }
}

// "send" and "send_stream" take the message and, for a turn in a conversation, its id and the
// turns stored before it: the runtime keeps a session per conversation and starts one that it
// does not have yet from those turns.
json::Value message_params(const std::string& message,
                           std::optional<ConversationTurns> conversation) {
    json::Value params{{"text", message}, {"user", {{"id", "desktop-user"}}}};
    if (conversation) {
        params["conversationId"] = std::move(conversation->id);
        params["history"] = std::move(conversation->turns);
    }
    return params;
}

// The stored turns of a conversation as the runtime takes them: its user and assistant texts
// in order. The page stores the user's message before it sends it, so a last user turn holding
// the message itself is the message being sent, not a turn before it. A conversation that is
// gone or cannot be read has no turns: whether the message can be sent is the runtime's to say.
std::optional<ConversationTurns> stored_turns(const std::optional<std::string>& conversation_id,
                                              const std::string& message) {
    if (!conversation_id) return std::nullopt;
    ConversationTurns out{*conversation_id, json::Value::array()};
    auto conversation = history::load_conversation(*conversation_id);
    if (!conversation) return out;
    auto& messages = conversation->messages;
    if (!messages.empty() && messages.back().role == "user" && messages.back().content == message)
        messages.pop_back();
    for (auto& stored : messages) {
        if (stored.role != "user" && stored.role != "assistant") continue;
        // A blank text is no turn to a provider: every one of them refuses it.
        if (text::trim_white_space(stored.content).empty()) continue;
        out.turns.push_back({{"role", stored.role}, {"text", std::move(stored.content)}});
    }
    return out;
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

std::expected<std::string, std::string> send_message_to_runtime(
    process::Child& runtime, const std::string& message, std::uint64_t id,
    std::optional<ConversationTurns> conversation) {
    if (auto written =
            write_request(runtime, "send", message_params(message, std::move(conversation)), id);
        !written)
        return std::unexpected(written.error());
    auto answer = read_answer(runtime, id, [](const RuntimeResponse&) {});
    if (!answer) return std::unexpected(answer.error());
    if (!answer->result) return std::string();
    return form::Text{"text"}(std::move(*answer->result));
}

std::expected<std::vector<StreamEventPayload>, std::string> send_message_stream_to_runtime(
    process::Child& runtime, const std::string& message, std::uint64_t id,
    const std::optional<std::string>& model, std::optional<ConversationTurns> conversation) {
    auto params = message_params(message, std::move(conversation));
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

std::expected<std::string, std::string> send_message(
    const std::string& message, const std::optional<std::string>& conversation_id,
    AppState& state) {
    // The conversation is read before the runtime is taken: the store's lock is never held
    // with a slot's.
    auto conversation = stored_turns(conversation_id, message);
    return with_runtime(state, [&](process::Child& runtime, std::uint64_t id) {
        return send_message_to_runtime(runtime, message, id, std::move(conversation));
    });
}

std::expected<std::string, std::string> send_message_stream(
    const std::string& message, const std::optional<std::string>& model,
    const std::optional<std::string>& conversation_id, AppState& state, shell::App& app) {
    auto conversation = stored_turns(conversation_id, message);
    return with_runtime(
        state,
        [&](process::Child& runtime, std::uint64_t id) -> std::expected<std::string, std::string> {
            auto events = send_message_stream_to_runtime(runtime, message, id, model,
                                                         std::move(conversation));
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
