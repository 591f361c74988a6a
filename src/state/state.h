// Stored agent data: the project list, the agent configuration, the data folder and the
// default workspace root.
#pragma once

#include <sys/types.h>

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

// The data folder and every folder and file in it are the user's alone.
inline constexpr mode_t PRIVATE_FOLDER_MODE = 0700;
inline constexpr mode_t PRIVATE_FILE_MODE = 0600;

// The folder `orvane-desktop` in the per-user data folder, created (with its missing parents)
// when missing. Once this copy holds its lock, it is the folder locked or nothing: see
// check_data_folder.
std::expected<std::filesystem::path, std::string> data_dir();

// Whether `dir`, the data folder's path, still names the folder whose lock this copy holds
// (always, before it holds one). A folder removed or renamed since, and any made at its path
// after, fails with "The data folder {} was removed or replaced while Orvane was running;
// restart Orvane to save again": it may be another copy's now, and nothing of this one's goes
// there.
std::expected<void, std::string> check_data_folder(const std::filesystem::path& dir);

// Why the data folder could not be claimed, and whether another copy holds it.
struct ClaimRefused {
    std::string text;
    bool in_use = false;
};

// One application per data folder: a second copy would save over what the first acknowledged,
// so no copy runs without the lock. Holds the data folder's lock for as long as the answered
// descriptor stays open. Fails with "The data folder {} is in use by another copy of Orvane"
// while another copy holds it, "Could not find data directory" when there is none, and "Could
// not lock the data folder {}: {}" with the system's cause when it cannot be made, opened or
// locked.
std::expected<files::Fd, ClaimRefused> claim_data_folder();
// The copy with a window that holds the data folder listens for later launches, each of which
// calls `on_wake`; it does so at once after the claim, so that a later launch at any moment of
// its start finds it. A later launch asks it so for the focus, and learns whether it took it.
// What stops the listening is said on standard error; the copy runs on without it.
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
