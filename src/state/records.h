// Records that several subsystems pass around, with their JSON field lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "process/process.h"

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
};

struct WalletInfo {
    std::string address;
    bool unlocked = false;
};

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
        std::tuple{field("running", &AgentStatus::running), field("pid", &AgentStatus::pid)};
};

template <>
struct json::Record<WalletInfo> {
    static constexpr std::string_view name = "WalletInfo";
    static constexpr auto fields = std::tuple{field("address", &WalletInfo::address),
                                              field("unlocked", &WalletInfo::unlocked)};
};

}  // namespace orvane_desktop
