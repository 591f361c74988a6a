// Commands of the application core: agent configuration and model, settings, projects,
// workspace files, user files and the built-in MCP catalogue.
#include "main/command_table.h"
#include "state/state.h"

namespace orvane_desktop {

namespace {

std::expected<std::optional<state::AgentConfig>, std::string> get_agent_config(AppState& state) {
    return state.agent_config.get();
}

std::expected<void, std::string> save_agent_config(std::string name, std::string model, std::string api_key,
                                                   std::optional<std::string> agent_id, AppState& state) {
    state::AgentConfig config{std::move(name), std::move(model), std::move(api_key), std::move(agent_id)};
    if (auto saved = state::save_config_to_disk(config); !saved) return saved;
    state.agent_config.set(std::move(config));
    return {};
}

std::expected<std::string, std::string> get_model(AppState& state) { return state.current_model.get(); }

std::expected<void, std::string> set_model(std::string model, AppState& state) {
    state.current_model.set(std::move(model));
    return {};
}

}  // namespace

std::vector<CommandRow> core_commands() {
    std::vector<CommandRow> rows = {
        row("get_agent_config", get_agent_config, state_param),
        row("get_model", get_model, state_param),
        row("save_agent_config", save_agent_config, arg<std::string>("name"), arg<std::string>("model"),
            arg<std::string>("apiKey"), opt<std::string>("agentId"), state_param),
        row("set_model", set_model, arg<std::string>("model"), state_param),
    };
    return rows;
}

}  // namespace orvane_desktop
