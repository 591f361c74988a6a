/*
 * Drives the gateway's life cycle on the shared AppState. start, stop, restart and
 * restart_with_settings each run inside one_step, which holds gateway_life_cycle, and call helpers
 * that take no lock of their own, so a restart's stop, pause and start form a single step. Every
 * start ends in launch: it spawns through start_gateway, waits for health, and stores the handle
 * and connection only for a healthy gateway, while noting_failure keeps the last start error for
 * status. stop_gateway_on_quit skips the step lock and uses the gateway_start slot's closing flag
 * and probed handle to reach a start still in progress.
 */
#include "sidecar/control.h"

#include <cstdio>

#include "clock/clock.h"
#include "config_bridge/config_bridge.h"
#include "paths/paths.h"
#include "settings/settings.h"
#include "state/projects.h"
#include "state/state.h"
#include "tasks/tasks.h"
#include "text/utf8.h"

namespace orvane_desktop::sidecar {

namespace {

constexpr auto RESTART_PAUSE = std::chrono::milliseconds(500);
// What a stop answers when there is no gateway to stop.
constexpr std::string_view NOT_RUNNING = "Gateway is not running";

// A set active project wins; otherwise the default workspace root is turned into exact text. An
// error from either lookup is passed on unchanged. The outer expected of active_project_path
// carries the error and the inner optional says whether a project is set.
std::expected<std::string, std::string> choose_workspace(AppState& state) {
    auto project_path = state::active_project_path(state);
    if (!project_path) return std::unexpected(project_path.error());
    if (*project_path) return **project_path;
    auto root = state::get_default_workspace_root();
    if (!root) return std::unexpected(root.error());
    return text::exact_path_text(*root);
}

// The last lines the gateway wrote to its standard error, each on a line of its own after the
// cause; nothing when it wrote none.
std::string error_output_tail(const GatewayHandle& handle) {
    constexpr std::size_t LINES = 5;
    if (!handle.error_output) return {};
    std::string output = handle.error_output->get();
    std::vector<std::string> lines;
    std::size_t end = output.size();
    // Walks back from the end one line at a time and stops after five kept lines. Blank lines are
    // skipped and do not count. Example: "a\nb\n" first yields the empty piece after the last
    // newline (skipped), then "b", then "a".
    while (end > 0 && lines.size() < LINES) {
        std::size_t begin = output.rfind('\n', end - 1);
        begin = begin == std::string::npos ? 0 : begin + 1;
        std::string line = output.substr(begin, end - begin);
        if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(line);
        // Moves end onto the newline before the line just taken, so the next rfind searches the
        // line above. A begin of 0 means the first line has been read.
        end = begin == 0 ? 0 : begin - 1;
    }
    std::string tail;
    // Lines were gathered newest first, so iterating in reverse restores their order. Each line
    // gets a leading newline so the tail sits under the cause; for the example above the tail is
    // "\na\nb".
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) tail += "\n" + *line;
    return tail;
}

// A start that the stop at close has abandoned: its gateway is stopped by the close.
const std::string START_ABANDONED = "Gateway start abandoned: the application is closing";

// Starts the gateway on a written configuration file and, once healthy, stores it. While it
// is probed the new gateway stays where the stop at close can take it, and nothing is spawned
// or stored once the application is closing.
std::expected<GatewayHandle, std::string> launch(AppState& state, const GatewayConfig& connection,
                                                 const LaunchOptions& options) {
    // The closing check and the spawn share one critical section of gateway_start.
    // stop_gateway_on_quit therefore either sets closing before the spawn or later finds the new
    // handle in probed.
    auto handle = state.gateway_start.with(
        [&](GatewayStart& start) -> std::expected<GatewayHandle, std::string> {
            if (start.closing) return std::unexpected(START_ABANDONED);
            auto spawned = start_gateway(connection, options.start);
            if (spawned) start.probed = *spawned;
            return spawned;
        });
    if (!handle) return std::unexpected(handle.error());
    // The wait happens outside the gateway_start section, so a quit is not held up by it.
    auto health = wait_until_healthy(*handle, options.health_limit);
    // Set before storing, so the stored copy and the returned handle both report the probe's
    // outcome.
    handle->health_status = health.healthy ? HealthStatus::Healthy : HealthStatus::Unhealthy;
    std::optional<GatewayHandle> earlier;
    // gateway_start is entered before gateway_handle here, the same nesting that
    // stop_gateway_on_quit uses.
    bool kept = state.gateway_start.with([&](GatewayStart& start) {
        // Gone from the slot: the close has taken it, and stops it.
        if (!start.probed) return false;
        start.probed.reset();
        // An unhealthy gateway leaves the slot without being stored. It is stopped below, outside
        // the section.
        if (!health.healthy) return true;
        // Only a healthy start records its connection; restart_with_settings later reuses its
        // port.
        state.gateway_config.set(connection);
        earlier = state.gateway_handle.with(
            [&](std::optional<GatewayHandle>& slot) { return std::exchange(slot, *handle); });
        return true;
    });
    if (!kept) return std::unexpected(START_ABANDONED);
    if (!health.healthy) {
        (void)stop_gateway(*handle);
        // An exit during start takes precedence over a taken port, and a taken port over a plain
        // failed probe. The standard error tail is appended to whichever cause applies.
        std::string cause =
            health.exit_status
                ? "Gateway exited during start with status " + std::to_string(*health.exit_status)
            : health.port_taken
                ? "Gateway port " + std::to_string(connection.port) + " is taken by another program"
                : "Gateway failed health check after startup";
        return std::unexpected(cause + error_output_tail(*handle));
    }
    // The replaced gateway would otherwise run on with nothing left to stop it.
    if (earlier) (void)stop_gateway(*earlier);
    return *handle;
}

}  // namespace

