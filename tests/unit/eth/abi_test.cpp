#include "eth/abi.h"

#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "eth/crypto.h"
#include "eth/transaction.h"

namespace orvane_desktop::eth {
namespace {

using abi::Type;
using abi::Value;

std::string words(std::initializer_list<std::string> hex_words) {
    std::string out;
    for (const auto& w : hex_words) out += std::string(64 - w.size(), '0') + w;
    return out;
}

std::string padded_right(std::string hex) { return hex + std::string(64 - hex.size(), '0'); }

abi::Function function(std::string name, std::vector<Type> inputs) {
    abi::Function f;
    f.name = std::move(name);
    for (auto& t : inputs) f.inputs.push_back({"", t});
    return f;
}

TEST(EthAbi, encodes_a_string_argument_as_offset_length_and_padded_bytes) {
    auto data =
        abi::encode_call(function("getTotalStake", {Type::string()}), {Value{std::string("abc")}});
    ASSERT_TRUE(data);
    EXPECT_EQ(to_hex(*data), "901dec01" + words({"20", "3"}) + padded_right("616263"));
}

TEST(EthAbi, encodes_two_strings_with_an_empty_one_as_a_bare_length) {
    auto data = abi::encode_call(function("register", {Type::string(), Type::string()}),
                                 {Value{std::string("a")}, Value{std::string("")}});
    ASSERT_TRUE(data);
    EXPECT_EQ(to_hex(*data),
              "3ffbd47f" + words({"40", "80", "1"}) + padded_right("61") + words({"0"}));
}

TEST(EthAbi, encodes_static_values_in_place) {
    Address staker{};
    staker[19] = 0xAB;
    auto data = abi::encode({Value{std::string("x")}, Value{staker}, Value{true}, Value{U256(7)}});
    EXPECT_EQ(to_hex(data), words({"80", "ab", "1", "7", "1"}) + padded_right("78"));
}

TEST(EthAbi, refuses_arguments_that_do_not_match_the_inputs) {
    auto f = function("getTotalStake", {Type::string()});
    EXPECT_FALSE(abi::encode_call(f, {Value{U256(1)}}));
    EXPECT_FALSE(abi::encode_call(f, {}));
}

TEST(EthAbi, decodes_mixed_outputs_in_order) {
    Address owner{};
    owner[0] = 0x12;
    owner[19] = 0x34;
    std::vector<Value> values{Value{owner},
                              Value{std::string("Agent")},
                              Value{std::string("")},
                              Value{std::string(40, 'e')},
                              Value{U256(1700000000)},
                              Value{true}};
    std::vector<Type> types{Type::address(), Type::string(),  Type::string(),
                            Type::string(),  Type::uint256(), Type::boolean()};
    auto decoded = abi::decode(types, abi::encode(values));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, values);

    std::vector<Value> nested{Value{abi::Tuple{Value{U256(1)}, Value{std::string("t")}}},
                              Value{Bytes32{}}};
    auto nested_decoded = abi::decode(
        {Type::tuple({Type::uint256(), Type::string()}), Type::bytes32()}, abi::encode(nested));
    ASSERT_TRUE(nested_decoded) << nested_decoded.error();
    EXPECT_EQ(*nested_decoded, nested);
}

TEST(EthAbi, refuses_return_data_that_does_not_fit_the_outputs) {
    EXPECT_FALSE(abi::decode({Type::uint256()}, {}));
    EXPECT_FALSE(abi::decode({Type::boolean()}, Bytes(31, 0)));
    Bytes two(32, 0);
    two[31] = 2;
    EXPECT_FALSE(abi::decode({Type::boolean()}, two));
    Bytes dirty_address(32, 0);
    dirty_address[0] = 1;
    EXPECT_FALSE(abi::decode({Type::address()}, dirty_address));
    Bytes huge_offset(64, 0xFF);
    EXPECT_FALSE(abi::decode({Type::string()}, huge_offset));
    Bytes long_length = abi::encode({Value{std::string("abc")}});
    long_length[63] = 0x40;  // claims 64 bytes where 32 follow
    EXPECT_FALSE(abi::decode({Type::string()}, long_length));
}

TEST(EthAbi, reads_the_reason_of_an_error_revert) {
    Bytes data{0x08, 0xc3, 0x79, 0xa0};
    Bytes args = abi::encode({Value{std::string("Fee too low")}});
    data.insert(data.end(), args.begin(), args.end());
    EXPECT_EQ(abi::revert_reason(data), "Fee too low");
    EXPECT_EQ(abi::revert_reason(Bytes{1, 2, 3, 4}), std::nullopt);
}

TEST(EthTransaction, signature_recovers_the_signers_address) {
    auto key =
        SecretKey::from_hex("ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80");
    ASSERT_TRUE(key);
    Eip1559Transaction tx;
    tx.chain_id = 84532;
    tx.nonce = U256(3);
    tx.max_priority_fee_per_gas = U256(1000000000);
    tx.max_fee_per_gas = U256(3000000000ULL);
    tx.gas_limit = U256(100000);
    tx.to[19] = 1;
    tx.value = U256(10000000000000000ULL);
    tx.data = {0x14, 0xc4, 0x4e, 0x09};
    SignedTransaction signed_tx = sign_transaction(tx, *key);
    ASSERT_FALSE(signed_tx.raw.empty());
    EXPECT_EQ(signed_tx.raw[0], 0x02);
    EXPECT_EQ(signed_tx.hash, keccak256(signed_tx.raw));
    EXPECT_EQ(sign_transaction(tx, *key).raw, signed_tx.raw);  // deterministic nonces

    RecoverableSignature sig = key->sign_digest(signing_digest(tx));
    std::array<std::uint8_t, 64> compact{};
    std::copy(sig.r.begin(), sig.r.end(), compact.begin());
    std::copy(sig.s.begin(), sig.s.end(), compact.begin() + 32);
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    secp256k1_ecdsa_recoverable_signature parsed;
    ASSERT_EQ(secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &parsed, compact.data(),
                                                                  sig.y_parity),
              1);
    secp256k1_pubkey pub;
    Hash digest = signing_digest(tx);
    ASSERT_EQ(secp256k1_ecdsa_recover(ctx, &pub, &parsed, digest.data()), 1);
    std::array<std::uint8_t, 65> serialized{};
    std::size_t length = serialized.size();
    secp256k1_ec_pubkey_serialize(ctx, serialized.data(), &length, &pub, SECP256K1_EC_UNCOMPRESSED);
    secp256k1_context_destroy(ctx);
    Hash pub_digest = keccak256(ByteView(serialized).subspan(1));
    Address recovered{};
    std::copy(pub_digest.begin() + 12, pub_digest.end(), recovered.begin());
    EXPECT_EQ(recovered, key->address());
}

}  // namespace
}  // namespace orvane_desktop::eth
