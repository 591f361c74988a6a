#include "state/projects.h"

#include <algorithm>
#include <system_error>

#include "clock/clock.h"
#include "files/files.h"
#include "random/random.h"
#include "state/state.h"
#include "text/utf8.h"

namespace orvane_desktop::state {

namespace {

Project* find_project(std::vector<Project>& list, const std::string& id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Project& p) { return p.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// A project's folder as stored in projects.json, which may have been edited by hand.
std::expected<std::string, std::string> folder_of(const Project& project) {
    if (auto clean = files::refuse_nul(project.path); !clean) return std::unexpected(clean.error());
    return project.path;
}

}  // namespace

std::expected<Project, std::string> create_project(AppState& state, const std::string& name) {
    auto root = get_default_workspace_root();
    if (!root) return std::unexpected(root.error());
    auto uuid = random::uuid_v4();
    if (!uuid) return std::unexpected(uuid.error());
    std::string id = "proj-" + *uuid;
    auto folder = *root / id;
    // The list stores the folder as text; a folder whose path is no text would be stored as
    // another path, and later writes would make that other folder.
    auto folder_text = text::exact_path_text(folder);
    if (!folder_text) return std::unexpected(folder_text.error());
    if (auto made = files::create_dirs(folder); !made)
        return std::unexpected("Failed to create project directory: " + made.error());
    auto now = clock::now_seconds();
    Project project{id, name, *folder_text, now, now};
    return state.projects.with(
        [&](std::vector<Project>& list) -> std::expected<Project, std::string> {
            list.push_back(project);
            if (auto saved = save_projects_to_disk(list); !saved)
                return std::unexpected(saved.error());
            return project;
        });
}

std::vector<Project> list_projects(AppState& state) { return state.projects.get(); }

std::expected<void, std::string> open_project(AppState& state, const std::string& id) {
    auto saved =
        state.projects.with([&](std::vector<Project>& list) -> std::expected<void, std::string> {
            Project* project = find_project(list, id);
            if (!project) return std::unexpected(std::string("Project not found"));
            project->last_opened = clock::now_seconds();
            return save_projects_to_disk(list);
        });
    if (!saved) return saved;
    state.active_project_id.set(id);
    // What the runtime answered of the project open before must not stand for this one.
    state.runtime_reads.with([](RuntimeReads& reads) { reads.forget(); });
    return {};
}

std::expected<void, std::string> delete_project(AppState& state, const std::string& id) {
    auto folder = state.projects.with(
        [&](std::vector<Project>& list) -> std::expected<std::string, std::string> {
            Project* project = find_project(list, id);
            if (!project) return std::unexpected(std::string("Project not found"));
            return folder_of(*project);
        });
    if (!folder) return std::unexpected(folder.error());

    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(*folder, ec)))
        return std::unexpected("Failed to delete project directory: " + files::os_message(ENOENT));
    std::filesystem::remove_all(*folder, ec);
    if (ec)
        return std::unexpected("Failed to delete project directory: " +
                               files::os_message(ec.value()));

    auto removed = state.active_project_id.with([&](std::optional<std::string>& active) {
        return state.projects.with(
            [&](std::vector<Project>& list) -> std::expected<void, std::string> {
                std::erase_if(list, [&](const Project& p) { return p.id == id; });
                if (auto saved = save_projects_to_disk(list); !saved) return saved;
                if (active == id) active.reset();
                return {};
            });
    });
    if (removed) state.runtime_reads.with([](RuntimeReads& reads) { reads.forget(); });
    return removed;
}

std::expected<std::optional<std::string>, std::string> active_project_path(AppState& state) {
    using Answer = std::expected<std::optional<std::string>, std::string>;
    return state.active_project_id.with([&](const std::optional<std::string>& active) -> Answer {
        if (!active) return std::nullopt;
        return state.projects.with([&](std::vector<Project>& list) -> Answer {
            Project* project = find_project(list, *active);
            if (!project) return std::nullopt;
            return folder_of(*project);
        });
    });
}

std::expected<std::filesystem::path, std::string> workspace_folder(AppState& state) {
    return state.active_project_id.with([&](const std::optional<std::string>& active)
                                            -> std::expected<std::filesystem::path, std::string> {
        if (!active) return get_default_workspace_root();
        return state.projects.with(
            [&](std::vector<Project>& list) -> std::expected<std::filesystem::path, std::string> {
                Project* project = find_project(list, *active);
                if (!project) return std::unexpected(std::string("Active project not found"));
                auto folder = folder_of(*project);
                if (!folder) return std::unexpected(folder.error());
                return std::filesystem::path(*folder);
            });
    });
}

}  // namespace orvane_desktop::state
