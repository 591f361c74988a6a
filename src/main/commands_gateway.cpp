#include "agent/agent.h"
#include "main/command_table.h"
#include "sidecar/control.h"

namespace orvane_desktop {

namespace {

std::expected<json::Ordered, std::string> start_sidecar(AppState& state) {
    auto handle = sidecar::start(state);
    if (!handle) return std::unexpected(handle.error());
    return sidecar::handle_json(*handle);
}

std::expected<void, std::string> stop_sidecar(AppState& state) { return sidecar::stop(state); }

std::expected<json::Value, std::string> sidecar_status(AppState& state) {
    return sidecar::status(state);
}

std::expected<void, std::string> update_gateway_config(AppState& state) {
    return sidecar::restart(state);
}

// The settings view's "Restart Agent": the gateway and the agent runtime that answers the chat
// both take the saved settings. The runtime is restarted (or started) once a wallet is loaded,
// without which it cannot run at all.
std::expected<void, std::string> update_gateway_config_with_settings(AppState& state) {
    if (auto restarted = sidecar::restart_with_settings(state); !restarted) return restarted;
    if (!state.wallet_info.get()) return {};
    return agent::restart_agent(state);
}

}  // namespace

std::vector<CommandRow> gateway_commands() {
    return {
        row("start_sidecar", start_sidecar, state_param),
        row("stop_sidecar", stop_sidecar, state_param),
        row("sidecar_status", sidecar_status, state_param),
        row("update_gateway_config", update_gateway_config, state_param),
        row("update_gateway_config_with_settings", update_gateway_config_with_settings,
            state_param),
    };
}

}  // namespace orvane_desktop
