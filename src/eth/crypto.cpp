/*
 * Provides Keccak-256 and the secp256k1 operations the transaction code needs. keccak256 absorbs
 * input in 136-byte blocks through keccak_f and squeezes 32 bytes. SecretKey::from_bytes validates
 * a key with libsecp256k1, derives its public key and takes the address from the Keccak digest of
 * that key. sign_digest signs with the stored bytes, and the destructor and from_hex wipe key
 * bytes with OPENSSL_cleanse.
 */
#include "eth/crypto.h"

#include <openssl/crypto.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <array>
#include <bit>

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

namespace {

// Keccak-f[1600] on 25 lanes of 64 bits; a few hashes per call, so a plain loop over the rounds is
// enough, and it spares the process a whole cryptography library for this one function.
constexpr std::array<std::uint64_t, 24> ROUND_CONSTANTS{
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};
// The rotation of each lane and where it moves to, in the order the lanes are visited.
constexpr std::array<int, 24> ROTATIONS{1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                        27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr std::array<int, 24> PLACES{10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                     15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

// Each of the 24 rounds does theta (XOR each lane with two neighbouring column parities), rho and
// pi together (the walk over ROTATIONS and PLACES), chi (a nonlinear mix within each row) and iota
// (the round constant into lane 0). Lane (x, y) is a[5*y + x].
void keccak_f(std::array<std::uint64_t, 25>& a) {
    for (std::uint64_t round_constant : ROUND_CONSTANTS) {
        std::array<std::uint64_t, 5> c{};
        for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        for (int x = 0; x < 5; ++x) {
            std::uint64_t d = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
            for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
        }
        // Lane 0 is neither rotated nor moved, so the walk starts from lane 1's value and carries
        // each displaced lane on to the next place.
        std::uint64_t moving = a[1];
        for (int i = 0; i < 24; ++i) {
            std::uint64_t next = a[PLACES[i]];
            a[PLACES[i]] = std::rotl(moving, ROTATIONS[i]);
            moving = next;
        }
        for (int y = 0; y < 25; y += 5) {
            // The row is copied first because chi reads the old neighbours of each lane while
            // writing the new ones.
            std::array<std::uint64_t, 5> row{a[y], a[y + 1], a[y + 2], a[y + 3], a[y + 4]};
            for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
        }
        a[0] ^= round_constant;
    }
}

// XORs `bytes` (at most one rate's worth) into the state, little-endian lanes.
void absorb(std::array<std::uint64_t, 25>& state, const std::uint8_t* bytes, std::size_t size) {
    // Byte i goes to lane i/8 at bit 8*(i%8); byte 9 lands in bits 8 to 15 of lane 1.
    for (std::size_t i = 0; i < size; ++i) {
        state[i / 8] ^= static_cast<std::uint64_t>(bytes[i]) << (8 * (i % 8));
    }
}

}  // namespace

// Keccak-256 as Ethereum uses it: the original padding (0x01 ... 0x80), not SHA3-256's.
Hash keccak256(ByteView data) {
    // 136 bytes is the Keccak-256 rate: 1600 state bits minus a capacity of twice the 256-bit
    // output.
    constexpr std::size_t RATE = 136;
    std::array<std::uint64_t, 25> state{};
    std::size_t offset = 0;
    // Full blocks are absorbed directly, and the remainder, possibly empty, is padded in its own
    // block. A 136-byte input therefore takes two permutations.
    for (; data.size() - offset >= RATE; offset += RATE) {
        absorb(state, data.data() + offset, RATE);
        keccak_f(state);
    }
    std::array<std::uint8_t, RATE> last{};
    std::size_t rest = data.size() - offset;
    std::copy_n(data.data() + offset, rest, last.begin());
    // With 135 bytes left, both padding bits land in the same last byte, making it 0x81.
    last[rest] ^= 0x01;
    last[RATE - 1] ^= 0x80;
    absorb(state, last.data(), RATE);
    keccak_f(state);
    Hash out{};
    // The digest is the first 32 bytes of the state, read little-endian from the lanes.
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(state[i / 8] >> (8 * (i % 8)));
    }
    return out;
}

bool is_valid_secret_key(const Bytes32& bytes) {
    return secp256k1_ec_seckey_verify(context(), bytes.data()) == 1;
}

std::expected<SecretKey, std::string> SecretKey::from_bytes(const Bytes32& bytes) {
    secp256k1_pubkey public_key;
    // Public key creation also fails for an invalid key; either failure gives the same error text.
    if (!is_valid_secret_key(bytes) ||
        secp256k1_ec_pubkey_create(context(), &public_key, bytes.data()) != 1) {
        return std::unexpected(INVALID_KEY);
    }
    std::array<std::uint8_t, 65> serialized{};
    std::size_t length = serialized.size();
    secp256k1_ec_pubkey_serialize(context(), serialized.data(), &length, &public_key,
                                  SECP256K1_EC_UNCOMPRESSED);
    // The address is the last 20 bytes of the Keccak digest of the 64-byte public key; subspan(1)
    // drops the leading uncompressed-format byte.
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
    // Wipes the local copies; the returned SecretKey holds its own copy, which its destructor
    // wipes.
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

// Every repetition is removed: "0x0xab" gives "ab", while "0Xab" is left as is.
std::string_view strip_hex_prefixes(std::string_view text) {
    while (text.starts_with("0x")) text.remove_prefix(2);
    return text;
}

}  // namespace orvane_desktop::eth
