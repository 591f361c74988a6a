// Typed EIP-1559 transactions: the fields, their signing digest and the signed wire form.
#pragma once

#include "eth/crypto.h"
#include "eth/types.h"

namespace orvane_desktop::eth {

struct Eip1559Transaction {
    std::uint64_t chain_id = 0;
    U256 nonce;
    U256 max_priority_fee_per_gas;
    U256 max_fee_per_gas;
    U256 gas_limit;
    Address to{};
    U256 value;
    Bytes data;
};

// Keccak-256 of 0x02 followed by the RLP list of the unsigned fields (empty access list).
Hash signing_digest(const Eip1559Transaction& tx);

struct SignedTransaction {
    Bytes raw;  // 0x02 followed by the RLP list with y parity, r and s
    Hash hash{};
};

SignedTransaction sign_transaction(const Eip1559Transaction& tx, const SecretKey& key);

}  // namespace orvane_desktop::eth
