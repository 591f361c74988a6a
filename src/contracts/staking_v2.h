// Binding of the staking contract.
#pragma once

#include "contracts/binding.h"

namespace orvane_desktop::contracts::staking_v2 {

extern const AbiConstant STAKINGV2_ABI;

// Both selectors are looked up in STAKINGV2_ABI's selector table, so each must equal the selector
// computed from its function entry there.
inline constexpr eth::abi::Selector GET_STAKE = {0xfe, 0x08, 0xab, 0x93};
inline constexpr eth::abi::Selector GET_TOTAL_STAKE = {0x90, 0x1d, 0xec, 0x01};

class StakingV2 : public Binding {
  public:
    // Every staking binding points to the one process-wide ABI constant.
    StakingV2(const eth::Address& address, Client client)
        : Binding(STAKINGV2_ABI, address, std::move(client)) {}

    // getStake(agentId, staker): one uint256.
    std::expected<PreparedCall, std::string> get_stake(std::string agent_id,
                                                       const eth::Address& staker) const;
};

}  // namespace orvane_desktop::contracts::staking_v2
