// The one shared state object. Each slot has its own lock and is reached only through it.
//
// Lock order, where two slots are held at once:
//   active_project_id before projects; agent_process before agent_status;
//   wallet_key before wallet_info; agent_process before runtime_reads. The gateway's handle
//   and connection data are stored one after the other, never nested.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "process/process.h"
#include "state/locked.h"
#include "state/records.h"

namespace orvane_desktop {

inline constexpr const char* DEFAULT_MODEL = "anthropic/claude-sonnet-4-5";

struct AppState {
    explicit AppState(std::vector<Project> loaded_projects, ChainSettings chain_settings);

    Locked<std::optional<WalletInfo>> wallet_info;
    Locked<std::optional<state::AgentConfig>> agent_config;
    Locked<AgentStatus> agent_status;
    Locked<std::optional<process::Child>> agent_process;
    // The runtime's last answer to each read (method and parameters), given while a long
    // exchange holds the runtime.
    Locked<std::map<std::string, json::Value>> runtime_reads;
    Locked<std::optional<std::string>> wallet_key;
    Locked<std::string> current_model;
    Locked<std::vector<Project>> projects;
    Locked<std::optional<std::string>> active_project_id;
    Locked<std::optional<std::string>> active_conversation_id;
    Locked<std::optional<GatewayHandle>> gateway_handle;
    Locked<std::optional<sidecar::GatewayConfig>> gateway_config;

    // Fixed for the life of the process; the built-in values unless a test build chose others.
    const ChainSettings chain;
};

}  // namespace orvane_desktop
