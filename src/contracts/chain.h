// The agent's identity on the chain: registration in the agent registry (the one call that
// sends a transaction) and the readings of the registry, reputation and staking contracts.
// Every operation builds its own client and bindings from the chain settings and drops them
// when it ends.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/json.h"
#include "state/records.h"

namespace orvane_desktop::contracts {

struct RegisterResult {
    std::string tx_hash;   // "0x" and 64 lower-case digits
    std::string agent_id;  // the registered handle
};

struct AgentInfo {
    std::string agent_id;  // as asked, not a chain value
    std::string owner;     // "0x" and 40 lower-case digits
    std::string name;
    std::string model;
    std::string endpoint;
    std::uint64_t registered_at = 0;
    bool active = false;
};

struct ReputationInfo {
    std::string agent_id;
    std::uint64_t score = 0;
    std::uint64_t total_attestations = 0;
    std::uint64_t passed_attestations = 0;
    std::uint64_t failed_attestations = 0;
};

// Pays the registry's fee and registers the handle with the key (64 digits, "0x" allowed),
// then waits for the receipt. A reverted transaction is an error naming its hash.
std::expected<RegisterResult, std::string> register_agent(const ChainSettings& chain,
                                                          const std::string& key_text,
                                                          std::string handle,
                                                          std::string metadata_uri);
std::expected<bool, std::string> is_agent_registered(const ChainSettings& chain,
                                                     std::string agent_id);
std::expected<AgentInfo, std::string> get_agent(const ChainSettings& chain, std::string agent_id);
std::expected<ReputationInfo, std::string> get_reputation(const ChainSettings& chain,
                                                          std::string agent_id);
// Amounts in wei as decimal texts, every digit kept.
std::expected<std::string, std::string> get_stake(const ChainSettings& chain, std::string agent_id,
                                                  const std::string& staker);
std::expected<std::string, std::string> get_total_stake(const ChainSettings& chain,
                                                        std::string agent_id);

}  // namespace orvane_desktop::contracts

template <>
struct orvane_desktop::json::Record<orvane_desktop::contracts::RegisterResult> {
    using R = orvane_desktop::contracts::RegisterResult;
    static constexpr std::string_view name = "RegisterResult";
    static constexpr auto fields =
        std::tuple{field("tx_hash", &R::tx_hash), field("agent_id", &R::agent_id)};
};

template <>
struct orvane_desktop::json::Record<orvane_desktop::contracts::AgentInfo> {
    using R = orvane_desktop::contracts::AgentInfo;
    static constexpr std::string_view name = "AgentInfo";
    static constexpr auto fields =
        std::tuple{field("agent_id", &R::agent_id), field("owner", &R::owner),
                   field("name", &R::name),         field("model", &R::model),
                   field("endpoint", &R::endpoint), field("registered_at", &R::registered_at),
                   field("active", &R::active)};
};

template <>
struct orvane_desktop::json::Record<orvane_desktop::contracts::ReputationInfo> {
    using R = orvane_desktop::contracts::ReputationInfo;
    static constexpr std::string_view name = "ReputationInfo";
    static constexpr auto fields =
        std::tuple{field("agent_id", &R::agent_id), field("score", &R::score),
                   field("total_attestations", &R::total_attestations),
                   field("passed_attestations", &R::passed_attestations),
                   field("failed_attestations", &R::failed_attestations)};
};
