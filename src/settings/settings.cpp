/*
 * Reads and writes the settings record in config.json under the home folder's Orvane folder,
 * falling back to a built-in default when the file is absent. Both load entry points share load
 * and differ only in how the default record's paths become text. Saving trims the key, sets an
 * unreadable existing file aside, then writes atomically with owner-only permissions. The combined
 * save writes the file first and the agent configuration second.
 */
#include "settings/settings.h"

#include <sys/stat.h>

#include "files/files.h"
#include "paths/paths.h"
#include "state/state.h"
#include "text/utf8.h"

namespace orvane_desktop::settings {

namespace {

// How the default record's paths become text: shown lossily, or exactly for a caller that uses
// them as paths (a lossy text would name another folder).
enum class PathUse { Show, Act };

std::expected<std::string, std::string> text_of(const std::filesystem::path& path, PathUse use) {
    if (use == PathUse::Show) return text::path_text(path);
    return text::exact_path_text(path);
}

// With home /home/u, the workspace becomes "/home/u/Orvane/workspace" and the filesystem server's
// root becomes "/home/u". Without a home folder, both keep the literal "~" forms unexpanded. A
// failure converting either path ends the load with that error.
std::expected<OrvaneDesktopSettings, std::string> default_settings(PathUse use) {
    auto home = paths::home_dir();
    std::string workspace = "~/Orvane/workspace";
    std::string fs_root = "~";
    if (home) {
        auto workspace_text = text_of(*home / "Orvane" / "workspace", use);
        if (!workspace_text) return std::unexpected(workspace_text.error());
        auto root_text = text_of(*home, use);
        if (!root_text) return std::unexpected(root_text.error());
        workspace = std::move(*workspace_text);
        fs_root = std::move(*root_text);
    }
    return OrvaneDesktopSettings{
        .provider = "anthropic",
        .api_key = std::nullopt,
        .model = "claude-sonnet-4-5",
        .agent_name = "Kavrel",
        .workspace_path = workspace,
        .mcp_servers = {MCPServerSetting{
            .name = "filesystem",
            .command = "npx",
            .args = {"-y", "@modelcontextprotocol/server-filesystem", fs_root},
            .env = std::nullopt,
            .enabled = true}},
        .theme = "system",
        .onchain_enabled = false,
    };
}

}  // namespace

// This creates the Orvane folder on every call, loads included, so a load can fail on folder
// creation even when no file exists.
std::expected<std::filesystem::path, std::string> get_config_path() {
    auto home = paths::home_dir();
    if (!home) return std::unexpected(std::string("Could not determine home directory"));
    auto dir = *home / "Orvane";
    if (auto made = files::create_dirs(dir); !made)
        return std::unexpected("Failed to create Orvane directory: " + made.error());
    return dir / "config.json";
}

namespace {

std::expected<OrvaneDesktopSettings, std::string> load(PathUse use) {
    auto path = get_config_path();
    if (!path) return std::unexpected(path.error());
    struct stat st {};
    // Any stat failure, not only absence, yields the defaults, and they are not written to disk
    // here.
    if (::stat(path->c_str(), &st) != 0) return default_settings(use);
    auto text = files::read_utf8(*path);
    if (!text) return std::unexpected("Failed to read settings file: " + text.error());
    // A key written twice fails as a parse error rather than letting one value win.
    auto record = json::read_text<OrvaneDesktopSettings>(*text, {.refuse_duplicate_keys = true});
    if (!record) return std::unexpected("Failed to parse settings: " + record.error());
    return record;
}

}  // namespace

std::expected<OrvaneDesktopSettings, std::string> load_settings() { return load(PathUse::Show); }

std::expected<OrvaneDesktopSettings, std::string> load_settings_to_act_on() {
    return load(PathUse::Act);
}

std::expected<void, std::string> save_settings(const OrvaneDesktopSettings& given) {
    auto path = get_config_path();
    if (!path) return std::unexpected(path.error());
    // A pasted key often carries a blank or a line end, which every provider refuses.
    OrvaneDesktopSettings settings = given;
    // Only the copy is trimmed; the caller's record is left as given.
    if (settings.api_key) settings.api_key = std::string(text::trim_white_space(*settings.api_key));
    auto text = json::to_pretty(settings);
    if (!text) return std::unexpected("Failed to serialize settings: " + text.error());
    // A settings file that no longer reads (an edit by hand gone wrong) still holds the user's
    // key and servers: it is kept aside rather than written over.
    if (!load(PathUse::Show)) state::set_aside_unreadable(*path);
    // The write is atomic, so an interrupted write leaves either the previous file or the new one.
    // Mode 0600 keeps the stored key readable by its owner alone.
    auto written =
        files::write_atomic(*path, *text, {.mode = 0600, .secret = true, .remove_abandoned = true});
    if (!written) return std::unexpected("Failed to write settings file: " + written.error());
    return {};
}

// Provider "anthropic" with model "claude-sonnet-4-5" gives "anthropic/claude-sonnet-4-5". A
// missing key becomes an empty string.
state::AgentConfig agent_config_from(const OrvaneDesktopSettings& settings) {
    return state::AgentConfig{.name = settings.agent_name,
                              .model = settings.provider + "/" + settings.model,
                              .api_key = settings.api_key.value_or(""),
                              .agent_id = std::nullopt};
}

std::expected<void, std::string> save_settings_and_agent_config(
    AppState& state, const OrvaneDesktopSettings& settings) {
    // When the file write fails, the agent configuration is untouched. When the agent
    // configuration fails, the settings file already written stays.
    if (auto saved = save_settings(settings); !saved) return saved;
    return state::save_agent_config(state, agent_config_from(settings));
}

}  // namespace orvane_desktop::settings
