// The user's settings file `config.json` in the folder `Orvane` of the home folder.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "state/app_state.h"
#include "state/records.h"

namespace orvane_desktop {

struct MCPServerSetting {
    std::string name;
    std::string command;
    std::vector<std::string> args;
    std::optional<std::map<std::string, std::string>> env;
    bool enabled = false;
};

struct OrvaneDesktopSettings {
    std::string provider;
    std::optional<std::string> api_key;
    std::string model;
    std::string agent_name;
    std::string workspace_path;
    std::vector<MCPServerSetting> mcp_servers;
    std::string theme;
    bool onchain_enabled = false;
};

template <>
struct json::Record<MCPServerSetting> {
    static constexpr std::string_view name = "MCPServerSetting";
    static constexpr auto fields = std::tuple{
        field("name", &MCPServerSetting::name), field("command", &MCPServerSetting::command),
        field("args", &MCPServerSetting::args), field("env", &MCPServerSetting::env),
        field("enabled", &MCPServerSetting::enabled)};
};

template <>
struct json::Record<OrvaneDesktopSettings> {
    static constexpr std::string_view name = "OrvaneDesktopSettings";
    static constexpr auto fields =
        std::tuple{field("provider", &OrvaneDesktopSettings::provider),
                   field("apiKey", &OrvaneDesktopSettings::api_key),
                   field("model", &OrvaneDesktopSettings::model),
                   field("agentName", &OrvaneDesktopSettings::agent_name),
                   field("workspacePath", &OrvaneDesktopSettings::workspace_path),
                   field("mcpServers", &OrvaneDesktopSettings::mcp_servers),
                   field("theme", &OrvaneDesktopSettings::theme),
                   field("onchainEnabled", &OrvaneDesktopSettings::onchain_enabled)};
};

namespace settings {

std::expected<std::filesystem::path, std::string> get_config_path();
// The stored record, or the default record when there is no file.
std::expected<OrvaneDesktopSettings, std::string> load_settings();
// The same record for a caller that uses its paths as paths: without a file, a home folder
// whose path is not UTF-8 is refused ("Path is not valid UTF-8: ...") instead of giving
// default paths that name another folder.
std::expected<OrvaneDesktopSettings, std::string> load_settings_to_act_on();
std::expected<void, std::string> save_settings(const OrvaneDesktopSettings& settings);

// The agent configuration the settings stand for: provider "/" model, no agent id.
state::AgentConfig agent_config_from(const OrvaneDesktopSettings& settings);

// Writes the settings, then the agent configuration they stand for, which becomes the one in
// memory; each step runs only when the one before it succeeded.
std::expected<void, std::string> save_settings_and_agent_config(
    AppState& state, const OrvaneDesktopSettings& settings);

}  // namespace settings
}  // namespace orvane_desktop
