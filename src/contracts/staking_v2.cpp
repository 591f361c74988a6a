/*
 * Describes the staking contract's two view functions, each returning one unnamed uint256, as a
 * lazily built ABI constant, and implements the typed getStake wrapper over prepare.
 */
#include "contracts/staking_v2.h"

namespace orvane_desktop::contracts::staking_v2 {

using eth::abi::Function;
using eth::abi::StateMutability;
using eth::abi::Type;

namespace {

Abi build_abi() {
    return {
        Function{"getStake",
                 {{"agentId", Type::string()}, {"staker", Type::address()}},
                 {{"", Type::uint256()}},
                 StateMutability::View},
        Function{"getTotalStake",
                 {{"agentId", Type::string()}},
                 {{"", Type::uint256()}},
                 StateMutability::View},
    };
}

}  // namespace

const AbiConstant STAKINGV2_ABI{&build_abi};

std::expected<PreparedCall, std::string> StakingV2::get_stake(std::string agent_id,
                                                              const eth::Address& staker) const {
    // The arguments must come as a string then an address, matching the getStake inputs, or
    // encode_call rejects them.
    return prepare(GET_STAKE, {eth::abi::Value{std::move(agent_id)}, eth::abi::Value{staker}});
}

}  // namespace orvane_desktop::contracts::staking_v2
