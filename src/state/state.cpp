#include "state/state.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>

#include "chain_settings_values.h"
#include "clock/clock.h"
#include "files/files.h"
#include "paths/paths.h"
#include "process/instance.h"
#include "text/utf8.h"

namespace orvane_desktop {

AppState::AppState(std::vector<Project> loaded_projects, ChainSettings chain_settings)
    : current_model(DEFAULT_MODEL),
      projects(std::move(loaded_projects)),
      chain(std::move(chain_settings)) {}

namespace state {

ChainSettings built_in_chain_settings() {
    return ChainSettings{
        .rpc_url = ORVANE_CHAIN_RPC_URL,
        .chain_id = ORVANE_CHAIN_ID,
        .registry_address = ORVANE_REGISTRY_ADDRESS,
        .reputation_address = ORVANE_REPUTATION_ADDRESS,
        .staking_address = ORVANE_STAKING_ADDRESS,
        .batcher_address = ORVANE_BATCHER_ADDRESS,
        .core_address = ORVANE_CORE_ADDRESS,
    };
}

namespace {

// The device and inode of the data folder whose lock this copy holds. Set once, by the claim at
// start before any other thread runs, and only read after.
struct FolderIdentity {
    dev_t device;
    ino_t inode;
};
std::optional<FolderIdentity> CLAIMED_FOLDER;

// The socket in the data folder on which a running window hears later launches.
constexpr const char* WINDOW_SOCKET = "window.socket";

std::expected<std::filesystem::path, std::string> data_folder_path() {
    auto base = paths::data_dir();
    if (!base) return std::unexpected(std::string("Could not find data directory"));
    return *base / "orvane-desktop";
}

// How long a later launch waits for a copy that holds the data folder to listen: the window
// listens just after it takes the lock, so this covers a start slowed by a busy machine.
constexpr std::chrono::seconds WINDOW_LISTEN_WAIT{2};

}  // namespace

std::expected<void, std::string> check_data_folder(const std::filesystem::path& dir) {
    if (!CLAIMED_FOLDER) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && st.st_dev == CLAIMED_FOLDER->device &&
        st.st_ino == CLAIMED_FOLDER->inode)
        return {};
    return std::unexpected("The data folder " + text::path_text(dir) +
                           " was removed or replaced while Orvane was running; restart Orvane "
                           "to save again");
}

std::expected<std::filesystem::path, std::string> data_dir() {
    auto dir = data_folder_path();
    if (!dir) return dir;
    if (auto ours = check_data_folder(*dir); !ours) return std::unexpected(ours.error());
    if (auto made = files::create_dirs(*dir, PRIVATE_FOLDER_MODE); !made)
        return std::unexpected("Failed to create data dir: " + made.error());
    return dir;
}

std::expected<files::Fd, ClaimRefused> claim_data_folder() {
    auto dir = data_folder_path();
    if (!dir) return std::unexpected(ClaimRefused{dir.error()});
    const auto refused = [&dir](const std::string& cause) {
        return std::unexpected(
            ClaimRefused{"Could not lock the data folder " + text::path_text(*dir) + ": " + cause});
    };
    if (auto made = files::create_dirs(*dir, PRIVATE_FOLDER_MODE); !made)
        return refused(made.error());
    auto lock = process::lock_folder(*dir);
    if (!lock && lock.error() == EWOULDBLOCK)
        return std::unexpected(ClaimRefused{
            "The data folder " + text::path_text(*dir) + " is in use by another copy of Orvane",
            true});
    struct stat st {};
    if (lock && ::fstat(lock->get(), &st) != 0) lock = std::unexpected(errno);
    if (!lock) return refused(files::os_message(lock.error()));
    CLAIMED_FOLDER = FolderIdentity{st.st_dev, st.st_ino};
    return std::move(*lock);
}

void listen_for_window_wakes(std::function<void()> on_wake) {
    // Without the socket a later launch only ends, saying the folder is in use.
    auto dir = data_dir();
    if (!dir) return;
    if (auto listening = process::listen_for_wakes(*dir, WINDOW_SOCKET, std::move(on_wake));
        !listening)
        std::fprintf(stderr, "Could not listen for later launches on %s: %s\n",
                     text::path_text(*dir / WINDOW_SOCKET).c_str(),
                     files::os_message(listening.error()).c_str());
}

bool wake_running_window() {
    auto dir = data_dir();
    return dir && process::wake(*dir, WINDOW_SOCKET, WINDOW_LISTEN_WAIT);
}

void set_aside_unreadable(const std::filesystem::path& path) {
    files::set_aside(path, ".unreadable-" + std::to_string(clock::now_seconds()));
}

std::expected<std::filesystem::path, std::string> config_path() {
    auto dir = data_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / "agent-config.json";
}

std::expected<std::filesystem::path, std::string> projects_path() {
    auto dir = data_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / "projects.json";
}

std::expected<void, std::string> save_config_to_disk(const AgentConfig& config) {
    auto path = config_path();
    if (!path) return std::unexpected(path.error());
    auto text = json::to_pretty(config);
    if (!text) return std::unexpected("Failed to serialize config: " + text.error());
    auto written = files::write_atomic(*path, *text, {.mode = 0600, .secret = true});
    if (!written) return std::unexpected("Failed to write config: " + written.error());
    return {};
}

std::expected<void, std::string> save_agent_config(AppState& state, AgentConfig config) {
    // A pasted key often carries a blank or a line end, which every provider refuses.
    config.api_key = std::string(text::trim_white_space(config.api_key));
    if (auto saved = save_config_to_disk(config); !saved) return saved;
    state.agent_config.set(std::move(config));
    return {};
}

void record_agent_id(AppState& state, const std::string& agent_id) {
    state.agent_config.with([&](std::optional<AgentConfig>& config) {
        if (!config) return;
        config->agent_id = agent_id;
        (void)save_config_to_disk(*config);
    });
}

std::expected<void, std::string> save_projects_to_disk(const std::vector<Project>& projects) {
    auto path = projects_path();
    if (!path) return std::unexpected(path.error());
    auto text = json::to_pretty(projects);
    if (!text) return std::unexpected("Failed to serialize projects: " + text.error());
    auto written = files::write_atomic(*path, *text, {.mode = PRIVATE_FILE_MODE});
    if (!written) return std::unexpected("Failed to write projects: " + written.error());
    return {};
}

namespace {

template <class T>
std::expected<std::optional<T>, std::string> load_file(const std::filesystem::path& path,
                                                       std::string_view what) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::optional<T>{};
    auto text = files::read_text(path);
    if (!text) return std::unexpected("Failed to read " + std::string(what) + ": " + text.error());
    auto value = json::read_text<T>(*text, {.refuse_duplicate_keys = true});
    if (!value)
        return std::unexpected("Failed to parse " + std::string(what) + ": " + value.error());
    return std::optional<T>{std::move(*value)};
}

}  // namespace

