// Keccak-256 and secp256k1 keys: validation, the Ethereum address of a key and recoverable
// signatures over 32-byte digests.
#pragma once

#include <expected>
#include <string>

#include "eth/types.h"

namespace orvane_desktop::eth {

Hash keccak256(ByteView data);

// Whether 32 big-endian bytes are a valid secret key: 0 < k < n.
bool is_valid_secret_key(const Bytes32& bytes);

struct RecoverableSignature {
    Bytes32 r{};
    Bytes32 s{};
    std::uint8_t y_parity = 0;
};

// A secp256k1 secret key; holds the key bytes and the address they control.
class SecretKey {
  public:
    // Error: "not a valid secp256k1 secret key" (zero, or not below the group order).
    static std::expected<SecretKey, std::string> from_bytes(const Bytes32& bytes);
    // 64 hexadecimal digits after every leading "0x"; errors as from_bytes, or the digit error.
    static std::expected<SecretKey, std::string> from_hex(std::string_view text);

    const Bytes32& bytes() const { return bytes_; }
    const Address& address() const { return address_; }
    RecoverableSignature sign_digest(const Hash& digest) const;

    SecretKey(const SecretKey&) = default;
    SecretKey& operator=(const SecretKey&) = default;
    ~SecretKey();

  private:
    SecretKey(const Bytes32& bytes, const Address& address) : bytes_(bytes), address_(address) {}
    Bytes32 bytes_{};
    Address address_{};
};

// Removes every leading repetition of "0x" (lower-case x only).
std::string_view strip_hex_prefixes(std::string_view text);

}  // namespace orvane_desktop::eth
