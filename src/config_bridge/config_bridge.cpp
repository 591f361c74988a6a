/*
 * Turns the desktop's settings into the runtime's configuration record and writes it as pretty
 * JSON, after CONFIG_HEADER, to .viruzuvi/config.json5 under the workspace. The provider's API key
 * travels as an environment variable whose name key_variable_name derives. enabled_mcp_servers
 * separately filters the user's server list down to the enabled ones.
 */
#include "config_bridge/config_bridge.h"

#include <filesystem>

#include "files/files.h"
#include "text/case.h"
#include "text/utf8.h"

namespace orvane_desktop::config_bridge {

std::string key_variable_name(std::string_view provider) {
    if (provider == "openai") return "OPENAI_API_KEY";
    if (provider == "openrouter") return "OPENROUTER_API_KEY";
    if (provider == "anthropic") return "ANTHROPIC_API_KEY";
    // Any other provider's name goes through text::to_upper_full with "_API_KEY" appended.
    return text::to_upper_full(provider) + "_API_KEY";
}

ViruZuviConfig build_config(const OrvaneSettings& settings) {
    ViruZuviConfig config;
    // Without an agent name no identity section is set at all.
    if (settings.agent_name) {
        config.identity = IdentityConfig{.name = *settings.agent_name,
                                         .theme = "helpful AI assistant",
                                         .emoji = "\xF0\x9F\xA4\x96"};
    }
    config.agent.workspace = settings.workspace;
    // Provider and model join with a slash: "anthropic" and "m1" give "anthropic/m1".
    config.agent.model.primary = settings.provider + "/" + settings.model;
    config.gateway.http.port = settings.port;
    config.gateway.http.endpoints.chat_completions.enabled = true;
    config.gateway.auth = AuthConfig{.mode = "token", .token = settings.token};
    config.env = EnvConfig{.vars = {{key_variable_name(settings.provider), settings.api_key}}};
    // A present but empty server list still yields a skills section, with no servers in it.
    if (settings.mcp_servers) {
        MCPConfig mcp;
        // A later entry of the same name replaces the earlier one.
        for (const auto& server : *settings.mcp_servers) {
            mcp.servers.insert_or_assign(
                server.name, MCPServerDefinition{server.command, server.args, server.env});
        }
        config.skills = SkillsConfig{.mcp = std::move(mcp)};
    }
    return config;
}

std::expected<std::string, std::string> generate_and_save_config(const OrvaneSettings& settings) {
    // A workspace containing a NUL is refused before any folder is made or any file is written.
    if (auto clean = files::refuse_nul(settings.workspace); !clean)
        return std::unexpected(clean.error());
    auto body = json::to_pretty(build_config(settings));
    if (!body) return std::unexpected("Failed to serialize ViruZuvi config: " + body.error());
    std::string content;
    content.reserve(CONFIG_HEADER.size() + body->size() + 1);
    content.append(CONFIG_HEADER);
    content.append(*body);
    content.push_back('\n');

    auto path = std::filesystem::path(settings.workspace) / ".viruzuvi" / "config.json5";
    if (auto made = files::create_dirs(path.parent_path()); !made)
        return std::unexpected("Failed to create config directory: " + made.error());
    // Mode 0600 because the file carries the API key and the gateway token.
    if (auto written = files::write_atomic(
            path, content, {.mode = 0600, .secret = true, .remove_abandoned = true});
        !written)
        return std::unexpected("Failed to write config file: " + written.error());
    return text::path_text(path);
}

std::vector<MCPServerConfig> enabled_mcp_servers(const std::vector<MCPServerSetting>& servers) {
    std::vector<MCPServerConfig> out;
    for (const auto& server : servers) {
        // Order is kept; the description and the enabled flag are not carried over.
        if (server.enabled) out.push_back({server.name, server.command, server.args, server.env});
    }
    return out;
}

}  // namespace orvane_desktop::config_bridge
