// The one shared state object. Each slot has its own lock and is reached only through it.
//
// Lock order, where two slots are held at once:
//   active_project_id before projects; agent_process before agent_status;
//   wallet_key before wallet_info; agent_process before runtime_reads; gateway_handle before
//   gateway_failure (the status reads the cause while it holds the handle); gateway_start
//   before gateway_config and gateway_handle (a start stores its gateway while it holds
//   gateway_start, so that the stop at close finds that gateway in one slot or the other).
//   The gateway's handle and connection data are stored one after the other, never nested.
// The two life-cycle locks are taken before any slot and never together: every start, stop
// and restart of the gateway holds `gateway_life_cycle` throughout, and every start, stop and
// restart of the agent runtime holds `agent_life_cycle`, so each runs as one step of a queue.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "process/process.h"
#include "state/locked.h"
#include "state/records.h"

namespace orvane_desktop {

inline constexpr const char* DEFAULT_MODEL = "anthropic/claude-sonnet-4-5";

// The runtime's last answer to each read (method and parameters), given while a long exchange
// holds the runtime. `changes` counts the events that make kept answers unusable: a write to
// the runtime, a change of the open project, an agent start or stop. An answer read across
// one of them is not kept.
struct RuntimeReads {
    std::uint64_t changes = 0;
    std::map<std::string, json::Value> kept;

    void forget() {
        ++changes;
        kept.clear();
    }
};

// A gateway start that has spawned its process and still probes it, and whether the
// application is closing (then no start spawns another).
struct GatewayStart {
    std::optional<GatewayHandle> probed;
    bool closing = false;
};

struct AppState {
    explicit AppState(std::vector<Project> loaded_projects, ChainSettings chain_settings);

    Locked<std::optional<WalletInfo>> wallet_info;
    Locked<std::optional<state::AgentConfig>> agent_config;
    Locked<AgentStatus> agent_status;
    Locked<std::optional<process::Child>> agent_process;
    Locked<RuntimeReads> runtime_reads;
    Locked<std::optional<std::string>> wallet_key;
    Locked<std::string> current_model;
    Locked<std::vector<Project>> projects;
    Locked<std::optional<std::string>> active_project_id;
    Locked<std::optional<std::string>> active_conversation_id;
    Locked<std::optional<GatewayHandle>> gateway_handle;
    Locked<std::optional<sidecar::GatewayConfig>> gateway_config;
    // Why the last gateway start failed; empty once a start succeeds.
    Locked<std::optional<std::string>> gateway_failure;
    // Reached by the stop at close without the life-cycle lock, which a start holds while it
    // probes: the close abandons the start instead of waiting behind it.
    Locked<GatewayStart> gateway_start;

    std::mutex gateway_life_cycle;
    std::mutex agent_life_cycle;

    // Fixed for the life of the process; the built-in values unless a test build chose others.
    const ChainSettings chain;
};

}  // namespace orvane_desktop
