// Commands of the application core: agent configuration and model, settings, projects,
// workspace files, user files and the built-in MCP catalogue.
#include "builtin_mcp/builtin_mcp.h"
#include "main/command_table.h"
#include "settings/settings.h"
#include "state/projects.h"
#include "state/state.h"
#include "state/user_files.h"
#include "state/workspace_files.h"
#include "text/utf8.h"

namespace orvane_desktop {

namespace {

// The agent configuration may not exist yet, in which case an empty optional is returned.
std::expected<std::optional<state::AgentConfig>, std::string> get_agent_config(AppState& state) {
    return state.agent_config.get();
}

// The four arguments are packed into the configuration in this order: name, model, api key, agent
// id. An absent or null "agentId" gives nullopt.
std::expected<void, std::string> save_agent_config(std::string name, std::string model,
                                                   std::string api_key,
                                                   std::optional<std::string> agent_id,
                                                   AppState& state) {
    return state::save_agent_config(
        state, {std::move(name), std::move(model), std::move(api_key), std::move(agent_id)});
}

// Reads the model held in the shared state, not the saved settings.
std::expected<std::string, std::string> get_model(AppState& state) {
    return state.current_model.get();
}

// Changes the shared state only and answers "null".
std::expected<void, std::string> set_model(std::string model, AppState& state) {
    state.current_model.set(std::move(model));
    return {};
}

// Needs no state, because it reads the settings directly.
std::expected<OrvaneDesktopSettings, std::string> load_settings() {
    return settings::load_settings();
}

// "settings" must read as a whole OrvaneDesktopSettings record, so one bad field fails the call
// before anything is saved. Saving also passes the state so the agent configuration follows the
// settings.
std::expected<void, std::string> save_settings(OrvaneDesktopSettings record, AppState& state) {
    return settings::save_settings_and_agent_config(state, record);
}

// Creation goes through the shared state, and the new project is answered as a record.
std::expected<Project, std::string> create_project(std::string name, AppState& state) {
    return state::create_project(state, name);
}

std::expected<std::vector<Project>, std::string> list_projects(AppState& state) {
    return state::list_projects(state);
}

// Opening by id changes which project the state holds. An unknown id's error text is passed
// through.
std::expected<void, std::string> open_project(std::string id, AppState& state) {
    return state::open_project(state, id);
}

std::expected<void, std::string> delete_project(std::string id, AppState& state) {
    return state::delete_project(state, id);
}

std::expected<std::string, std::string> get_workspace_path(AppState& state) {
    // If the folder cannot be resolved, its error is answered as is. Otherwise the path is turned
    // into text with path_text.
    auto folder = state::workspace_folder(state);
    if (!folder) return std::unexpected(folder.error());
    return text::path_text(*folder);
}

// An absent or null "path" gives nullopt, which is passed on unchanged.
std::expected<std::vector<FileInfo>, std::string> list_workspace_files(
    std::optional<std::string> path, AppState& state) {
    return state::list_workspace_files(state, path);
}

// The path is interpreted by the state's workspace helpers, not used directly as a file system
// path here.
std::expected<std::string, std::string> read_workspace_file(std::string path, AppState& state) {
    return state::read_workspace_file(state, path);
}

std::expected<void, std::string> write_workspace_file(std::string path, std::string content,
                                                      AppState& state) {
    return state::write_workspace_file(state, path, content);
}

// Reads the given path with no workspace state, unlike read_workspace_file.
std::expected<std::string, std::string> get_file_content(std::string path) {
    return state::get_file_content(path);
}

// Like get_file_content, but the answer is the file in base64 text.
std::expected<std::string, std::string> get_file_base64(std::string path) {
    return state::get_file_base64(path);
}

// Both paths come from the arguments. No project state is consulted.
std::expected<std::string, std::string> process_dropped_file(std::string file_path,
                                                             std::string workspace_path) {
    return state::process_dropped_file(file_path, workspace_path);
}

// The built-in catalogue needs no state or arguments.
std::expected<std::vector<builtin_mcp::MCPServerConfig>, std::string> get_builtin_mcp_servers() {
    return builtin_mcp::get_builtin_servers();
}

std::expected<std::vector<std::string>, std::string> get_mcp_categories() {
    return builtin_mcp::get_categories();
}

}  // namespace

// Each row lists its sources in its function's parameter order. For example, write_workspace_file
// takes "path", then "content", then the state.
std::vector<CommandRow> core_commands() {
    std::vector<CommandRow> rows = {
        row("get_agent_config", get_agent_config, state_param),
        row("get_model", get_model, state_param),
        row("save_agent_config", save_agent_config, arg<std::string>("name"),
            arg<std::string>("model"), arg<std::string>("apiKey"), opt<std::string>("agentId"),
            state_param),
        row("set_model", set_model, arg<std::string>("model"), state_param),
        row("load_settings", load_settings),
        row("save_settings", save_settings, arg<OrvaneDesktopSettings>("settings"), state_param),
        row("create_project", create_project, arg<std::string>("name"), state_param),
        row("delete_project", delete_project, arg<std::string>("id"), state_param),
        row("get_workspace_path", get_workspace_path, state_param),
        row("list_projects", list_projects, state_param),
        row("open_project", open_project, arg<std::string>("id"), state_param),
        row("list_workspace_files", list_workspace_files, opt<std::string>("path"), state_param),
        row("read_workspace_file", read_workspace_file, arg<std::string>("path"), state_param),
        row("write_workspace_file", write_workspace_file, arg<std::string>("path"),
            arg<std::string>("content"), state_param),
        row("get_file_base64", get_file_base64, arg<std::string>("path")),
        row("get_file_content", get_file_content, arg<std::string>("path")),
        row("process_dropped_file", process_dropped_file, arg<std::string>("filePath"),
            arg<std::string>("workspacePath")),
        row("get_builtin_mcp_servers", get_builtin_mcp_servers),
        row("get_mcp_categories", get_mcp_categories),
    };
    return rows;
}

}  // namespace orvane_desktop
