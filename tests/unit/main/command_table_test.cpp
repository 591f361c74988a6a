/*
 * Tests the command table and its dispatch: the table must hold exactly the commands the bridge
 * can reach, background tasks that block must not starve command answers, names that are not exact
 * matches are left to the shell, bad arguments come back as error answers, and exceptions thrown
 * inside a command become error answers while the process keeps running. Each test builds an
 * AppState from built-in chain settings and a window-less App. It then waits for the answer
 * through a promise that the answer callback fulfils, with a ten-second limit wherever a hang is
 * possible.
 */
#include "main/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "state/state.h"
#include "tasks/tasks.h"

using namespace orvane_desktop;

namespace {

// Every command the page's bridge can reach.
const std::set<std::string> ALL_COMMANDS = {
    // agent configuration and model
    "get_agent_config",
    "get_model",
    "save_agent_config",
    "set_model",
    // settings file
    "load_settings",
    "save_settings",
    // projects
    "create_project",
    "delete_project",
    "get_workspace_path",
    "list_projects",
    "open_project",
    // workspace files
    "list_workspace_files",
    "read_workspace_file",
    "write_workspace_file",
    // user files, dropped files, folder picker
    "get_file_base64",
    "get_file_content",
    "pick_workspace_folder",
    "process_dropped_file",
    // built-in MCP catalogue
    "get_builtin_mcp_servers",
    "get_mcp_categories",
    // gateway and runtime
    "activate_extension",
    "add_mcp_server",
    "apply_distro",
    "create_recipe_from_history",
    "deactivate_extension",
    "delete_recipe",
    "execute_skill",
    "export_recipe",
    "get_agent_status",
    "get_current_distro",
    "get_installed_suites",
    "get_marketplace_suite",
    "get_recipe",
    "install_suite",
    "is_suite_installed",
    "list_distros",
    "list_extensions",
    "list_marketplace_suites",
    "list_mcp_servers",
    "list_mcp_tools",
    "list_recipes",
    "remove_mcp_server",
    "run_recipe",
    "run_workflow",
    "save_recipe",
    "send_message",
    "send_message_stream",
    "sidecar_status",
    "start_agent",
    "start_sidecar",
    "stop_agent",
    "stop_sidecar",
    "toggle_mcp_server",
    "uninstall_suite",
    "update_gateway_config",
    "update_gateway_config_with_settings",
    "update_mcp_server_config",
    // chat and conversations
    "create_conversation_cmd",
    "delete_conversation_cmd",
    "get_active_conversation",
    "list_conversations_cmd",
    "load_conversation_cmd",
    "rename_conversation_cmd",
    "save_message_cmd",
    "search_conversations_cmd",
    "send_chat_message",
    "set_active_conversation",
    "validate_api_key",
    // wallet and chain
    "check_wallet_exists",
    "generate_wallet",
    "get_agent",
    "get_reputation",
    "get_stake",
    "get_total_stake",
    "get_wallet_address",
    "import_wallet",
    "is_agent_registered",
    "load_wallet",
    "register_agent",
};

// App stub for a process with no window. emit succeeds without sending anything, has_main_window
// reports false, and pick_folder finishes at once with no folder chosen.
class NoWindow : public shell::App {
  public:
    std::expected<void, std::string> emit(std::string_view, const std::string&) override {
        return {};
    }
    bool has_main_window() const override { return false; }
    void pick_folder(const std::string&,
                     std::function<void(std::optional<std::string>)> done) override {
        // Calling done before returning means a folder pick answers immediately, as if the user
        // had cancelled.
        done(std::nullopt);
    }
};

}  // namespace

TEST(CommandTable, holds_every_command_once_and_nothing_else) {
    // Guards the reference list itself, so an entry added or dropped above without updating this
    // count fails before the table is compared.
    ASSERT_EQ(ALL_COMMANDS.size(), 79u);
    std::set<std::string> names;
    for (const auto& row : command_table()) {
        // insert returns false in .second when the name is already present, so a row registered
        // twice is reported here.
        EXPECT_TRUE(names.insert(std::string(row.name)).second) << "twice: " << row.name;
        EXPECT_TRUE(ALL_COMMANDS.contains(std::string(row.name))) << "unknown: " << row.name;
        // Only pick_workspace_folder may run on the main thread. Every other row must run off it,
        // and pick_workspace_folder must not.
        EXPECT_EQ(row.runs_on == RunsOn::MainThread, row.name == "pick_workspace_folder")
            << row.name;
    }
    std::vector<std::string> missing;
    // set_difference needs both ranges sorted, which std::set guarantees. The result is every
    // expected command that has no row in the table.
    std::ranges::set_difference(ALL_COMMANDS, names, std::back_inserter(missing));
    std::string list;
    for (const auto& m : missing) list += " " + m;
    EXPECT_TRUE(missing.empty()) << missing.size() << " commands missing:" << list;
}

