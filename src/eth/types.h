// Value types of the Ethereum client layer: byte strings, addresses, hashes, 256-bit
// unsigned integers and their hexadecimal text forms.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.h"

namespace orvane_desktop::eth {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Address = std::array<std::uint8_t, 20>;
using Hash = std::array<std::uint8_t, 32>;
using Bytes32 = std::array<std::uint8_t, 32>;

// Lower-case hexadecimal digits of the bytes, without a prefix.
std::string to_hex(ByteView bytes);
// "0x" followed by the lower-case digits.
std::string to_prefixed_hex(ByteView bytes);

// Reads a whole text of hexadecimal digit pairs (either case, no prefix, nothing skipped).
// Errors: "Odd number of digits" (checked first), then "Invalid character 'c' at position i"
// for the first byte that is not a digit.
std::expected<Bytes, std::string> decode_hex_strict(std::string_view text);

// Reads the hexadecimal data of a node's answer ("0x" optional, either case).
std::expected<Bytes, std::string> decode_hex_data(std::string_view text);

// Reads a 20-byte address: one leading "0x" is removed, digit pairs of either case are read
// with blanks, tabs and line breaks between them skipped, and exactly 20 bytes must result.
// Errors: "Invalid input length", "Invalid character 'c' at position i".
std::expected<Address, std::string> parse_address(std::string_view text);

// "0x" and the 40 lower-case digits.
std::string address_to_lower_hex(const Address& address);
// "0x" and the 40 digits in the mixed-case checksum form.
std::string address_to_checksum_hex(const Address& address);

// Where the bytes stop being UTF-8 (see text::find_utf8_fault).
std::optional<text::Utf8Fault> find_utf8_fault(ByteView bytes);
// The bytes as UTF-8 text, each bad sequence replaced by U+FFFD.
std::string lossy_utf8(ByteView bytes);

// Unsigned 256-bit integer, arithmetic modulo 2^256.
class U256 {
  public:
    constexpr U256() = default;
    constexpr U256(std::uint64_t value) : limbs_{value, 0, 0, 0} {}  // NOLINT: implicit on purpose

    static U256 from_be_bytes(ByteView bytes);  // at most 32 bytes, big-endian
    Bytes32 to_be_bytes() const;
    Bytes to_minimal_be_bytes() const;  // no leading zero bytes; zero is empty

    // JSON-RPC quantity: "0x" then digits, no leading zeros required.
    static std::expected<U256, std::string> from_quantity(std::string_view text);
    std::string to_quantity() const;  // "0x0" for zero
    static std::expected<U256, std::string> from_decimal(std::string_view text);
    std::string to_decimal() const;

    bool is_zero() const {
        return limbs_[0] == 0 && limbs_[1] == 0 && limbs_[2] == 0 && limbs_[3] == 0;
    }
    bool fits_u64() const { return limbs_[1] == 0 && limbs_[2] == 0 && limbs_[3] == 0; }
    std::uint64_t low_u64() const { return limbs_[0]; }

    friend U256 operator+(const U256& a, const U256& b);
    friend U256 operator*(const U256& a, const U256& b);
    friend bool operator==(const U256& a, const U256& b) = default;
    friend std::strong_ordering operator<=>(const U256& a, const U256& b);

  private:
    std::array<std::uint64_t, 4> limbs_{};  // least significant first
};

}  // namespace orvane_desktop::eth
