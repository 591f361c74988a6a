// Binding of the reputation contract.
#pragma once

#include "contracts/binding.h"

namespace orvane_desktop::contracts::reputation_v2 {

extern const AbiConstant REPUTATIONV2_ABI;

// Must equal the selector computed from the getReputation entry in REPUTATIONV2_ABI; otherwise
// prepare finds no function and fails.
inline constexpr eth::abi::Selector GET_REPUTATION = {0x3d, 0x11, 0x03, 0xf4};

class ReputationV2 : public Binding {
  public:
    ReputationV2(const eth::Address& address, Client client)
        : Binding(REPUTATIONV2_ABI, address, std::move(client)) {}
};

}  // namespace orvane_desktop::contracts::reputation_v2