TEST(CommandTable, blocked_tasks_never_keep_other_commands_waiting) {
    AppState state({}, state::built_in_chain_settings());
    NoWindow app;
    // The blocked tasks share ownership of what they touch: one that is still on its way out
    // when the test ends must not reach into the test's finished stack frame.
    struct Blocked {
        std::mutex gate;
        std::atomic<int> started{0};
        std::atomic<int> finished{0};
    };
    auto blocked = std::make_shared<Blocked>();
    // The gate is locked before any task starts, so all 64 tasks block until hold.unlock.
    // get_model must still be answered meanwhile, which fails if dispatch waits behind the blocked
    // tasks for a worker.
    std::unique_lock hold(blocked->gate);
    for (int i = 0; i < 64; ++i) {
        tasks::spawn([blocked] {
            ++blocked->started;
            { std::lock_guard wait(blocked->gate); }
            ++blocked->finished;
        });
    }
    std::promise<shell::Answer> answered;
    ASSERT_TRUE(dispatch_command("get_model", "{}", state, app,
                                 [&](shell::Answer a) { answered.set_value(std::move(a)); }));
    auto future = answered.get_future();
    // The bounded wait turns a starved dispatch into a test failure instead of a hung test.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get().value(), "\"anthropic/claude-sonnet-4-5\"");
    hold.unlock();
    // Polls up to 1000 times at 5 ms, about five seconds, for the released tasks to drain.
    for (int i = 0; i < 1000 && blocked->finished < 64; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(blocked->started, 64);
    EXPECT_EQ(blocked->finished, 64);
}

TEST(CommandTable, leaves_unknown_names_to_the_shell_and_reads_optional_arguments) {
    AppState state({}, state::built_in_chain_settings());
    NoWindow app;
    // A trailing space or an empty name is not an exact match, so dispatch returns false. The FAIL
    // callback proves that no answer is sent either.
    EXPECT_FALSE(dispatch_command("get_model ", "{}", state, app, [](shell::Answer) { FAIL(); }));
    EXPECT_FALSE(dispatch_command("", "{}", state, app, [](shell::Answer) { FAIL(); }));

    std::promise<shell::Answer> answered;
    // An array has no model key, yet dispatch still claims the known name (true). It then answers
    // with an error that names both the argument and the command.
    ASSERT_TRUE(dispatch_command("set_model", "[1]", state, app,
                                 [&](shell::Answer a) { answered.set_value(std::move(a)); }));
    EXPECT_EQ(answered.get_future().get().error(),
              "invalid args `model` for command `set_model`: command set_model missing required "
              "key model");
}

TEST(CommandTable, a_command_that_throws_answers_an_error_and_the_process_goes_on) {
    AppState state({}, state::built_in_chain_settings());
    NoWindow app;
    // Runs a row directly on a task. The promise lives in a shared_ptr so the callback's copy
    // keeps it alive if the answer arrives after call has returned.
    auto call = [&](const CommandRow& command) {
        auto answered = std::make_shared<std::promise<shell::Answer>>();
        auto future = answered->get_future();
        spawn_command_task(command, "{}", state, app,
                           [answered](shell::Answer a) { answered->set_value(std::move(a)); });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << command.name;
        return future.get();
    };
    struct Case {
        CommandRow command;
        std::string error;
    };
    // bad_alloc maps to out of memory, a std::exception to its what() text, and anything else to
    // unknown error, each prefixed with Command and the row name.
    const Case cases[] = {
        {row("exhausts_memory",
             []() -> std::expected<void, std::string> { throw std::bad_alloc(); }),
         "Command exhausts_memory failed: out of memory"},
        {row("breaks",
             []() -> std::expected<void, std::string> {
                 throw std::runtime_error("disk on fire");
             }),
         "Command breaks failed: disk on fire"},
        {row("throws_anything", []() -> std::expected<void, std::string> { throw 7; }),
         "Command throws_anything failed: unknown error"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command).error(), c.error);

    // A bare task that throws ends alone too; the workers go on serving calls.
    tasks::spawn([] { throw std::runtime_error("not a command"); });
    std::promise<shell::Answer> answered;
    ASSERT_TRUE(dispatch_command("get_model", "{}", state, app,
                                 [&](shell::Answer a) { answered.set_value(std::move(a)); }));
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get().value(), "\"anthropic/claude-sonnet-4-5\"");
}
