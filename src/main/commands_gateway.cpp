#include "agent/agent.h"
#include "main/command_table.h"
#include "sidecar/control.h"

namespace orvane_desktop {

namespace {

// What "Restart Agent" did beside the gateway, which restarted (the command fails otherwise):
// the agent runtime restarted (or started), or why it could not start.
struct SettingsRestart {
    std::optional<std::string> agent_error;
};

}  // namespace

template <>
struct json::Record<SettingsRestart> {
    static constexpr std::string_view name = "SettingsRestart";
    static constexpr auto fields = std::tuple{field("agent_error", &SettingsRestart::agent_error)};
};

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
// both take the saved settings. A runtime that cannot start (no wallet loaded, no runtime
// found) does not undo the gateway's restart: the answer tells both.
std::expected<SettingsRestart, std::string> update_gateway_config_with_settings(AppState& state,
                                                                                shell::App& app) {
    if (auto restarted = sidecar::restart_with_settings(state); !restarted)
        return std::unexpected(std::move(restarted.error()));
    auto agent = agent::restart_agent(state, app);
    if (!agent) return SettingsRestart{std::move(agent.error())};
    return SettingsRestart{};
}

}  // namespace

std::vector<CommandRow> gateway_commands() {
    return {
        row("start_sidecar", start_sidecar, state_param),
        row("stop_sidecar", stop_sidecar, state_param),
        row("sidecar_status", sidecar_status, state_param),
        row("update_gateway_config", update_gateway_config, state_param),
        row("update_gateway_config_with_settings", update_gateway_config_with_settings, state_param,
            app_param),
    };
}

}  // namespace orvane_desktop
