// What the gateway commands and the two gateway tasks do with the shared state: start,
// stop, status and the two restarts, and the gateway's background work around the window's
// life (started one second after set-up, stopped when the window closes).
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "json/json.h"
#include "sidecar/sidecar.h"
#include "state/app_state.h"

namespace orvane_desktop::sidecar {

struct LaunchOptions {
    StartOptions start;
    std::chrono::seconds health_limit = HEALTH_CHECK_LIMIT;
};

// Starts a gateway from the agent configuration; once it is healthy its connection data and
// handle are stored, and a gateway started earlier is stopped.
std::expected<GatewayHandle, std::string> start(AppState& state, const LaunchOptions& options = {});

// Takes the handle out of the state and stops its process; "Gateway is not running" without one.
std::expected<void, std::string> stop(AppState& state);

// {pid, port, running, status[, uptime]}; a gateway that has exited reports "Stopped".
json::Value status(AppState& state);

// Stops the gateway, waits half a second and starts it again from the agent configuration.
std::expected<void, std::string> restart(AppState& state, const LaunchOptions& options = {});

// Stops the gateway, waits half a second and starts it with a configuration written from the
// settings file (its provider, model, key, agent name, workspace and enabled MCP servers).
std::expected<void, std::string> restart_with_settings(AppState& state,
                                                       const LaunchOptions& options = {});

// Starts the detached auto-start task; returns at once. One second later, when an agent is
// configured, it starts the gateway and prints "ViruZuvi Gateway started successfully" (or
// "Failed to auto-start Gateway: ..." on standard error).
void spawn_auto_start_gateway(AppState& state);

// Stops the gateway held in the state, and one whose start is under way, waiting for them to
// exit, and prints the outcome line ("ViruZuvi Gateway stopped cleanly", or "Failed to stop
// Gateway on quit: ..." on standard error, "Gateway is not running" when there is none); the
// caller prints nothing more. It never waits for another step of the life cycle: the start
// under way is abandoned, and from now on no start spawns a gateway.
std::expected<void, std::string> stop_gateway_on_quit(AppState& state);

// The provider and the model name that the gateway's `primary` joins with a slash:
// "openai/gpt-4o" gives "openai" and "gpt-4o"; a bare model name (or one with several
// slashes) gives "anthropic" and the whole model.
std::pair<std::string, std::string> split_model(const std::string& model);

// A leading "~" of a settings path stands for the home folder; a home folder whose path is not
// UTF-8 is refused ("Path is not valid UTF-8: ...") rather than named by another text.
std::expected<std::string, std::string> expand_home(const std::string& path);

}  // namespace orvane_desktop::sidecar
