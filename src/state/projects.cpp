#include "state/projects.h"

#include <unistd.h>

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

// Stores the list as `change` leaves it, and only then makes that the list in memory: a change
// that cannot be stored changes nothing. Called with the list's lock held.
template <class Change>
std::expected<void, std::string> store_change(std::vector<Project>& list, Change&& change) {
    auto next = list;
    change(next);
    if (auto saved = save_projects_to_disk(next); !saved) return saved;
    list = std::move(next);
    return {};
}

// The folders that creating `folder` makes, itself first and then each missing parent.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto at = folder;
         !at.empty() && !std::filesystem::exists(std::filesystem::symlink_status(at, ec));
         at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    return missing;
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
    auto made = missing_folders(folder);
    if (auto created = files::create_dirs(folder); !created)
        return std::unexpected("Failed to create project directory: " + created.error());
    auto now = clock::now_seconds();
    Project project{id, name, *folder_text, now, now};
    auto stored = state.projects.with([&](std::vector<Project>& list) {
        return store_change(list, [&](std::vector<Project>& next) { next.push_back(project); });
    });
    if (!stored) {
        // A project that is not stored leaves nothing behind: the folders made for it are empty
        // still (nobody knows the id yet), and only empty folders are removed.
        for (const auto& dir : made) ::rmdir(dir.c_str());
        return std::unexpected(stored.error());
    }
    return project;
}

std::vector<Project> list_projects(AppState& state) { return state.projects.get(); }

std::expected<void, std::string> open_project(AppState& state, const std::string& id) {
    auto saved =
        state.projects.with([&](std::vector<Project>& list) -> std::expected<void, std::string> {
            if (!find_project(list, id)) return std::unexpected(std::string("Project not found"));
            return store_change(list, [&](std::vector<Project>& next) {
                find_project(next, id)->last_opened = clock::now_seconds();
            });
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

    // The list without the project is stored first and the folder removed only after, so that
    // a list that cannot be stored leaves the user's files where they are. The entries taken
    // out, with their places, go back if the folder then cannot be removed.
    std::vector<std::pair<std::size_t, Project>> taken;
    bool was_active = false;
    auto stored = state.active_project_id.with([&](std::optional<std::string>& active) {
        return state.projects.with(
            [&](std::vector<Project>& list) -> std::expected<void, std::string> {
                auto saved = store_change(list, [&](std::vector<Project>& next) {
                    for (std::size_t i = 0; i < next.size(); ++i)
                        if (next[i].id == id) taken.emplace_back(i, next[i]);
                    std::erase_if(next, [&](const Project& p) { return p.id == id; });
                });
                if (!saved) return saved;
                was_active = active == id;
                if (was_active) active.reset();
                return {};
            });
    });
    if (!stored) return stored;
    state.runtime_reads.with([](RuntimeReads& reads) { reads.forget(); });

    std::filesystem::remove_all(*folder, ec);
    if (!ec) return {};
    std::string failed = "Failed to delete project directory: " + files::os_message(ec.value());
    state.active_project_id.with([&](std::optional<std::string>& active) {
        state.projects.with([&](std::vector<Project>& list) {
            if (find_project(list, id)) return;
            auto put_back = store_change(list, [&](std::vector<Project>& next) {
                for (auto& [at, project] : taken)
                    next.insert(
                        next.begin() + static_cast<std::ptrdiff_t>(std::min(at, next.size())),
                        project);
            });
            if (put_back && was_active && !active) active = id;
        });
    });
    return std::unexpected(failed);
}

std::expected<std::optional<std::string>, std::string> active_project_path(AppState& state) {
    using Outcome = std::expected<std::optional<std::string>, std::string>;
    return state.active_project_id.with([&](const std::optional<std::string>& active) -> Outcome {
        if (!active) return std::nullopt;
        return state.projects.with([&](std::vector<Project>& list) -> Outcome {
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
