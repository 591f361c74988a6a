// Finding, configuring, starting and stopping the runtime program.
#include <poll.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <system_error>

#include "agent/agent.h"
#include "files/files.h"
#include "paths/paths.h"
#include "state/projects.h"
#include "state/state.h"
#include "text/utf8.h"

namespace orvane_desktop::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t RUNTIME_GATEWAY_PORT = 18900;
// How long a runtime is given to end by itself before it is killed.
constexpr auto STOP_LIMIT = std::chrono::seconds(5);
// How long a stop waits for the runtime's slot before it interrupts the exchange holding it.
constexpr auto EXCHANGE_GRACE = std::chrono::milliseconds(100);
// How long an exchange that lost its pipe waits for the runtime's exit to show.
constexpr auto EXIT_NOTICE = std::chrono::milliseconds(1000);

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::optional<fs::path> executable_dir() {
    auto exe = paths::executable_path();
    if (!exe) return std::nullopt;
    return exe->parent_path();
}

// Beside the executable (installed and bundled layouts), then relative to the working
// folder (running from a source checkout), then the global npm install.
std::optional<fs::path> find_runtime_script() {
    std::vector<fs::path> candidates;
    if (auto exe_dir = executable_dir()) {
        candidates.push_back(*exe_dir / "resources" / "runtime" / "dist" / "cli.js");
        candidates.push_back(*exe_dir / ".." / "Resources" / "runtime" / "dist" / "cli.js");
        candidates.push_back(*exe_dir / "resources" / "dist" / "cli.js");
    }
    if (auto cwd = paths::current_dir())
        candidates.push_back(*cwd / ".." / ".." / "runtime" / "dist" / "cli.js");
    if (auto cwd = paths::current_dir())
        candidates.push_back(*cwd / ".." / "runtime" / "dist" / "cli.js");
    candidates.emplace_back("/usr/local/lib/node_modules/@orvane/runtime/dist/cli.js");
    for (const auto& candidate : candidates) {
        if (entry_exists(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string find_node() {
    if (auto exe_dir = executable_dir()) {
        for (const auto& candidate :
             {*exe_dir / "resources" / "node", *exe_dir / "resources" / "node.exe",
              *exe_dir / ".." / "Resources" / "node"}) {
            if (entry_exists(candidate)) return text::path_text(candidate);
        }
    }
    return "node";
}

std::expected<std::string, std::string> workspace_text(
    const std::optional<std::string>& workspace_path) {
    if (workspace_path) return *workspace_path;
    if (auto root = state::get_default_workspace_root()) return text::exact_path_text(*root);
    return std::string("/tmp/orvane-agent");
}

json::Value runtime_config(const AgentRuntimeConfig& config, const std::string& workspace,
                           const ChainSettings& chain) {
    return json::Value{
        {"agentName", config.agent_name},
        {"model", config.model},
        {"viruzuvi",
         {{"apiKeys", {{"anthropic", config.api_key}}}, {"port", RUNTIME_GATEWAY_PORT}}},
        {"orvane",
         {{"contracts",
           {{"batcher", chain.batcher_address},
            {"core", chain.core_address},
            {"registry", chain.registry_address},
            {"reputation", chain.reputation_address},
            {"staking", chain.staking_address}}},
          {"rpcUrl", chain.rpc_url},
          {"walletPath", workspace + "/.orvane/wallet.json"}}},
        {"workspacePath", workspace},
    };
}

}  // namespace

std::expected<process::Child, std::string> start_agent_runtime(AgentRuntimeConfig config,
                                                               const ChainSettings& chain) {
    auto script = find_runtime_script();
    if (!script)
        return std::unexpected(std::string(
            "Orvane runtime not found. Run 'npm run build' in desktop/runtime/ first."));
    std::string node = find_node();

    auto workspace_or = workspace_text(config.workspace_path);
    if (!workspace_or) return std::unexpected(workspace_or.error());
    const std::string& workspace = *workspace_or;
    fs::path config_path = fs::path(workspace) / ".orvane" / "runtime-config.json";
    auto text = json::to_pretty(runtime_config(config, workspace, chain));
    if (!text) return std::unexpected("Failed to write runtime config: " + text.error());
    if (auto made = files::create_dirs(config_path.parent_path()); !made)
        return std::unexpected("Failed to create config dir: " + made.error());
    // The file holds the API key: private from its creation, also when it existed before.
    if (auto written = files::write_atomic(
            config_path, *text, {.mode = 0600, .secret = true, .remove_abandoned = true});
        !written)
        return std::unexpected("Failed to write runtime config: " + written.error());

    process::Spec spec{
        .program = node,
        .args = {text::path_text(*script), "--config", text::path_text(config_path)},
        .env = {{"ANTHROPIC_API_KEY", config.api_key}},
        .in = process::Stdio::Piped,
        .out = process::Stdio::Piped,
        .err = process::Stdio::Null,
        .cwd = std::nullopt,
        // Catchable, so that a runtime whose back end has died still ends its MCP servers.
        .parent_death_signal = SIGTERM,
        // Its MCP servers stay in its group, so that a stop (or our end) reaches them too, also
        // when the runtime itself cannot act on it.
        .own_group = true,
        .group_grace = STOP_LIMIT,
    };
    auto child = process::Child::spawn(spec);
    if (!child) return std::unexpected("Failed to start agent runtime: " + child.error());
    return child;
}

std::expected<void, std::string> stop_agent_runtime(process::Child runtime) {
    if (runtime.has_stdin()) {
        // No answer is read; a runtime that cannot take the line is killed below anyway.
        if (auto line = json::to_compact(RuntimeMessage{0, "shutdown", json::Value::object()}))
            (void)runtime.write_all(*line + "\n");
    }
    // A failed check goes on to the kill, like a runtime that is still running. A runtime that
    // has been stopped (SIGSTOP) cannot read the request: it is killed after the grace too.
    (void)runtime.wait_exit_for(STOP_LIMIT);
    // Whatever is left of its group (an MCP server that ignored the runtime's own stop) ends
    // with it.
    if (auto ended = runtime.kill_group_and_wait(); !ended)
        return std::unexpected("Failed to kill runtime: " + ended.error());
    return {};
}

namespace {

// The runtime's standard output has no writer left: it has exited, or is about to.
bool output_closed(const process::Child& runtime) {
    if (runtime.stdout_fd() < 0) return false;
    pollfd watch{runtime.stdout_fd(), POLLIN, 0};
    return ::poll(&watch, 1, 0) == 1 && (watch.revents & POLLHUP) != 0;
}

// A runtime's end as its status says it.
void record_end(AgentStatus& status, const process::SignalHandle::Ended& ended) {
    status = AgentStatus{.running = false,
                         .pid = std::nullopt,
                         .process = {},
                         .exit_status = ended.code,
                         .signal = ended.signal};
}

// Tells the page the runtime's status as it has just changed.
void tell_status(shell::App& app, const AgentStatus& status) {
    // Without a window there is no page to tell.
    if (auto text = json::to_compact(status)) (void)app.emit(AGENT_STATUS_EVENT, *text);
}

// Records the end of the runtime `pid` and tells the page, unless the status is no longer that
// runtime's: a runtime started since is told by its own start, and an end recorded already has
// been told.
void tell_end(AgentStatus& status, shell::App& app, std::uint32_t pid,
              const process::SignalHandle::Ended& ended) {
    if (status.pid != pid) return;
    record_end(status, ended);
    tell_status(app, status);
}

}  // namespace

void watch_runtime_end(AppState& state, shell::App& app, const process::SignalHandle& runtime,
                       std::uint32_t pid) {
    runtime.on_end([&state, &app, pid](process::SignalHandle::Ended ended) {
        state.agent_status.with([&](AgentStatus& status) { tell_end(status, app, pid, ended); });
    });
}

std::optional<std::string> stopped_runtime(AppState& state, process::Child& runtime,
                                           bool after_failure) {
    // An exchange that failed on a closed pipe waits a moment for the exit it announces.
    if (after_failure && output_closed(runtime)) (void)runtime.wait_exit_for(EXIT_NOTICE);
    auto ended = runtime.signal_handle().ended();
    if (!ended) return std::nullopt;
    state.agent_status.with([&](AgentStatus& status) {
        if (status.pid == static_cast<std::uint32_t>(runtime.pid())) record_end(status, *ended);
    });
    return std::string(AGENT_STOPPED);
}

namespace {

// Takes the runtime out of its slot. An exchange holds the slot until the runtime answers,
// which a runtime that has stopped answering never does: the stop then asks the runtime to end
// (SIGTERM, which it takes as "shutdown"), kills it when it still holds on after five seconds,
// and the exchange ends with the runtime's output.
std::expected<std::optional<process::Child>, std::string> take_runtime(AppState& state) {
    auto take = [](std::optional<process::Child>& slot) {
        return std::exchange(slot, std::nullopt);
    };
    if (auto taken = state.agent_process.try_with_for(EXCHANGE_GRACE, take))
        return std::move(*taken);
    auto runtime = state.agent_status.get().process;
    for (int signal : {SIGTERM, SIGKILL}) {
        if (runtime) (void)runtime.send(signal);
        if (auto taken = state.agent_process.try_with_for(STOP_LIMIT, take))
            return std::move(*taken);
    }
    return std::unexpected(std::string("Runtime exchange did not end after kill signal"));
}

std::expected<void, std::string> start_locked(AppState& state, shell::App& app) {
    auto config = state.agent_config.get();
    if (!config) return std::unexpected(std::string("Agent not configured"));
    auto address = state.wallet_info.with([](const std::optional<WalletInfo>& wallet) {
        return wallet ? std::optional<std::string>(wallet->address) : std::nullopt;
    });
    if (!address) return std::unexpected(std::string("Wallet not loaded"));
    auto workspace = state::active_project_path(state);
    if (!workspace) return std::unexpected(workspace.error());

    auto runtime = start_agent_runtime(
        AgentRuntimeConfig{
            .agent_name = config->agent_id.value_or("default"),
            .model = config->model,
            .api_key = config->api_key,
            .wallet_address = *address,
            .workspace_path = *workspace,
        },
        state.chain);
    if (!runtime) return std::unexpected(runtime.error());

    // An earlier runtime is ended with its group, as a stop ends it, before the new one is
    // recorded: one left running would go on untracked beside it.
    auto earlier = take_runtime(state);
    if (!earlier) {
        (void)stop_agent_runtime(std::move(*runtime));
        return std::unexpected(earlier.error());
    }
    if (*earlier) (void)stop_agent_runtime(std::move(**earlier));
    auto pid = static_cast<std::uint32_t>(runtime->pid());
    auto handle = runtime->signal_handle();
    state.agent_process.with([&](std::optional<process::Child>& slot) {
        slot = std::move(*runtime);
        state.agent_status.with([&](AgentStatus& status) {
            status = AgentStatus{true, pid, handle};
            tell_status(app, status);
        });
    });
    // Watched from its start: the page learns of an end at once, whoever asks or not.
    watch_runtime_end(state, app, handle, pid);
    forget_kept_reads(state);
    return {};
}

// `app` is told of the end, as the runtime's watch would tell it; a restart passes none, since
// its start tells the page of the runtime that follows.
std::expected<void, std::string> stop_locked(AppState& state, shell::App* app) {
    auto taken = take_runtime(state);
    if (!taken) return std::unexpected(taken.error());
    auto& runtime = *taken;
    if (!runtime) return std::unexpected(std::string(AGENT_NOT_RUNNING));
    auto pid = static_cast<std::uint32_t>(runtime->pid());
    auto handle = runtime->signal_handle();
    auto stopped = stop_agent_runtime(std::move(*runtime));
    forget_kept_reads(state);
    if (!stopped) return stopped;
    state.agent_status.with([&](AgentStatus& status) {
        // Told once: here, unless the watch on the runtime has come first.
        if (auto ended = handle.ended(); app && ended) tell_end(status, *app, pid, *ended);
        status = AgentStatus{false, std::nullopt};
    });
    return {};
}

}  // namespace

std::expected<void, std::string> start_agent(AppState& state, shell::App& app) {
    std::lock_guard step(state.agent_life_cycle);
    return start_locked(state, app);
}

std::expected<void, std::string> stop_agent(AppState& state, shell::App& app) {
    std::lock_guard step(state.agent_life_cycle);
    return stop_locked(state, &app);
}

std::expected<void, std::string> restart_agent(AppState& state, shell::App& app) {
    std::lock_guard step(state.agent_life_cycle);
    // A runtime that has ended is taken out and reaped like a running one.
    if (auto stopped = stop_locked(state, nullptr);
        !stopped && stopped.error() != AGENT_NOT_RUNNING)
        return stopped;
    return start_locked(state, app);
}

AgentStatus get_agent_status(AppState& state) {
    return state.agent_status.with([](AgentStatus& status) {
        // A runtime that has ended by itself is seen here, whatever holds its slot meanwhile.
        if (status.running) {
            if (auto ended = status.process.ended()) record_end(status, *ended);
        }
        return status;
    });
}

}  // namespace orvane_desktop::agent