std::expected<std::optional<AgentConfig>, std::string> load_config_from_disk() {
    auto path = config_path();
    if (!path) return std::unexpected(path.error());
    return load_file<AgentConfig>(*path, "config");
}

std::expected<std::vector<Project>, std::string> load_projects_from_disk() {
    auto path = projects_path();
    if (!path) return std::unexpected(path.error());
    auto list = load_file<std::vector<Project>>(*path, "projects");
    if (!list) return std::unexpected(list.error());
    return list->value_or(std::vector<Project>{});
}

std::expected<std::filesystem::path, std::string> get_default_workspace_root() {
    auto home = paths::home_dir();
    if (!home) return std::unexpected(std::string("Could not determine home directory"));
    return *home / ".orvane" / "workspace";
}

namespace {

// The folders, besides the data folder, that hold files we write: the conversations, the
// settings folder, and every workspace we know with the folders of the configuration files
// written for the gateway and the runtime in it. The workspaces' other folders are tidied as
// they are listed.
void remove_abandoned_in_our_folders(const std::filesystem::path& data,
                                     const std::vector<Project>& projects) {
    files::remove_abandoned_temporaries(data / "conversations", true);
    if (auto home = paths::home_dir()) files::remove_abandoned_temporaries(*home / "Orvane", true);
    std::vector<std::filesystem::path> workspaces;
    if (auto root = get_default_workspace_root()) workspaces.push_back(*root);
    for (const auto& project : projects)
        if (files::refuse_nul(project.path)) workspaces.emplace_back(project.path);
    for (const auto& workspace : workspaces) {
        files::remove_abandoned_temporaries(workspace, true);
        for (const char* own : {".viruzuvi", ".orvane"})
            files::remove_abandoned_temporaries(workspace / own, true);
    }
}

// Folders made open to others (by an earlier version, or under a wide umask) are closed to
// them: what the data folder holds is the user's alone. Links are not followed; a folder that
// cannot be changed (a read-only disk) stays as it is.
void make_folders_private(const std::filesystem::path& data) {
    namespace fs = std::filesystem;
    const auto close_to_others = [](const fs::path& folder) {
        std::error_code unchanged;
        fs::permissions(folder, fs::perms::group_all | fs::perms::others_all,
                        fs::perm_options::remove, unchanged);
    };
    close_to_others(data);
    std::error_code ec;
    fs::recursive_directory_iterator it(data, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->symlink_status(ec).type() == fs::file_type::directory) close_to_others(it->path());
    }
}

}  // namespace

std::unique_ptr<AppState> load_app_state(ChainSettings chain) {
    // Saves killed half way leave their temporary copies (of secrets too); nothing is being
    // written yet, so every one whose writer is gone goes, this process id's included.
    auto data = data_dir();
    if (data) make_folders_private(*data);
    if (data) files::remove_abandoned_temporaries(*data, true);
    // An unreadable file counts as absent, and the next save would write over what it still
    // holds (the projects, the API key): it is kept aside first.
    auto projects = load_projects_from_disk();
    if (auto path = projects_path(); path && !projects) set_aside_unreadable(*path);
    auto state =
        std::make_unique<AppState>(projects.value_or(std::vector<Project>{}), std::move(chain));
    if (data) remove_abandoned_in_our_folders(*data, state->projects.get());
    auto config = load_config_from_disk();
    if (config && *config) state->agent_config.set(std::move(**config));
    if (auto path = config_path(); path && !config) set_aside_unreadable(*path);
    return state;
}

}  // namespace state
}  // namespace orvane_desktop
