#include <cstdio>

#include "main/command_table.h"
#include "main/gateway_tasks.h"
#include "tasks/tasks.h"

namespace orvane_desktop {

void spawn_auto_start_gateway(AppState& state) {
    tasks::spawn([&state] {
        tasks::sleep_for(std::chrono::seconds(1));
        if (!state.agent_config.get()) return;
        std::fprintf(stderr, "Failed to auto-start Gateway: %s\n", "ViruZuvi executable not found");
    });
}

std::expected<void, std::string> stop_gateway_on_quit(AppState&) {
    return std::unexpected(std::string("Gateway is not running"));
}

std::vector<CommandRow> gateway_commands() { return {}; }

}  // namespace orvane_desktop
