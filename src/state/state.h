// Stored agent data: the project list, the agent configuration, the data folder and the
// default workspace root.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "state/records.h"

namespace orvane_desktop::state {

// The built-in chain settings.
ChainSettings built_in_chain_settings();

// The folder `orvane-desktop` in the per-user data folder, created when missing.
std::expected<std::filesystem::path, std::string> data_dir();

// Keeps a stored file that cannot be read beside it, as "<name>.unreadable-<unix seconds>",
// before a save could replace what it still holds.
void set_aside_unreadable(const std::filesystem::path& path);

std::expected<std::filesystem::path, std::string> config_path();
std::expected<std::filesystem::path, std::string> projects_path();

std::expected<void, std::string> save_config_to_disk(const AgentConfig& config);
std::expected<void, std::string> save_projects_to_disk(const std::vector<Project>& projects);

std::expected<std::optional<AgentConfig>, std::string> load_config_from_disk();

// Writes the configuration, then makes it the one in memory; a failed write changes nothing.
std::expected<void, std::string> save_agent_config(AppState& state, AgentConfig config);
// Sets the agent id of the configuration in memory, when there is one, and writes it; the new
// id stays in memory even if the file cannot be written.
void record_agent_id(AppState& state, const std::string& agent_id);
std::expected<std::vector<Project>, std::string> load_projects_from_disk();

std::expected<std::filesystem::path, std::string> get_default_workspace_root();

// Start-up: the project list, AppState, then the agent configuration; either file, when it is
// there but cannot be read, is set aside and counts as absent.
std::unique_ptr<AppState> load_app_state(ChainSettings chain = built_in_chain_settings());

}  // namespace orvane_desktop::state
