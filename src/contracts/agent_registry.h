// Binding of the agent registry contract.
#pragma once

#include "contracts/binding.h"

namespace orvane_desktop::contracts::agent_registry {

extern const AbiConstant AGENTREGISTRY_ABI;

inline constexpr eth::abi::Selector GET_AGENT = {0x79, 0x44, 0x64, 0xe9};
inline constexpr eth::abi::Selector IS_AGENT_REGISTERED = {0xd0, 0x00, 0x02, 0x66};
inline constexpr eth::abi::Selector REGISTER = {0x3f, 0xfb, 0xd4, 0x7f};
inline constexpr eth::abi::Selector REGISTRATION_FEE = {0x14, 0xc4, 0x4e, 0x09};

class AgentRegistry : public Binding {
  public:
    AgentRegistry(const eth::Address& address, Client client)
        : Binding(AGENTREGISTRY_ABI, address, std::move(client)) {}

    // registrationFee(): one uint256, the fee in wei.
    std::expected<PreparedCall, std::string> registration_fee() const;
    // register(handle, metadataUri), payable: agentId uint256, easAttestationUID bytes32.
    std::expected<PreparedCall, std::string> register_agent(std::string handle,
                                                            std::string metadata_uri) const;
};

}  // namespace orvane_desktop::contracts::agent_registry
