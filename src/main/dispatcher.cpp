#include <algorithm>
#include <exception>
#include <memory>
#include <new>

#include "main/command_table.h"
#include "tasks/tasks.h"

namespace orvane_desktop {

namespace detail {

std::string invalid_arg(std::string_view command, std::string_view key,
                        const std::string& message) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + message;
}

std::string missing_key(std::string_view command, std::string_view key) {
    return invalid_arg(
        command, key,
        "command " + std::string(command) + " missing required key " + std::string(key));
}

}  // namespace detail

namespace {

// A message given to the conversation store stands one level deeper in its file (in the list
// of the conversation's messages) than in the arguments (under their object): arguments nest
// one level less than a stored file may, so that every message accepted reads back. A value
// nested deeper is refused by the command that reads it.
constexpr json::ParseOptions ARGUMENTS{.max_depth = json::MAX_DEPTH - 1,
                                       .deep_values_skipped = true};

// The error text of a command that threw, out of memory included; its call is answered
// with it like any other failure. Call only inside a catch block.
std::string thrown_error(std::string_view command) {
    std::string cause;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        cause = "out of memory";
    } catch (const std::exception& e) {
        cause = e.what();
    } catch (...) {
        cause = "unknown error";
    }
    return "Command " + std::string(command) + " failed: " + cause;
}

}  // namespace

std::span<const CommandRow> command_table() {
    static const std::vector<CommandRow> table = [] {
        std::vector<CommandRow> all;
        for (auto group : {core_commands, gateway_commands, runtime_commands, chat_commands,
                           wallet_commands, shell_commands}) {
            auto rows = group();
            std::move(rows.begin(), rows.end(), std::back_inserter(all));
        }
        return all;
    }();
    return table;
}

bool dispatch_command(std::string_view name, std::string args_json, AppState& state,
                      shell::App& app, shell::Reply reply) {
    auto table = command_table();
    auto found = std::find_if(table.begin(), table.end(),
                              [&](const CommandRow& r) { return r.name == name; });
    if (found == table.end()) return false;
    const CommandRow& command = *found;
    if (command.runs_on == RunsOn::MainThread) {
        command.run_on_main(app, std::move(reply));
        return true;
    }
    spawn_command_task(command, std::move(args_json), state, app, std::move(reply));
    return true;
}

void spawn_command_task(const CommandRow& command, std::string args_json, AppState& state,
                        shell::App& app, shell::Reply reply) {
    tasks::spawn([&command, &state, &app, args = std::move(args_json), reply = std::move(reply)] {
        shell::Answer answer;
        try {
            // Read here, once, on the worker: the caller has only checked the text. Arguments
            // that are not JSON count as none.
            auto parsed = json::parse(args, ARGUMENTS);
            json::Node args_node = parsed ? std::move(*parsed) : json::Node{};
            answer = command.run(CallContext{command.name, args_node, state, app});
        } catch (...) {
            answer = std::unexpected(thrown_error(command.name));
        }
        reply(std::move(answer));
    });
}

}  // namespace orvane_desktop
