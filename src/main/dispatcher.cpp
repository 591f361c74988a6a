#include <algorithm>
#include <memory>

#include "main/command_table.h"
#include "tasks/tasks.h"

namespace orvane_desktop {

namespace detail {

std::string invalid_arg(std::string_view command, std::string_view key, const std::string& message) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + message;
}

std::string missing_key(std::string_view command, std::string_view key) {
    return invalid_arg(command, key,
                       "command " + std::string(command) + " missing required key " + std::string(key));
}

}  // namespace detail

std::span<const CommandRow> command_table() {
    static const std::vector<CommandRow> table = [] {
        std::vector<CommandRow> all;
        for (auto group : {core_commands, gateway_commands, runtime_commands, chat_commands, wallet_commands,
                           shell_commands}) {
            auto rows = group();
            std::move(rows.begin(), rows.end(), std::back_inserter(all));
        }
        return all;
    }();
    return table;
}

bool dispatch_command(std::string_view name, std::string args_json, AppState& state, shell::App& app, Reply reply) {
    auto table = command_table();
    auto found = std::find_if(table.begin(), table.end(), [&](const CommandRow& r) { return r.name == name; });
    if (found == table.end()) return false;
    const CommandRow& command = *found;
    if (command.runs_on == RunsOn::MainThread) {
        command.run_on_main(app, std::move(reply));
        return true;
    }
    tasks::spawn([&command, &state, &app, args = std::move(args_json), reply = std::move(reply)] {
        // The page always sends an object; anything unreadable counts as no arguments.
        auto parsed = json::parse(args);
        json::Node args_node = parsed ? std::move(*parsed) : json::Node{};
        reply(command.run(CallContext{command.name, args_node, state, app}));
    });
    return true;
}

}  // namespace orvane_desktop
