// Records that several subsystems pass around, with their JSON field lists.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "json/json.h"
#include "process/process.h"
#include "state/locked.h"

namespace orvane_desktop {

namespace state {
struct AgentConfig {
    std::string name;
    std::string model;
    std::string api_key;
    std::optional<std::string> agent_id;
};
}  // namespace state

struct Project {
    std::string id;
    std::string name;
    std::string path;
    std::uint64_t created = 0;
    std::uint64_t last_opened = 0;
};

struct AgentStatus {
    bool running = false;
    std::optional<std::uint32_t> pid;
    // The running runtime, to be signalled while an exchange holds `agent_process`; not part
    // of the JSON form.
    process::SignalHandle process = {};
    // How a runtime that ended by itself ended: its exit status, or the signal that ended it.
    std::optional<int> exit_status = std::nullopt;
    std::optional<int> signal = std::nullopt;
};

struct WalletInfo {
    std::string address;
    bool unlocked = false;
};

// The gateway's records. The sidecar module fills them; they are declared here, beside the
// other records, because the shared state holds them.
enum class HealthStatus { Starting, Healthy, Unhealthy, Stopped };

// The running gateway. Every copy shares the one process behind its own lock, so a stop
// through one copy is seen by all of them.
struct GatewayHandle {
    std::shared_ptr<Locked<process::Child>> process;
    std::uint16_t port = 0;
    std::uint32_t pid = 0;
    std::uint64_t start_time = 0;
    HealthStatus health_status = HealthStatus::Starting;
    std::uint32_t restart_count = 0;
    // The last of what the gateway wrote to its standard error, kept by a reader of its own.
    std::shared_ptr<Locked<std::string>> error_output;
};

namespace sidecar {
// Connection data of the gateway started last. It keeps its module's name, as the gateway
// configuration file's record is config_bridge::GatewayConfig.
struct GatewayConfig {
    std::string workspace;
    std::string config_path;
    std::string token;
    std::uint16_t port = 0;
};
}  // namespace sidecar

struct ChainSettings {
    std::string rpc_url;
    std::uint64_t chain_id = 0;
    std::string registry_address;
    std::string reputation_address;
    std::string staking_address;
    std::string batcher_address;
    std::string core_address;
};

template <>
struct json::Record<state::AgentConfig> {
    static constexpr std::string_view name = "AgentConfig";
    static constexpr auto fields = std::tuple{field("name", &state::AgentConfig::name),
                                              field("model", &state::AgentConfig::model),
                                              field("api_key", &state::AgentConfig::api_key),
                                              field("agent_id", &state::AgentConfig::agent_id)};
};

template <>
struct json::Record<Project> {
    static constexpr std::string_view name = "Project";
    static constexpr auto fields = std::tuple{
        field("id", &Project::id), field("name", &Project::name), field("path", &Project::path),
        field("created", &Project::created), field("last_opened", &Project::last_opened)};
};

template <>
struct json::Record<AgentStatus> {
    static constexpr std::string_view name = "AgentStatus";
    static constexpr auto fields =
        std::tuple{field("running", &AgentStatus::running), field("pid", &AgentStatus::pid),
                   field_omit_none("exit_status", &AgentStatus::exit_status),
                   field_omit_none("signal", &AgentStatus::signal)};
};

template <>
struct json::Record<WalletInfo> {
    static constexpr std::string_view name = "WalletInfo";
    static constexpr auto fields = std::tuple{field("address", &WalletInfo::address),
                                              field("unlocked", &WalletInfo::unlocked)};
};

}  // namespace orvane_desktop
