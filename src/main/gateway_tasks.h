// The gateway's background work around the window's life: started one second after
// set-up, stopped when the window closes.
#pragma once

#include <expected>
#include <string>

#include "state/app_state.h"

namespace orvane_desktop {

// Starts the detached auto-start task; returns at once.
void spawn_auto_start_gateway(AppState& state);

// Stops the gateway held in the state, waiting for it to exit, and prints the outcome line
// ("ViruZuvi Gateway stopped cleanly", or "Failed to stop Gateway on quit: ..." on standard
// error, "Gateway is not running" when there is none); the caller prints nothing more.
std::expected<void, std::string> stop_gateway_on_quit(AppState& state);

}  // namespace orvane_desktop
