/*
 * Describes four functions of the agent registry contract for the ABI encoder and prepares calls
 * to two of them. AGENTREGISTRY_ABI is built from build_abi, and the AgentRegistry methods pass
 * arguments to prepare under the function constants.
 */
#include "contracts/agent_registry.h"

namespace orvane_desktop::contracts::agent_registry {

using eth::abi::Function;
using eth::abi::StateMutability;
using eth::abi::Type;

namespace {

Abi build_abi() {
    return {
        Function{"getAgent",
                 {{"agentId", Type::string()}},
                 {{"owner", Type::address()},
                  {"name", Type::string()},
                  {"model", Type::string()},
                  {"endpoint", Type::string()},
                  {"registeredAt", Type::uint256()},
                  {"active", Type::boolean()}},
                 StateMutability::View},
        Function{"isAgentRegistered",
                 {{"agentId", Type::string()}},
                 {{"", Type::boolean()}},
                 StateMutability::View},
        Function{"register",
                 {{"handle", Type::string()}, {"metadataUri", Type::string()}},
                 {{"agentId", Type::uint256()}, {"easAttestationUID", Type::bytes32()}},
                 StateMutability::Payable},
        Function{"registrationFee", {}, {{"", Type::uint256()}}, StateMutability::View},
    };
}

}  // namespace

const AbiConstant AGENTREGISTRY_ABI{&build_abi};

std::expected<PreparedCall, std::string> AgentRegistry::registration_fee() const {
    return prepare(REGISTRATION_FEE, {});
}

std::expected<PreparedCall, std::string> AgentRegistry::register_agent(
    std::string handle, std::string metadata_uri) const {
    // The values follow register's inputs in order, handle before metadataUri; swapping them would
    // encode the wrong fields.
    return prepare(REGISTER,
                   {eth::abi::Value{std::move(handle)}, eth::abi::Value{std::move(metadata_uri)}});
}

}  // namespace orvane_desktop::contracts::agent_registry