// Splits only at a single slash; zero slashes or two or more give the default provider and the
// whole string. Edge cases: "/x" gives an empty provider and "x", and "x/" gives "x" and an empty
// model.
std::pair<std::string, std::string> split_model(const std::string& model) {
    auto slash = model.find('/');
    if (slash != std::string::npos && model.find('/', slash + 1) == std::string::npos)
        return {model.substr(0, slash), model.substr(slash + 1)};
    return {"anthropic", model};
}

std::expected<std::string, std::string> expand_home(const std::string& path) {
    // Expands only "~" alone or "~/..."; "~name/x", paths without a leading tilde and the empty
    // string come back unchanged.
    if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) return path;
    auto home = paths::home_dir();
    // With no known home folder the path is returned as given, with the tilde still in it.
    if (!home) return path;
    auto home_text = text::exact_path_text(*home);
    if (!home_text) return std::unexpected(home_text.error());
    // substr(1) keeps the slash: "~/work" with home "/home/u" gives "/home/u/work".
    return *home_text + path.substr(1);
}

namespace {

// Each step of the life cycle runs alone, and a start records why it failed (or that it did
// not) for the status to show.
template <class F>
auto one_step(AppState& state, F&& step) {
    // Held for the whole step and released on return or on an exception.
    std::lock_guard alone(state.gateway_life_cycle);
    return step();
}

template <class T>
std::expected<T, std::string> noting_failure(AppState& state, std::expected<T, std::string> made) {
    // A success clears any earlier failure, so status does not show a stale error; stop never
    // touches this field.
    state.gateway_failure.set(made ? std::nullopt : std::optional<std::string>(made.error()));
    return made;
}

std::expected<GatewayHandle, std::string> start_locked(AppState& state,
                                                       const LaunchOptions& options) {
    // Checks run in order: agent, workspace, port, token, configuration file. The first failure is
    // returned and nothing is spawned.
    auto agent = state.agent_config.get();
    if (!agent)
        return std::unexpected(std::string("Agent not configured. Please configure agent first."));
    auto [provider, model] = split_model(agent->model);

    auto workspace = choose_workspace(state);
    if (!workspace) return std::unexpected(workspace.error());
    auto port = find_available_port();
    if (!port) return std::unexpected(port.error());
    auto token = generate_token();
    if (!token) return std::unexpected(token.error());

    // No server list here; only restart_with_settings passes the servers enabled in the settings.
    auto path = config_bridge::generate_and_save_config({.model = model,
                                                         .api_key = agent->api_key,
                                                         .provider = provider,
                                                         .workspace = *workspace,
                                                         .token = *token,
                                                         .agent_name = agent->name,
                                                         .mcp_servers = std::nullopt,
                                                         .port = *port});
    if (!path) return std::unexpected(path.error());
    return launch(state,
                  {.workspace = *workspace, .config_path = *path, .token = *token, .port = *port},
                  options);
}

std::expected<void, std::string> stop_locked(AppState& state) {
    // The handle is taken out before stopping, so the slot is empty even when stop_gateway fails.
    auto handle = state.gateway_handle.with(
        [](std::optional<GatewayHandle>& slot) { return std::exchange(slot, {}); });
    if (!handle) return std::unexpected(std::string(NOT_RUNNING));
    return stop_gateway(*handle);
}

std::expected<GatewayHandle, std::string> start_noted(AppState& state,
                                                      const LaunchOptions& options) {
    return noting_failure(state, start_locked(state, options));
}

}  // namespace

