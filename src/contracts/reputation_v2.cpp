/*
 * Declares the reputation contract's one view function, getReputation, which takes an agent id
 * string and returns four uint256 counters, and wraps it in a lazily built ABI constant.
 */
#include "contracts/reputation_v2.h"

namespace orvane_desktop::contracts::reputation_v2 {

using eth::abi::Function;
using eth::abi::StateMutability;
using eth::abi::Type;

namespace {

Abi build_abi() {
    return {
        Function{"getReputation",
                 {{"agentId", Type::string()}},
                 {{"score", Type::uint256()},
                  {"totalAttestations", Type::uint256()},
                  {"passedAttestations", Type::uint256()},
                  {"failedAttestations", Type::uint256()}},
                 StateMutability::View},
    };
}

}  // namespace

const AbiConstant REPUTATIONV2_ABI{&build_abi};

}  // namespace orvane_desktop::contracts::reputation_v2
