#include <cstdio>

#include "main/command_table.h"
#include "main/gateway_tasks.h"
#include "sidecar/control.h"
#include "tasks/tasks.h"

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

std::expected<void, std::string> update_gateway_config_with_settings(AppState& state) {
    return sidecar::restart_with_settings(state);
}

}  // namespace

void spawn_auto_start_gateway(AppState& state) {
    tasks::spawn([&state] {
        tasks::sleep_for(std::chrono::seconds(1));
        if (!state.agent_config.with(
                [](const std::optional<state::AgentConfig>& c) { return c.has_value(); }))
            return;
        if (auto started = sidecar::start(state); started) {
            std::fputs("ViruZuvi Gateway started successfully\n", stdout);
            std::fflush(stdout);
        } else {
            std::fprintf(stderr, "Failed to auto-start Gateway: %s\n", started.error().c_str());
        }
    });
}

std::expected<void, std::string> stop_gateway_on_quit(AppState& state) {
    auto stopped = sidecar::stop(state);
    if (stopped) {
        std::fputs("ViruZuvi Gateway stopped cleanly\n", stdout);
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "Failed to stop Gateway on quit: %s\n", stopped.error().c_str());
    }
    return stopped;
}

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