std::expected<GatewayHandle, std::string> start(AppState& state, const LaunchOptions& options) {
    return one_step(state, [&] { return start_noted(state, options); });
}

std::expected<void, std::string> stop(AppState& state) {
    return one_step(state, [&] { return stop_locked(state); });
}

json::Value status(AppState& state) {
    // The whole reply is built inside the handle's with, and gateway_failure is read nested within
    // it.
    return state.gateway_handle.with([&state](std::optional<GatewayHandle>& slot) {
        json::Value out = json::Value::object();
        if (!slot) {
            // An error appears only when nothing is stored and the last start failed.
            if (auto failure = state.gateway_failure.get()) out["error"] = *failure;
            out["pid"] = nullptr;
            out["port"] = nullptr;
            out["running"] = false;
            out["status"] = "stopped";
            return out;
        }
        // A gateway that ended by itself is no longer running, whatever its probe said.
        std::optional<int> exited;
        // A handle without a process keeps the health it was given.
        if (slot->process)
            exited = slot->process->with([](process::Child& child) { return child.try_wait(); });
        if (exited) {
            // Written into the stored handle itself, not only into the reply.
            slot->health_status = HealthStatus::Stopped;
            out["error"] =
                "Gateway exited with status " + std::to_string(*exited) + error_output_tail(*slot);
        }
        std::uint64_t now = clock::now_seconds();
        out["pid"] = slot->pid;
        out["port"] = slot->port;
        out["running"] = slot->health_status == HealthStatus::Healthy;
        out["status"] = std::string(health_status_name(slot->health_status));
        // Clamped to 0 when the clock reads at or before start_time, because the unsigned
        // subtraction would otherwise wrap.
        out["uptime"] = now > slot->start_time ? now - slot->start_time : 0;
        return out;
    });
}

std::expected<void, std::string> restart(AppState& state, const LaunchOptions& options) {
    return one_step(state, [&]() -> std::expected<void, std::string> {
        (void)stop_locked(state);
        tasks::sleep_for(RESTART_PAUSE);
        auto started = start_noted(state, options);
        if (!started) return std::unexpected(started.error());
        return {};
    });
}

