/*
 * Builds RLP strings and lists, each with a prefix giving its kind and length. encode_list takes
 * items that are already encoded, so callers nest by encoding the inner parts first.
 */
#include "eth/rlp.h"

namespace orvane_desktop::eth::rlp {
namespace {

// Lengths up to 55 sit in the prefix byte: a 3-byte string gets 0x83. A longer length follows as
// its minimal big-endian bytes, counted in the first byte: a 56-byte string gets 0xB8 0x38.
Bytes with_length_prefix(std::uint8_t short_base, std::uint8_t long_base, std::size_t length) {
    if (length <= 55) return {static_cast<std::uint8_t>(short_base + length)};
    Bytes length_bytes = U256(static_cast<std::uint64_t>(length)).to_minimal_be_bytes();
    Bytes out{static_cast<std::uint8_t>(long_base + length_bytes.size())};
    out.insert(out.end(), length_bytes.begin(), length_bytes.end());
    return out;
}

}  // namespace

Bytes encode_bytes(ByteView bytes) {
    // A single byte below 0x80 is its own encoding; an empty input, such as U256 zero, becomes
    // 0x80 alone.
    if (bytes.size() == 1 && bytes[0] < 0x80) return {bytes[0]};
    Bytes out = with_length_prefix(0x80, 0xB7, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

Bytes encode_uint(const U256& value) { return encode_bytes(value.to_minimal_be_bytes()); }

Bytes encode_list(const std::vector<Bytes>& encoded_items) {
    std::size_t length = 0;
    for (const auto& item : encoded_items) length += item.size();
    Bytes out = with_length_prefix(0xC0, 0xF7, length);
    for (const auto& item : encoded_items) out.insert(out.end(), item.begin(), item.end());
    return out;
}

}  // namespace orvane_desktop::eth::rlp
