// Stored agent data: the project list, the agent configuration, the data folder and the
// default workspace root.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/files.h"
#include "state/app_state.h"
#include "state/records.h"

namespace orvane_desktop::state {

// The built-in chain settings.
ChainSettings built_in_chain_settings();

// The folder `orvane-desktop` in the per-user data folder, created when missing.
std::expected<std::filesystem::path, std::string> data_dir();

// One application per data folder: a second copy would save over what the first acknowledged.
// Holds the data folder's lock for as long as the answered descriptor stays open. Fails with
// "The data folder {} is in use by another copy of Orvane" while another copy holds it; a data
// folder that cannot be had at all refuses nothing (every save there answers its own error).
std::expected<files::Fd, std::string> claim_data_folder();
// The copy with a window that holds the data folder listens for later launches, each of which
// calls `on_wake`; a later launch asks it so for the focus, and learns whether it took it.
void listen_for_window_wakes(std::function<void()> on_wake);
bool wake_running_window();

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
