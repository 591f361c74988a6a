/*
 * Builds EIP-1559 transactions in their typed wire form. unsigned_fields encodes the fields in the
 * order the type defines and typed puts the type byte 0x02 in front; the signing digest and the
 * signed form share both, so they always cover the same fields.
 */
#include "eth/transaction.h"

#include <algorithm>

#include "eth/rlp.h"

namespace orvane_desktop::eth {
namespace {

constexpr std::uint8_t EIP1559_TYPE = 0x02;

std::vector<Bytes> unsigned_fields(const Eip1559Transaction& tx) {
    return {rlp::encode_uint(U256(tx.chain_id)),
            rlp::encode_uint(tx.nonce),
            rlp::encode_uint(tx.max_priority_fee_per_gas),
            rlp::encode_uint(tx.max_fee_per_gas),
            rlp::encode_uint(tx.gas_limit),
            rlp::encode_bytes(tx.to),
            rlp::encode_uint(tx.value),
            rlp::encode_bytes(tx.data),
            rlp::encode_list({})};
}

Bytes typed(const Bytes& payload) {
    Bytes out(payload.size() + 1);
    out[0] = EIP1559_TYPE;
    std::copy(payload.begin(), payload.end(), out.begin() + 1);
    return out;
}

}  // namespace

Hash signing_digest(const Eip1559Transaction& tx) {
    return keccak256(typed(rlp::encode_list(unsigned_fields(tx))));
}

SignedTransaction sign_transaction(const Eip1559Transaction& tx, const SecretKey& key) {
    RecoverableSignature signature = key.sign_digest(signing_digest(tx));
    std::vector<Bytes> fields = unsigned_fields(tx);
    // y parity, r and s are encoded as integers, so leading zero bytes of r or s are dropped.
    fields.push_back(rlp::encode_uint(U256(signature.y_parity)));
    fields.push_back(rlp::encode_uint(U256::from_be_bytes(signature.r)));
    fields.push_back(rlp::encode_uint(U256::from_be_bytes(signature.s)));
    SignedTransaction out;
    out.raw = typed(rlp::encode_list(fields));
    // The hash covers the whole typed envelope, 0x02 byte included.
    out.hash = keccak256(out.raw);
    return out;
}

}  // namespace orvane_desktop::eth
