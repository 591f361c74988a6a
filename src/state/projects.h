// Projects: named folders under the default workspace root, and the workspace folder rule.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/app_state.h"

namespace orvane_desktop::state {

std::expected<Project, std::string> create_project(AppState& state, const std::string& name);
std::vector<Project> list_projects(AppState& state);
std::expected<void, std::string> open_project(AppState& state, const std::string& id);
std::expected<void, std::string> delete_project(AppState& state, const std::string& id);

// The active project's folder; none when no project is active or the active one is gone.
// A folder text holding a NUL byte is refused, here and wherever a project's folder is used.
std::expected<std::optional<std::string>, std::string> active_project_path(AppState& state);
// The active project's folder, or the default workspace root when none is active.
std::expected<std::filesystem::path, std::string> workspace_folder(AppState& state);

}  // namespace orvane_desktop::state
