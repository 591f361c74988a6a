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

std::uint64_t changes_so_far(AppState& state) {
    return state.runtime_reads.with([](const RuntimeReads& reads) { return reads.changes; });
}

// Kept only when nothing has changed since the read began: an answer read across a write or
// a new runtime may show what the change replaced.
void keep(AppState& state, const std::optional<std::string>& key, std::uint64_t changes,
          const json::Value& answer) {
    if (!key) return;
    state.runtime_reads.with([&](RuntimeReads& reads) {
        if (reads.changes == changes) reads.kept.insert_or_assign(*key, answer);
    });
}

std::optional<json::Value> kept_answer(AppState& state, const std::optional<std::string>& key) {
    if (!key) return std::nullopt;
    return state.runtime_reads.with([&](const RuntimeReads& reads) -> std::optional<json::Value> {
        auto found = reads.kept.find(*key);
        if (found == reads.kept.end()) return std::nullopt;
        return found->second;
    });
}

}  // namespace

void forget_kept_reads(AppState& state) {
    state.runtime_reads.with([](RuntimeReads& reads) { reads.forget(); });
}

std::expected<json::Value, std::string> read_runtime(AppState& state, std::string_view method,
                                                     json::Value params) {
    auto key = read_key(method, params);
    std::uint64_t changes = 0;
    auto fresh =
        state.agent_process.try_with_for(READ_WAIT, [&](std::optional<process::Child>& runtime) {
            changes = changes_so_far(state);
            return exchange_with_held(state, runtime, [&](process::Child& held, std::uint64_t id) {
                return send_json_rpc(held, method, std::move(params), id);
            });
        });
    if (fresh) {
        if (*fresh) keep(state, key, changes, **fresh);
        return std::move(*fresh);
    }
    if (auto known = kept_answer(state, key)) return std::move(*known);
    return std::unexpected(std::string(BUSY));
}

}  // namespace orvane_desktop::agent