namespace {

std::expected<GatewayHandle, std::string> restart_with_settings_locked(
    AppState& state, const LaunchOptions& options) {
    // Loading the settings also comes before the stop, so an unreadable settings file leaves the
    // running gateway alone.
    auto settings = settings::load_settings_to_act_on();
    if (!settings) return std::unexpected(settings.error());
    // A workspace that cannot be named leaves the running gateway alone.
    auto expanded = expand_home(settings->workspace_path);
    if (!expanded) return std::unexpected(expanded.error());
    std::string workspace = std::move(*expanded);
    (void)stop_locked(state);
    tasks::sleep_for(RESTART_PAUSE);

    // The port of the gateway started last, unless something else has taken it meanwhile.
    std::uint16_t port =
        state.gateway_config.with([](std::optional<GatewayConfig>& config) -> std::uint16_t {
            // gateway_config holds the last healthy start's connection, and the stop above has
            // just released its port. With no earlier config, or a port that is now busy, the
            // range is scanned, and FIRST_PORT is used when the scan finds nothing.
            if (config && port_is_free(config->port)) return config->port;
            return find_available_port().value_or(FIRST_PORT);
        });
    auto token = generate_token();
    if (!token) return std::unexpected(token.error());
    auto path = config_bridge::generate_and_save_config(
        {.model = settings->model,
         .api_key = settings->api_key.value_or(""),
         .provider = settings->provider,
         .workspace = workspace,
         .token = *token,
         .agent_name = settings->agent_name,
         .mcp_servers = config_bridge::enabled_mcp_servers(settings->mcp_servers),
         .port = port});
    if (!path) return std::unexpected(path.error());
    return launch(state,
                  {.workspace = workspace, .config_path = *path, .token = *token, .port = port},
                  options);
}

}  // namespace

std::expected<void, std::string> restart_with_settings(AppState& state,
                                                       const LaunchOptions& options) {
    return one_step(state, [&]() -> std::expected<void, std::string> {
        // Noting wraps the whole step, so a failure in the settings, workspace, token or
        // configuration file is recorded too, not only a failed launch.
        auto started = noting_failure(state, restart_with_settings_locked(state, options));
        if (!started) return std::unexpected(started.error());
        return {};
    });
}

void spawn_auto_start_gateway(AppState& state) {
    // The task captures state by reference, so the AppState must outlive it.
    tasks::spawn([&state] {
        tasks::sleep_for(std::chrono::seconds(1));
        // Checked before calling start, so a missing agent neither prints a failure nor records
        // one through noting_failure.
        if (!state.agent_config.with(
                [](const std::optional<state::AgentConfig>& c) { return c.has_value(); }))
            return;
        // start takes the life-cycle lock, so it waits for any command step already running.
        if (auto started = start(state); started) {
            std::fputs("ViruZuvi Gateway started successfully\n", stdout);
            std::fflush(stdout);
        } else {
            std::fprintf(stderr, "Failed to auto-start Gateway: %s\n", started.error().c_str());
        }
    });
}

std::expected<void, std::string> stop_gateway_on_quit(AppState& state) {
    // Without the life-cycle lock: a start under way is abandoned, not waited for. Once the
    // slot says closing, no start spawns or stores a gateway, so these two are the last.
    auto [probed, stored] = state.gateway_start.with([&](GatewayStart& start) {
        start.closing = true;
        // Both slots are emptied in the same section that sets closing. A launch that finishes
        // afterwards finds probed empty and returns START_ABANDONED without storing anything.
        return std::pair(std::exchange(start.probed, {}),
                         state.gateway_handle.with([](std::optional<GatewayHandle>& slot) {
                             return std::exchange(slot, {});
                         }));
    });
    std::expected<void, std::string> stopped;
    // Gives "Gateway is not running" only when neither slot held a handle.
    if (!probed && !stored) stopped = std::unexpected(std::string(NOT_RUNNING));
    for (const auto& handle : {probed, stored}) {
        if (!handle) continue;
        auto outcome = stop_gateway(*handle);
        // Both handles are stopped even when the first stop fails; the first failure is the one
        // kept.
        if (stopped && !outcome) stopped = outcome;
    }
    if (stopped) {
        std::fputs("ViruZuvi Gateway stopped cleanly\n", stdout);
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "Failed to stop Gateway on quit: %s\n", stopped.error().c_str());
    }
    return stopped;
}

}  // namespace orvane_desktop::sidecar
