// Reads answered from the runtime's last word while a long exchange holds it: a chat turn
// can take minutes, and the views that list servers, suites or recipes must not wait for it.
#include "agent/agent.h"

namespace orvane_desktop::agent {

namespace {

constexpr std::string_view BUSY = "Agent is busy with another request";

// The method and its parameters in one text; none when the parameters cannot be written.
std::optional<std::string> read_key(std::string_view method, const json::Value& params) {
    auto text = json::to_compact(params);
    if (!text) return std::nullopt;
    return std::string(method) + ' ' + *text;
}

void keep(AppState& state, const std::optional<std::string>& key, const json::Value& answer) {
    if (!key) return;
    state.runtime_reads.with(
        [&](std::map<std::string, json::Value>& kept) { kept.insert_or_assign(*key, answer); });
}

std::optional<json::Value> kept_answer(AppState& state, const std::optional<std::string>& key) {
    if (!key) return std::nullopt;
    return state.runtime_reads.with(
        [&](std::map<std::string, json::Value>& kept) -> std::optional<json::Value> {
            auto found = kept.find(*key);
            if (found == kept.end()) return std::nullopt;
            return found->second;
        });
}

}  // namespace

std::expected<json::Value, std::string> read_runtime(AppState& state, std::string_view method,
                                                     json::Value params) {
    auto key = read_key(method, params);
    auto fresh =
        state.agent_process.try_with_for(READ_WAIT, [&](std::optional<process::Child>& runtime) {
            return exchange_with_held(state, runtime, [&](process::Child& held, std::uint64_t id) {
                return send_json_rpc(held, method, std::move(params), id);
            });
        });
    if (fresh) {
        if (*fresh) keep(state, key, **fresh);
        return std::move(*fresh);
    }
    if (auto known = kept_answer(state, key)) return std::move(*known);
    return std::unexpected(std::string(BUSY));
}

std::uint64_t refresh_reads_before_turn(AppState& state, process::Child& runtime,
                                        std::uint64_t id) {
    for (std::string_view method : {"mcp_servers", "mcp_tools"}) {
        auto params = json::Value::object();
        auto key = read_key(method, params);
        auto answer = send_json_rpc(runtime, method, std::move(params), id);
        id = MSG_COUNTER.fetch_add(1);
        if (!answer) break;
        keep(state, key, *answer);
    }
    return id;
}

}  // namespace orvane_desktop::agent
