// The agent runtime: a Node.js program driven by one JSON line per request on its standard
// input and one JSON line per answer on its standard output. This module starts and stops
// it and speaks its line protocol; every runtime request holds the `agent_process` lock for
// its whole exchange, so requests are served one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "process/process.h"
#include "shell/app.h"
#include "state/app_state.h"

namespace orvane_desktop {

// Gives each runtime request its id: 1, 2, 3, ... for the life of the process. Id 0 is
// never drawn; it is the "shutdown" request's and the runtime's own stream lines'.
extern std::atomic<std::uint64_t> MSG_COUNTER;

struct RuntimeMessage {
    std::uint64_t id = 0;
    std::string method;
    json::Value params = json::Value::object();
};

struct RuntimeResponse {
    std::uint64_t id = 0;
    std::optional<json::Value> result;
    std::optional<std::string> error;
};

// Payload of one "agent-stream" event.
struct StreamEventPayload {
    std::string event;
    std::optional<json::Value> data;
};

template <>
struct json::Record<RuntimeMessage> {
    static constexpr std::string_view name = "RuntimeMessage";
    static constexpr auto fields =
        std::tuple{field("id", &RuntimeMessage::id), field("method", &RuntimeMessage::method),
                   field("params", &RuntimeMessage::params)};
};

template <>
struct json::Record<RuntimeResponse> {
    static constexpr std::string_view name = "RuntimeResponse";
    static constexpr auto fields =
        std::tuple{field("id", &RuntimeResponse::id), field("result", &RuntimeResponse::result),
                   field("error", &RuntimeResponse::error)};
};

template <>
struct json::Record<StreamEventPayload> {
    static constexpr std::string_view name = "StreamEventPayload";
    static constexpr auto fields = std::tuple{field("event", &StreamEventPayload::event),
                                              field("data", &StreamEventPayload::data)};
};

namespace agent {

// --- The line protocol, over a runtime borrowed for one exchange ---------------------------

// Writes the request and reads lines until the answer with the same id; blank lines, the
// runtime's own lines (id 0) and answers to other ids are skipped. Answers the result, or
// `{}` when the answer has none. A line that is no answer at all (not UTF-8, not a
// `RuntimeResponse`) fails the call, once its own answer has been read, so that it fails no
// later one; one that names the call's id is taken as that answer and fails it at once. Half a
// surrogate pair in a line reads as U+FFFD.
std::expected<json::Value, std::string> send_json_rpc(process::Child& runtime,
                                                      std::string_view method, json::Value params,
                                                      std::uint64_t id);

// The conversation a message is sent in: its id and its stored turns before the message (a
// list of {role, text}). The runtime answers in that conversation alone, keeping what it was
// told there for as long as it runs, and starts from the stored turns when it has nothing yet.
struct ConversationTurns {
    std::string id;
    json::Value turns;
};

// "send": answers the text of the answer with the request's id.
std::expected<std::string, std::string> send_message_to_runtime(
    process::Child& runtime, const std::string& message, std::uint64_t id,
    std::optional<ConversationTurns> conversation = std::nullopt);

// "send_stream": collects the runtime's stream lines until the answer with the request's id.
std::expected<std::vector<StreamEventPayload>, std::string> send_message_stream_to_runtime(
    process::Child& runtime, const std::string& message, std::uint64_t id,
    const std::optional<std::string>& model,
    std::optional<ConversationTurns> conversation = std::nullopt);

// --- The runtime process ---------------------------------------------------------------------

struct AgentRuntimeConfig {
    std::string agent_name;
    std::string model;
    std::string api_key;
    std::string wallet_address;
    std::optional<std::string> workspace_path;
};

// Finds the runtime script and Node.js, writes `runtime-config.json` into the workspace and
// starts the runtime with its standard input and output piped and its standard error on the
// null device. Does not wait for the runtime to become ready.
std::expected<process::Child, std::string> start_agent_runtime(AgentRuntimeConfig config,
                                                               const ChainSettings& chain);

// Asks the runtime to shut down, gives it five whole seconds, then kills it. The process and
// its pipes are gone afterwards whatever the outcome.
std::expected<void, std::string> stop_agent_runtime(process::Child runtime);

// --- Operations on the runtime held in AppState ----------------------------------------------

inline constexpr std::string_view AGENT_STOPPED = "the agent has stopped";
// The answer of an exchange asked for while no runtime is held.
inline constexpr std::string_view AGENT_NOT_RUNNING = "Agent not running";

// When the held runtime has ended, records its end in `agent_status` and answers
// AGENT_STOPPED. `after_failure`: an exchange with it has just failed, and a runtime whose
// output has closed is given a moment to show its exit.
std::optional<std::string> stopped_runtime(AppState& state, process::Child& runtime,
                                           bool after_failure);

// Runs `exchange(runtime, id)` on the runtime held in the locked `agent_process` slot, with
// a fresh id from MSG_COUNTER; AGENT_NOT_RUNNING (no id drawn) when no runtime is held, and
// AGENT_STOPPED when the runtime has ended (also when it ends during the exchange).
template <class F>
auto exchange_with_held(AppState& state, std::optional<process::Child>& runtime, F&& exchange)
    -> decltype(exchange(std::declval<process::Child&>(), std::uint64_t{})) {
    if (!runtime) return std::unexpected(std::string(AGENT_NOT_RUNNING));
    if (auto stopped = stopped_runtime(state, *runtime, false))
        return std::unexpected(std::move(*stopped));
    std::uint64_t id = MSG_COUNTER.fetch_add(1);
    auto result = exchange(*runtime, id);
    if (!result) {
        if (auto stopped = stopped_runtime(state, *runtime, true))
            return std::unexpected(std::move(*stopped));
    }
    return result;
}

// As `exchange_with_held`, with the `agent_process` lock held throughout.
template <class F>
auto with_runtime(AppState& state, F&& exchange)
    -> decltype(exchange(std::declval<process::Child&>(), std::uint64_t{})) {
    return state.agent_process.with([&](std::optional<process::Child>& runtime) {
        return exchange_with_held(state, runtime, exchange);
    });
}

// Makes the answers kept for reads unusable: a change has been asked for that they may not show.
void forget_kept_reads(AppState& state);

// The runtime-backed command pattern: one request with `method` and `params`, the result
// shaped by `form` (see forms.h) while the lock is still held. The request may change what
// the runtime answers to reads, so the answers kept for them are forgotten when it is asked
// (a read meanwhile waits for the runtime) and again when it has been done.
template <class Form>
auto call_runtime(AppState& state, std::string_view method, json::Value params, const Form& form)
    -> std::expected<typename Form::Result, std::string> {
    forget_kept_reads(state);
    auto answer =
        with_runtime(state,
                     [&](process::Child& runtime,
                         std::uint64_t id) -> std::expected<typename Form::Result, std::string> {
                         auto result = send_json_rpc(runtime, method, std::move(params), id);
                         if (!result) return std::unexpected(std::move(result.error()));
                         return form(std::move(*result));
                     });
    forget_kept_reads(state);
    return answer;
}

// --- Reads that never wait behind a long exchange ----------------------------------------

// How long a read waits for the runtime before it answers from what the runtime said last.
inline constexpr auto READ_WAIT = std::chrono::milliseconds(750);

// As `send_json_rpc` over the held runtime, for a request that only reads. Each answer is
// kept under the method and its parameters; when another exchange (a chat turn) still
// holds the runtime after READ_WAIT, the kept answer is given instead, unless a change has
// made it unusable since (`forget_kept_reads`), and otherwise "Agent is busy with another
// request".
std::expected<json::Value, std::string> read_runtime(AppState& state, std::string_view method,
                                                     json::Value params);

// As `call_runtime`, for a request that only reads (see `read_runtime`).
template <class Form>
auto read_from_runtime(AppState& state, std::string_view method, json::Value params,
                       const Form& form) -> std::expected<typename Form::Result, std::string> {
    auto result = read_runtime(state, method, std::move(params));
    if (!result) return std::unexpected(std::move(result.error()));
    return form(std::move(*result));
}

// A message to the agent. With a conversation id the agent answers in that conversation alone
// (a conversation the store cannot read has no stored turns); without one, in the runtime's
// own chat.
std::expected<std::string, std::string> send_message(
    const std::string& message, const std::optional<std::string>& conversation_id, AppState& state);

// Emits the collected stream lines as "agent-stream" events, in order, after the answer and
// still holding the lock; answers "Streaming complete".
std::expected<std::string, std::string> send_message_stream(
    const std::string& message, const std::optional<std::string>& model,
    const std::optional<std::string>& conversation_id, AppState& state, shell::App& app);

// The page hears the runtime's status, as `get_agent_status` answers it, in an event of this
// name each time the runtime starts or ends.
inline constexpr std::string_view AGENT_STATUS_EVENT = "agent-status";

// Once the runtime `pid` (`runtime` its handle) has ended, records its end in `agent_status`
// and tells the page, unless another runtime has been recorded since. `state` and `app` must
// outlive the runtime.
void watch_runtime_end(AppState& state, shell::App& app, const process::SignalHandle& runtime,
                       std::uint32_t pid);

// A start and a restart tell the page of the started runtime, and later of its end; a stop
// tells the end it has brought about.
std::expected<void, std::string> start_agent(AppState& state, shell::App& app);
std::expected<void, std::string> stop_agent(AppState& state, shell::App& app);
// Stops the runtime (one that has ended, too) and starts it again from the agent
// configuration; a runtime that is not running is started.
std::expected<void, std::string> restart_agent(AppState& state, shell::App& app);
AgentStatus get_agent_status(AppState& state);

}  // namespace agent
}  // namespace orvane_desktop
