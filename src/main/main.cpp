// The application: loads the stored state, builds the application context on its own
// thread, and hands the main thread to the shell's event loop. The setup hook starts the
// gateway in the background; closing the window "main" stops it.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "main/command_table.h"
#include "process/process.h"
#include "shell/shell.h"
#include "sidecar/control.h"
#include "state/state.h"
#include "tasks/tasks.h"

using namespace orvane_desktop;

namespace {

void on_main_window_event(shell::WindowEvent event, AppState& state) {
    if (event != shell::WindowEvent::CloseRequested) return;
    // The stop prints its own outcome line; the close goes on whatever it says.
    (void)tasks::block_on([&state] { return sidecar::stop_gateway_on_quit(state); });
}

std::expected<void, std::string> setup_app(shell::RunningShell& app, AppState& state) {
    sidecar::spawn_auto_start_gateway(state);
    if (!app.has_main_window()) return std::unexpected(std::string(shell::NO_MAIN_WINDOW));
    app.on_window_event("main",
                        [&state](shell::WindowEvent event) { on_main_window_event(event, state); });
    return {};
}

// Only a test build lets WebDriver drive the window, and only when started by it.
bool automation_requested([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef ORVANE_AUTOMATION_BUILD
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") return true;
    }
#endif
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    process::ignore_broken_pipe_signal();
    // One application per data folder: a later launch gives the running window the focus and
    // ends.
    auto claim = state::claim_data_folder();
    if (!claim) {
        if (claim.error().in_use && state::wake_running_window()) std::_Exit(0);
        std::fprintf(stderr, "%s\n", claim.error().text.c_str());
        std::_Exit(1);
    }
    // Heard from the start, so that a launch while this one still starts ends at once too; a
    // wake before the window is there has nothing to raise, as the window opens in front.
    std::mutex window_mutex;
    shell::RunningShell* window = nullptr;
    state::listen_for_window_wakes([&] {
        std::lock_guard lock(window_mutex);
        if (window) window->present("main");
    });
    std::unique_ptr<AppState> state = state::load_app_state();

    shell::RunOptions options;
    options.command_handler = [&state](std::string_view name, std::string args_json,
                                       shell::App& app, shell::Reply reply) {
        return dispatch_command(name, std::move(args_json), *state, app, std::move(reply));
    };
    options.setup = [&](shell::RunningShell& app) {
        {
            std::lock_guard lock(window_mutex);
            window = &app;
        }
        return setup_app(app, *state);
    };
    options.automation = automation_requested(argc, argv);

    shell::AppContext context = shell::build_context_on_thread(
        [] { return shell::build_app_context(shell::stored_page()); });
    int status = shell::run(context, std::move(options));

    std::fflush(stdout);
    std::fflush(stderr);
    // Detached tasks may still be running; end without tearing shared state down under them.
    std::_Exit(status);
}
