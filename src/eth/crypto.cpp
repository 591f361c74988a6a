#include "eth/crypto.h"

#include <cryptopp/keccak.h>
#include <openssl/crypto.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

namespace orvane_desktop::eth {
namespace {

constexpr const char* INVALID_KEY = "not a valid secp256k1 secret key";

// One context for the process; it is never changed after creation, so any thread may use it.
const secp256k1_context* context() {
    static const secp256k1_context* const CONTEXT =
        secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return CONTEXT;
}

}  // namespace

Hash keccak256(ByteView data) {
    CryptoPP::Keccak_256 hasher;
    hasher.Update(data.data(), data.size());
    Hash out{};
    hasher.Final(out.data());
    return out;
}

bool is_valid_secret_key(const Bytes32& bytes) {
    return secp256k1_ec_seckey_verify(context(), bytes.data()) == 1;
}

std::expected<SecretKey, std::string> SecretKey::from_bytes(const Bytes32& bytes) {
    secp256k1_pubkey public_key;
    if (!is_valid_secret_key(bytes) ||
        secp256k1_ec_pubkey_create(context(), &public_key, bytes.data()) != 1) {
        return std::unexpected(INVALID_KEY);
    }
    std::array<std::uint8_t, 65> serialized{};
    std::size_t length = serialized.size();
    secp256k1_ec_pubkey_serialize(context(), serialized.data(), &length, &public_key,
                                  SECP256K1_EC_UNCOMPRESSED);
    Hash digest = keccak256(ByteView(serialized).subspan(1));
    Address address{};
    std::copy(digest.begin() + 12, digest.end(), address.begin());
    return SecretKey(bytes, address);
}

std::expected<SecretKey, std::string> SecretKey::from_hex(std::string_view text) {
    auto bytes = decode_hex_strict(strip_hex_prefixes(text));
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() != 32) return std::unexpected(INVALID_KEY);
    Bytes32 key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    auto out = from_bytes(key);
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return out;
}

SecretKey::~SecretKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

RecoverableSignature SecretKey::sign_digest(const Hash& digest) const {
    secp256k1_ecdsa_recoverable_signature signature;
    // RFC 6979 nonces (the library's default) make the signature deterministic.
    secp256k1_ecdsa_sign_recoverable(context(), &signature, digest.data(), bytes_.data(), nullptr,
                                     nullptr);
    std::array<std::uint8_t, 64> compact{};
    int recovery_id = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), compact.data(), &recovery_id,
                                                            &signature);
    RecoverableSignature out;
    std::copy(compact.begin(), compact.begin() + 32, out.r.begin());
    std::copy(compact.begin() + 32, compact.end(), out.s.begin());
    out.y_parity = static_cast<std::uint8_t>(recovery_id);
    return out;
}

std::string_view strip_hex_prefixes(std::string_view text) {
    while (text.starts_with("0x")) text.remove_prefix(2);
    return text;
}

}  // namespace orvane_desktop::eth
