// The command table: one row per command (name, parameters, where it runs, function).
// A command is a plain function of typed parameters returning `std::expected<T, std::string>`;
// its row says where each parameter comes from:
//
//   row("set_model", set_model, arg<std::string>("model"), state_param)
//
// `arg<T>(key)` reads a required argument, `opt<T>(key)` an optional one (absent or null:
// none), `state_param` supplies the AppState and `app_param` the application handle.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/json.h"
#include "shell/app.h"
#include "state/app_state.h"

namespace orvane_desktop {

struct CallContext {
    std::string_view command;
    const json::Node& args;
    AppState& state;
    shell::App& app;
};

struct ParamInfo {
    std::string_view key;  // empty for `state` and `app`
    bool optional = false;
};

enum class RunsOn { Task, MainThread };

struct CommandRow {
    std::string_view name;
    std::vector<ParamInfo> params;
    RunsOn runs_on = RunsOn::Task;
    // Task commands: reads the arguments, runs the command, answers.
    std::function<shell::Answer(const CallContext&)> run;
    // Main-thread commands answer later through the reply.
    std::function<void(shell::App&, shell::Reply)> run_on_main;
};

template <class T>
struct Arg {
    std::string_view key;
};
template <class T>
struct Opt {
    std::string_view key;
};
struct StateParam {};
struct AppParam {};

template <class T>
constexpr Arg<T> arg(std::string_view key) {
    return {key};
}
template <class T>
constexpr Opt<T> opt(std::string_view key) {
    return {key};
}
inline constexpr StateParam state_param{};
inline constexpr AppParam app_param{};

namespace detail {

std::string missing_key(std::string_view command, std::string_view key);
std::string invalid_arg(std::string_view command, std::string_view key, const std::string& message);

template <class T>
std::expected<T, std::string> fill(const CallContext& call, const Arg<T>& p) {
    const json::Node* node = call.args.find(p.key);
    if (!node) return std::unexpected(missing_key(call.command, p.key));
    auto value = json::read<T>(*node, {.positions = false});
    if (!value) return std::unexpected(invalid_arg(call.command, p.key, value.error()));
    return value;
}

template <class T>
std::expected<std::optional<T>, std::string> fill(const CallContext& call, const Opt<T>& p) {
    const json::Node* node = call.args.find(p.key);
    if (!node || node->kind == json::Node::Kind::Null) return std::optional<T>{};
    auto value = json::read<T>(*node, {.positions = false});
    if (!value) return std::unexpected(invalid_arg(call.command, p.key, value.error()));
    return std::optional<T>{std::move(*value)};
}

inline std::expected<std::reference_wrapper<AppState>, std::string> fill(const CallContext& call,
                                                                         StateParam) {
    return std::ref(call.state);
}
inline std::expected<std::reference_wrapper<shell::App>, std::string> fill(const CallContext& call,
                                                                           AppParam) {
    return std::ref(call.app);
}

template <class T>
struct IsOpt : std::false_type {};
template <class T>
struct IsOpt<Opt<T>> : std::true_type {};

template <class R>
shell::Answer encode(R&& result) {
    using V = typename std::remove_cvref_t<R>::value_type;
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_void_v<V>) {
        return std::string("null");
    } else {
        auto text = json::to_compact(std::move(*result));
        if (!text) return std::unexpected(text.error());
        return std::move(*text);
    }
}

}  // namespace detail

// Builds the row of a task command from its function and parameter sources.
template <class F, class... P>
CommandRow row(std::string_view name, F function, P... params) {
    CommandRow r;
    r.name = name;
    r.params = {ParamInfo{[&] {
                              if constexpr (requires { params.key; })
                                  return params.key;
                              else
                                  return std::string_view{};
                          }(),
                          detail::IsOpt<P>::value}...};
    r.run = [function, params...](const CallContext& call) -> shell::Answer {
        std::string error;
        auto filled = std::tuple{detail::fill(call, params)...};
        bool ok = std::apply(
            [&](auto&... f) {
                return ([&] {
                    if (f) return true;
                    error = f.error();
                    return false;
                }() && ...);
            },
            filled);
        if (!ok) return std::unexpected(error);
        return detail::encode(
            std::apply([&](auto&... f) { return function(std::move(*f)...); }, filled));
    };
    return r;
}

// The rows of each subsystem's command file.
std::vector<CommandRow> core_commands();
std::vector<CommandRow> gateway_commands();
std::vector<CommandRow> runtime_commands();
std::vector<CommandRow> chat_commands();
std::vector<CommandRow> wallet_commands();
std::vector<CommandRow> shell_commands();

// Every command, built once.
std::span<const CommandRow> command_table();

// Starts the call and answers whether it was taken; an unknown name is not taken and the
// shell answers "Command {} not found". Called on the main thread; never waits.
bool dispatch_command(std::string_view name, std::string args_json, AppState& state,
                      shell::App& app, shell::Reply reply);

// Runs a task command on the run time and hands its answer to the reply. The call is
// always answered: a command that throws answers "Command {name} failed: {cause}".
void spawn_command_task(const CommandRow& command, std::string args_json, AppState& state,
                        shell::App& app, shell::Reply reply);

}  // namespace orvane_desktop
