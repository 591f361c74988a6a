#include "main/command_table.h"
#include "text/utf8.h"

namespace orvane_desktop {

namespace {

// Answers on the main thread once the user closes the picker; the loop runs meanwhile.
void pick_workspace_folder(shell::App& app, shell::Reply reply) {
    if (!app.has_main_window()) {
        reply(std::unexpected(std::string(shell::NO_MAIN_WINDOW)));
        return;
    }
    app.pick_folder("Select Workspace Folder",
                    [reply = std::move(reply)](std::optional<std::string> folder) {
                        reply(folder ? json::to_compact(text::path_text(*folder))
                                     : shell::Answer(std::string("null")));
                    });
}

}  // namespace

std::vector<CommandRow> shell_commands() {
    CommandRow picker;
    picker.name = "pick_workspace_folder";
    picker.runs_on = RunsOn::MainThread;
    picker.run_on_main = pick_workspace_folder;
    return {picker};
}

}  // namespace orvane_desktop
